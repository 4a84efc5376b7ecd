#include "platform/UserFolders.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>

#include <unistd.h>

namespace {

QString ExistingDir(const QString& path)
{
    if (path.isEmpty() || !QFileInfo(path).isDir())
        return QString();
    return QDir::cleanPath(path);
}

QString StandardDir(QStandardPaths::StandardLocation location)
{
    return ExistingDir(QStandardPaths::writableLocation(location));
}

} // namespace

QString UserFolderPath(TUserFolder folder)
{
    switch (folder) {
    case TUserFolder::Desktop: {
        // Many Linux set-ups have no desktop folder; the home folder is what stands in for
        // it there, and callers rely on the desktop being there.
        const QString desktop = StandardDir(QStandardPaths::DesktopLocation);
        return desktop.isEmpty() ? ExistingDir(QDir::homePath()) : desktop;
    }
    case TUserFolder::Documents:
        return StandardDir(QStandardPaths::DocumentsLocation);
    case TUserFolder::Pictures:
        return StandardDir(QStandardPaths::PicturesLocation);
    case TUserFolder::Music:
        return StandardDir(QStandardPaths::MusicLocation);
    case TUserFolder::Network: {
        const QString gvfs = ExistingDir(QStringLiteral("/run/user/%1/gvfs").arg(::getuid()));
        return gvfs.isEmpty() ? ExistingDir(QStringLiteral("/mnt")) : gvfs;
    }
    }
    return QString();
}

QString PickFolder(QWidget* owner, const QString& root, const QString& startDir,
                   const QString& title)
{
    QFileDialog dialog(owner, title);
    dialog.setObjectName(QStringLiteral("PickFolderDialog"));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setWindowModality(Qt::ApplicationModal);

    const QFileInfo start(startDir);
    if (!startDir.isEmpty() && start.isDir()) {
        // Open the folder above the start folder with the start folder selected, so that
        // OK right away answers the start folder itself.
        const QString path = QDir::cleanPath(start.absoluteFilePath());
        const QString parent = QFileInfo(path).absolutePath();
        if (path == parent) {
            dialog.setDirectory(path);
        } else {
            dialog.setDirectory(parent);
            dialog.selectFile(path);
        }
    } else if (!root.isEmpty()) {
        dialog.setDirectory(root);
    }

    if (dialog.exec() != QDialog::Accepted)
        return QString();
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty())
        return QString();
    return QDir::cleanPath(chosen.first());
}
