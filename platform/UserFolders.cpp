#include "platform/UserFolders.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QIdentityProxyModel>
#include <QLineEdit>
#include <QStandardPaths>
#include <QTreeView>
#include <QUrl>

#include <climits>
#include <cstdlib>
#include <unistd.h>

#include "platform/Paths.h"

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

// Where the file system puts `path`, as bytes; empty when it does not exist.
QByteArray RealPath(const QString& path)
{
    if (path.isEmpty())
        return QByteArray();
    char resolved[PATH_MAX];
    if (!::realpath(EncodeFileName(path).constData(), resolved))
        return QByteArray();
    return QByteArray(resolved);
}

} // namespace

bool IsInsideFolder(const QString& path, const QString& root)
{
    const QByteArray real = RealPath(path);
    const QByteArray realRoot = RealPath(root);
    if (real.isEmpty() || realRoot.isEmpty())
        return false;
    if (real == realRoot || realRoot == "/")
        return true;
    return real.startsWith(realRoot) && real.at(realRoot.size()) == '/';
}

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

namespace {

// Qt writes the picker's dates in the system's own locale ("17 Dec 2026" under C); ours read
// as everywhere else in the program, as the large-icon list writes them.
class TPickerDates : public QIdentityProxyModel
{
public:
    using QIdentityProxyModel::QIdentityProxyModel;
    QVariant data(const QModelIndex& index, int role) const override
    {
        constexpr int dateColumn = 3;
        if (role == Qt::DisplayRole && index.column() == dateColumn)
            if (const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel())) {
                const QDateTime modified = files->lastModified(mapToSource(index));
                return modified.isValid() ? modified.toString(QStringLiteral("dd.MM.yyyy HH:mm"))
                                          : QString();
            }
        return QIdentityProxyModel::data(index, role);
    }
};

} // namespace

QString PickFolder(QWidget* owner, const QString& root, const QString& startDir,
                   const QString& title)
{
    if (root.isEmpty() || !QFileInfo(root).isDir())
        return QString();

    QFileDialog dialog(owner, title);
    dialog.setObjectName(QStringLiteral("PickFolderDialog"));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setProxyModel(new TPickerDates(&dialog));
    // Qt keeps the column widths of its last picker, sized for other texts ("Ver…nis",
    // "17.12.2…6"): type and date get the width of what a folder shows.
    auto* details = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    if (auto* files = dialog.findChild<QFileSystemModel*>(); files && details)
        QObject::connect(files, &QFileSystemModel::directoryLoaded, details, [details] {
            for (int column : {2, 3})
                details->resizeColumnToContents(column);
        });
    // The root is as far up as the picker goes: its places offer the root alone, and a walk
    // above it leads back into it.
    dialog.setSidebarUrls({QUrl::fromLocalFile(root)});
    QObject::connect(&dialog, &QFileDialog::directoryEntered, &dialog,
                     [&dialog, root](const QString& folder) {
                         if (!IsInsideFolder(folder, root)) {
                             dialog.setDirectory(root);
                             // The name typed for the folder left no longer applies, and
                             // the OK button judged by it would stay off.
                             if (auto* name = dialog.findChild<QLineEdit*>(
                                     QStringLiteral("fileNameEdit")))
                                 name->clear();
                         }
                     });

    const QFileInfo start(startDir);
    if (!startDir.isEmpty() && start.isDir() && IsInsideFolder(startDir, root)) {
        // Open the folder above the start folder with the start folder selected, so that
        // OK right away answers the start folder itself; the root opens as itself.
        const QString path = QDir::cleanPath(start.absoluteFilePath());
        const QString parent = QFileInfo(path).absolutePath();
        if (path == parent || !IsInsideFolder(parent, root)) {
            dialog.setDirectory(path);
        } else {
            dialog.setDirectory(parent);
            dialog.selectFile(path);
        }
    } else {
        dialog.setDirectory(root);
    }

    if (dialog.exec() != QDialog::Accepted)
        return QString();
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty())
        return QString();
    const QString answer = QDir::cleanPath(chosen.first());
    return IsInsideFolder(answer, root) ? answer : QString();
}
