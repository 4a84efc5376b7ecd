/*
 * Builds a modal properties dialog for one file or folder from a single stat() of its cleaned
 * absolute path: name, folder, type, size, times, owner, group, permissions and, for regular
 * files, the pixel size read from an image header. Each value sits in a selectable QLabel whose
 * object name is its caption, so FieldText finds it again by that caption. ShowPropertiesDialog
 * checks with stat() first, so a missing entry gives false and no window.
 */
#include "platform/PropertiesDialog.h"

#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFormLayout>
#include <QImageReader>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include "platform/FileOps.h"
#include "platform/Paths.h"
#include "platform/ShellOpen.h"

namespace {

QString PermissionText(mode_t mode)
{
    static const char letters[] = "rwxrwxrwx";
    QString text;
    // Walks the nine permission bits from 0400 down to 0001; mode 0754 gives "rwxr-xr--", then "
    // (754)" in octal padded to three digits; file-type, setuid, setgid and sticky bits are masked
    // off.
    for (int bit = 0; bit < 9; ++bit)
        text += (mode & (0400 >> bit)) ? QLatin1Char(letters[bit]) : QLatin1Char('-');
    return text + QStringLiteral(" (%1)").arg(int(mode & 0777), 3, 8, QLatin1Char('0'));
}

QString TimeText(const timespec& t, bool valid)
{
    if (!valid)
        return {};
    // Only whole seconds are shown, in local time; the nanoseconds are dropped.
    return QDateTime::fromSecsSinceEpoch(t.tv_sec).toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
}

QString OwnerName(uid_t uid)
{
    // A uid or gid without a name in the system databases is shown as its number, e.g. "1001".
    if (const passwd* pw = getpwuid(uid))
        return QString::fromLocal8Bit(pw->pw_name);
    return QString::number(uid);
}

QString GroupName(gid_t gid)
{
    if (const group* gr = getgrgid(gid))
        return QString::fromLocal8Bit(gr->gr_name);
    return QString::number(gid);
}

// The size as the list writes it, and the exact count behind it.
QString SizeText(qint64 size, const TFileTexts& texts)
{
    QLocale locale;
    // A C locale's grouping comma would read, beside the list's sizes, as a decimal point.
    if (locale.language() == QLocale::C)
        locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return texts.Size(size) + QStringLiteral(" (") + locale.toString(size)
        + QStringLiteral(" Bytes)");
}

// The list's type, then the content type the system sees in the file; that is no word of
// any language, so it reads the same to everyone.
QString TypeText(const QString& name, const QString& contentType, const TFileTexts& texts)
{
    const QString listed = texts.Type(name);
    return listed.isEmpty() ? contentType : listed + QStringLiteral(" (") + contentType + u')';
}

} // namespace

bool TFilePropertiesDialog::Exists(const QString& fileName)
{
    struct stat st;
    return stat(EncodeFileName(fileName).constData(), &st) == 0;
}

