#include "platform/ShellIcons.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QIcon>
#include <QMimeDatabase>
#include <QPainter>

#include <cmath>
#include <map>
#include <utility>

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

int DeviceIconSize(int size, qreal ratio)
{
    return ratio > 1.0 ? int(std::ceil(size * ratio - 0.01)) : size;
}

QPixmap PixmapToSize(const QPixmap& pixmap, int size, qreal ratio)
{
    if (ratio <= 0)
        ratio = 1.0;
    const int device = DeviceIconSize(size, ratio);
    if (pixmap.isNull())
        return pixmap;
    QPixmap out;
    if (pixmap.width() == device && pixmap.height() == device) {
        out = pixmap;
    } else if (pixmap.width() > device || pixmap.height() > device
               || (pixmap.width() >= size && pixmap.height() >= size)) {
        out = pixmap.scaled(device, device, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    } else {
        out = QPixmap(device, device);
        out.fill(Qt::transparent);
        QPainter painter(&out);
        QPixmap plain = pixmap;
        plain.setDevicePixelRatio(1.0);
        painter.drawPixmap((device - pixmap.width()) / 2, (device - pixmap.height()) / 2, plain);
    }
    if (out.width() != device || out.height() != device) {
        // Shrunk with its aspect kept: centred in the square.
        QPixmap square(device, device);
        square.fill(Qt::transparent);
        QPainter painter(&square);
        out.setDevicePixelRatio(1.0);
        painter.drawPixmap((device - out.width()) / 2, (device - out.height()) / 2, out);
        painter.end();
        out = square;
    }
    out.setDevicePixelRatio(ratio);
    return out;
}

QIcon IconAtEveryRatio(const std::function<QPixmap(qreal ratio)>& make)
{
    QList<qreal> ratios = {1.0, 1.5, 2.0};
    if (qGuiApp && !ratios.contains(qGuiApp->devicePixelRatio()))
        ratios.append(qGuiApp->devicePixelRatio());
    QIcon icon;
    for (const qreal ratio : ratios)
        icon.addPixmap(make(ratio));
    return icon;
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

QPixmap IconForMime(const QMimeType& mime, int size, qreal ratio)
{
    QIcon icon = QIcon::fromTheme(mime.iconName());
    if (icon.isNull())
        icon = QIcon::fromTheme(mime.genericIconName());
    QPixmap pixmap;
    if (!icon.isNull())
        pixmap = icon.pixmap(QSize(size, size), ratio);
    if (pixmap.isNull()) {
        // Our own pictures come at the two icon sizes; the larger serves a dense screen.
        const int own = DeviceIconSize(size, ratio) >= LargeIconSize ? LargeIconSize : SmallIconSize;
        pixmap = QPixmap(QStringLiteral(":/fileframes/icons/%1-%2.png")
                             .arg(FallbackKind(mime.name()))
                             .arg(own));
    }
    return PixmapToSize(pixmap, size, ratio);
}

} // namespace

QPixmap FileTypeIcon(const QString& fileName, bool large, qreal ratio)
{
    // The type is decided by the last extension alone, as the system icon lists do; a name
    // without one gets the generic picture. The caches live for the program's run: the
    // number of types is small, and a drawn row costs one hash lookup.
    // Per size and pixel ratio: a program's windows may sit on screens of different density.
    using TBySize = std::map<std::pair<bool, qreal>, QHash<QString, QPixmap>>;
    static TBySize iconBySuffix;
    static TBySize iconByMime;
    static QHash<QString, QString> mimeBySuffix;

    if (ratio <= 0)
        ratio = 1.0;
    const QString suffix = FileSuffixLower(fileName);

    QHash<QString, QPixmap>& bySuffix = iconBySuffix[{large, ratio}];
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
    QHash<QString, QPixmap>& byMime = iconByMime[{large, ratio}];
    auto iconIt = byMime.constFind(*mimeIt);
    if (iconIt == byMime.constEnd()) {
        const int size = large ? LargeIconSize : SmallIconSize;
        iconIt = byMime.insert(*mimeIt, IconForMime(db.mimeTypeForName(*mimeIt), size, ratio));
    }
    bySuffix.insert(suffix, *iconIt);
    return *iconIt;
}
