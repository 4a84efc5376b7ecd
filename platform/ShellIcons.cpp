#include "platform/ShellIcons.h"

#include <QFileInfo>
#include <QHash>
#include <QIcon>
#include <QMimeDatabase>
#include <QPainter>

#include "platform/Paths.h"

// A static library's resources are registered only when asked for; outside any namespace,
// as the registration macro requires.
static void RegisterFallbackPictures()
{
    static const bool done = [] {
        Q_INIT_RESOURCE(fallback_icons);
        return true;
    }();
    (void)done;
}

// An offscreen or bare session names no icon theme and no place to look for one; then the
// freedesktop default theme stands in, looked up where the icon theme standard says.
void EnsureIconTheme()
{
    static const bool done = [] {
        if (!QIcon::themeName().isEmpty())
            return true;
        QStringList paths = QIcon::themeSearchPaths();
        QString dataDirs = qEnvironmentVariable("XDG_DATA_DIRS");
        if (dataDirs.isEmpty())
            dataDirs = QStringLiteral("/usr/local/share:/usr/share");
        for (const QString& dir : dataDirs.split(u':', Qt::SkipEmptyParts)) {
            const QString icons = dir + QStringLiteral("/icons");
            if (!paths.contains(icons) && QFileInfo(icons).isDir())
                paths.append(icons);
        }
        QIcon::setThemeSearchPaths(paths);
        for (const QString& dir : paths)
            if (QFileInfo(dir + QStringLiteral("/Adwaita/index.theme")).exists()) {
                QIcon::setThemeName(QStringLiteral("Adwaita"));
                QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
                break;
            }
        return true;
    }();
    (void)done;
}

QPixmap PixmapToSize(const QPixmap& pixmap, int size)
{
    if (pixmap.isNull() || (pixmap.width() == size && pixmap.height() == size))
        return pixmap;
    if (pixmap.width() > size || pixmap.height() > size)
        return pixmap.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QPixmap out(size, size);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.drawPixmap((size - pixmap.width()) / 2, (size - pixmap.height()) / 2, pixmap);
    return out;
}

namespace {

QString FallbackKind(const QString& mimeName)
{
    if (mimeName.startsWith(QLatin1String("image/")))
        return QStringLiteral("image");
    if (mimeName.startsWith(QLatin1String("text/")))
        return QStringLiteral("text");
    if (mimeName.startsWith(QLatin1String("audio/")))
        return QStringLiteral("audio");
    if (mimeName.startsWith(QLatin1String("video/")))
        return QStringLiteral("video");
    static const QStringList archives = {
        QStringLiteral("application/zip"), QStringLiteral("application/gzip"),
        QStringLiteral("application/x-tar"), QStringLiteral("application/x-7z-compressed"),
        QStringLiteral("application/x-bzip2"), QStringLiteral("application/x-xz"),
        QStringLiteral("application/vnd.rar"), QStringLiteral("application/x-compressed-tar")};
    if (archives.contains(mimeName))
        return QStringLiteral("archive");
    return QStringLiteral("generic");
}

QPixmap IconForMime(const QMimeType& mime, int size)
{
    QIcon icon = QIcon::fromTheme(mime.iconName());
    if (icon.isNull())
        icon = QIcon::fromTheme(mime.genericIconName());
    QPixmap pixmap;
    if (!icon.isNull())
        pixmap = icon.pixmap(size, size);
    if (pixmap.isNull())
        pixmap = QPixmap(QStringLiteral(":/fileframes/icons/%1-%2.png")
                             .arg(FallbackKind(mime.name()))
                             .arg(size));
    return PixmapToSize(pixmap, size);
}

} // namespace

QPixmap FileTypeIcon(const QString& fileName, bool large)
{
    // The type is decided by the last extension alone, as the system icon lists do; a name
    // without one gets the generic picture. The caches live for the program's run: the
    // number of types is small, and a drawn row costs one hash lookup.
    static QHash<QString, QPixmap> iconBySuffix[2];
    static QHash<QString, QPixmap> iconByMime[2];
    static QHash<QString, QString> mimeBySuffix;

    const QString suffix = FileSuffixLower(fileName);

    QHash<QString, QPixmap>& bySuffix = iconBySuffix[large ? 1 : 0];
    const auto hit = bySuffix.constFind(suffix);
    if (hit != bySuffix.constEnd())
        return *hit;

    RegisterFallbackPictures();
    EnsureIconTheme();
    static const QMimeDatabase db;
    auto mimeIt = mimeBySuffix.constFind(suffix);
    if (mimeIt == mimeBySuffix.constEnd()) {
        const QMimeType mime = suffix.isEmpty()
            ? db.mimeTypeForName(QStringLiteral("application/octet-stream"))
            : db.mimeTypeForFile(QStringLiteral("x.") + suffix, QMimeDatabase::MatchExtension);
        mimeIt = mimeBySuffix.insert(suffix, mime.name());
    }
    QHash<QString, QPixmap>& byMime = iconByMime[large ? 1 : 0];
    auto iconIt = byMime.constFind(*mimeIt);
    if (iconIt == byMime.constEnd()) {
        const int size = large ? LargeIconSize : SmallIconSize;
        iconIt = byMime.insert(*mimeIt, IconForMime(db.mimeTypeForName(*mimeIt), size));
    }
    bySuffix.insert(suffix, *iconIt);
    return *iconIt;
}