TFilePropertiesDialog::TFilePropertiesDialog(QWidget* owner, const QString& fileName,
                                             const QString& page, const TFileTexts& texts)
    : QDialog(owner)
{
    // By the name's bytes: a name that is not UTF-8 is shown with U+FFFD for its odd bytes,
    // but every figure comes from the file itself.
    const QString absolute = QDir::cleanPath(
        QDir::isAbsolutePath(fileName) ? fileName : QDir::currentPath() + u'/' + fileName);
    const qsizetype slash = absolute.lastIndexOf(u'/');
    const QString name = DisplayFileName(absolute.mid(slash + 1));
    // A slash at index 0 means the entry sits directly under the root, as "/etc" does, so the
    // folder is "/".
    const QString folder = slash <= 0 ? QStringLiteral("/") : DisplayFileName(absolute.left(slash));
    // Zeroed so that a failed stat leaves size 0 and mode 0 instead of stack garbage; the dialog
    // is still built, with empty times and owner.
    struct stat st = {};
    const bool found = stat(EncodeFileName(absolute).constData(), &st) == 0;
    const bool isDir = found && S_ISDIR(st.st_mode);
    const bool isFile = found && S_ISREG(st.st_mode);

    setWindowTitle(QStringLiteral("Eigenschaften von ") + name);
    setObjectName(QStringLiteral("FilePropertiesDialog"));

    FPages = new QTabWidget(this);
    auto* infoPage = new QWidget(FPages);
    infoPage->setObjectName(QStringLiteral("Info"));
    auto* form = new QFormLayout(infoPage);
    FPages->addTab(infoPage, QStringLiteral("Info"));

    AddField(form, QStringLiteral("Name"), name);
    AddField(form, QStringLiteral("Ordner"), QDir::toNativeSeparators(folder));
    AddField(form, QStringLiteral("Typ"),
             isDir ? QStringLiteral("Ordner")
                   : TypeText(name, FileContentType(absolute), texts));
    // Folders get no size line; a missing entry shows size 0 from the zeroed st.
    if (!isDir)
        AddField(form, QStringLiteral("Größe"), SizeText(st.st_size, texts));
    AddField(form, QStringLiteral("Geändert"), TimeText(st.st_mtim, found));
    AddField(form, QStringLiteral("Letzter Zugriff"), TimeText(st.st_atim, found));
    const QString ownerName = found ? OwnerName(st.st_uid) : QString();
    const QString group = found ? GroupName(st.st_gid) : QString();
    AddField(form, QStringLiteral("Besitzer"),
             group.isEmpty() ? ownerName : ownerName + QStringLiteral(" (") + group + u')');
    // Without a stat result this shows "--------- (000)".
    AddField(form, QStringLiteral("Berechtigungen"), PermissionText(found ? st.st_mode : 0));

    // Only regular files are probed, so neither a folder nor a device is opened for reading.
    if (isFile) {
        // The reader looks at the header only; the picture itself is not decoded.
        QFile file;
        if (OpenFileForRead(file, absolute)) {
            QImageReader reader(&file);
            const QSize size = reader.size();
            // An invalid size means the reader knows no format for the file or cannot tell its
            // size; then no picture line is added.
            if (size.isValid())
                AddField(form, QStringLiteral("Bildgröße"),
                         QStringLiteral("%1 × %2 Pixel").arg(size.width()).arg(size.height()));
        }
    }

    // Every tab is compared case-insensitively and a later match overrides an earlier one; with no
    // match the first tab stays current.
    for (int i = 0; i < FPages->count(); ++i)
        if (FPages->tabText(i).compare(page, Qt::CaseInsensitive) == 0)
            FPages->setCurrentIndex(i);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("OK"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(FPages);
    layout->addWidget(buttons);
}

void TFilePropertiesDialog::AddField(QFormLayout* form, const QString& caption,
                                     const QString& value)
{
    auto* label = new QLabel(value);
    // The caption doubles as the object name, which is how FieldText looks the value up later.
    label->setObjectName(caption);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form->addRow(caption + u':', label);
}

QString TFilePropertiesDialog::FieldText(const QString& caption) const
{
    // findChild searches recursively, so it reaches labels that the form layout has reparented
    // onto the Info page; a caption never added gives an empty string.
    const auto* label = FPages->findChild<QLabel*>(caption);
    return label ? label->text() : QString();
}

bool ShowPropertiesDialog(QWidget* owner, const QString& fileName, const QString& page,
                          const TFileTexts& texts)
{
    // The existence check runs before construction, so the dialog is never shown for a name stat()
    // cannot reach.
    if (!TFilePropertiesDialog::Exists(fileName))
        return false;
    TFilePropertiesDialog dialog(owner, fileName, page, texts);
    // exec() blocks until the dialog is closed; the dialog lives on the stack and is destroyed on
    // return.
    dialog.exec();
    return true;
}
