#include "platform/PropertiesDialog.h"

#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QImageReader>
#include <QLabel>
#include <QLocale>
#include <QMimeDatabase>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

QString PermissionText(QFileDevice::Permissions p)
{
    const std::pair<QFileDevice::Permission, char> bits[] = {
        {QFileDevice::ReadOwner, 'r'}, {QFileDevice::WriteOwner, 'w'},
        {QFileDevice::ExeOwner, 'x'},  {QFileDevice::ReadGroup, 'r'},
        {QFileDevice::WriteGroup, 'w'}, {QFileDevice::ExeGroup, 'x'},
        {QFileDevice::ReadOther, 'r'}, {QFileDevice::WriteOther, 'w'},
        {QFileDevice::ExeOther, 'x'}};
    QString text;
    int octal = 0;
    for (const auto& [bit, letter] : bits) {
        octal <<= 1;
        if (p & bit) {
            text += QLatin1Char(letter);
            octal |= 1;
        } else {
            text += u'-';
        }
    }
    return text + QStringLiteral(" (%1)").arg(octal, 3, 8, QLatin1Char('0'));
}

QString TimeText(const QDateTime& t)
{
    return t.isValid() ? t.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")) : QString();
}

QString SizeText(qint64 size)
{
    const QLocale locale;
    const QString bytes = locale.toString(size) + QStringLiteral(" Bytes");
    if (size < 1024)
        return bytes;
    return locale.formattedDataSize(size, 2, QLocale::DataSizeTraditionalFormat)
        + QStringLiteral(" (") + bytes + u')';
}

} // namespace

bool TFilePropertiesDialog::Exists(const QString& fileName)
{
    const QFileInfo info(fileName);
    return info.exists();
}

TFilePropertiesDialog::TFilePropertiesDialog(QWidget* owner, const QString& fileName,
                                             const QString& page)
    : QDialog(owner)
{
    const QFileInfo info(fileName);
    setWindowTitle(QStringLiteral("Eigenschaften von ") + info.fileName());
    setObjectName(QStringLiteral("FilePropertiesDialog"));

    FPages = new QTabWidget(this);
    auto* infoPage = new QWidget(FPages);
    infoPage->setObjectName(QStringLiteral("Info"));
    auto* form = new QFormLayout(infoPage);
    FPages->addTab(infoPage, QStringLiteral("Info"));

    static const QMimeDatabase db;
    const QMimeType mime = db.mimeTypeForFile(info);

    AddField(form, QStringLiteral("Name"), info.fileName());
    AddField(form, QStringLiteral("Ordner"), QDir::toNativeSeparators(info.absolutePath()));
    AddField(form, QStringLiteral("Typ"),
             info.isDir() ? QStringLiteral("Ordner")
                          : mime.comment() + QStringLiteral(" (") + mime.name() + u')');
    if (!info.isDir())
        AddField(form, QStringLiteral("Größe"), SizeText(info.size()));
    AddField(form, QStringLiteral("Geändert"), TimeText(info.lastModified()));
    AddField(form, QStringLiteral("Letzter Zugriff"), TimeText(info.lastRead()));
    const QString group = info.group();
    AddField(form, QStringLiteral("Besitzer"),
             group.isEmpty() ? info.owner() : info.owner() + QStringLiteral(" (") + group + u')');
    AddField(form, QStringLiteral("Berechtigungen"), PermissionText(info.permissions()));

    if (info.isFile()) {
        // The reader looks at the header only; the picture itself is not decoded.
        QImageReader reader(fileName);
        const QSize size = reader.size();
        if (size.isValid())
            AddField(form, QStringLiteral("Bildgröße"),
                     QStringLiteral("%1 × %2 Pixel").arg(size.width()).arg(size.height()));
    }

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
    label->setObjectName(caption);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form->addRow(caption + u':', label);
}

QString TFilePropertiesDialog::FieldText(const QString& caption) const
{
    const auto* label = FPages->findChild<QLabel*>(caption);
    return label ? label->text() : QString();
}

bool ShowPropertiesDialog(QWidget* owner, const QString& fileName, const QString& page)
{
    if (!TFilePropertiesDialog::Exists(fileName))
        return false;
    TFilePropertiesDialog dialog(owner, fileName, page);
    dialog.exec();
    return true;
}
