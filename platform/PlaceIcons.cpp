/*
 * Makes the pictures for folders, drives and navigation buttons at an exact logical size and pixel
 * ratio. PlaceIcon tries each theme name for the icon in turn, fades the plain folder for a hidden
 * one, and falls back to the compiled-in pictures that PlaceFallbackIcon scales. Each result is
 * kept in a process-wide cache keyed by icon, ratio and size. PlaceIconSet builds a QIcon by
 * calling PlaceIcon for each pixel ratio.
 */
#include "platform/PlaceIcons.h"

#include <QHash>
#include <QIcon>
#include <QPainter>
#include <QStringList>

#include <cmath>

#include "platform/ShellIcons.h"

// A static library's resources are registered only when asked for; outside any namespace,
// as the registration macro requires.
static void RegisterPlacePictures()
{
    // The static's initializer runs only on the first call, so the resources are registered once
    // however often fallbacks are asked for.
    static const bool done = [] {
        Q_INIT_RESOURCE(place_icons);
        return true;
    }();
    (void)done;
}

namespace {

// Theme names are tried in list order; Own is the base name of the compiled-in picture.
struct TPlaceNames
{
    QStringList Theme;   // tried in order
    const char* Own;
};

TPlaceNames NamesOf(TPlaceIcon which)
{
    // HiddenFolder shares Folder's theme name; its paler look comes from Faded in PlaceIcon, or
    // from its own picture in PlaceFallbackIcon.
    switch (which) {
    case TPlaceIcon::Folder:
    case TPlaceIcon::HiddenFolder:
        return {{QStringLiteral("folder")}, "place-folder"};
    case TPlaceIcon::OpenFolder:
        return {{QStringLiteral("folder-open")}, "place-folder-open"};
    case TPlaceIcon::HardDisk:
        return {{QStringLiteral("drive-harddisk")}, "place-harddisk"};
    case TPlaceIcon::Floppy:
        return {{QStringLiteral("media-floppy")}, "place-floppy"};
    case TPlaceIcon::CDRom:
        return {{QStringLiteral("drive-optical"), QStringLiteral("media-optical")},
                "place-cdrom"};
    case TPlaceIcon::Removable:
        return {{QStringLiteral("drive-removable-media-usb"),
                 QStringLiteral("drive-removable-media")},
                "place-removable"};
    case TPlaceIcon::NetworkDrive:
        return {{QStringLiteral("folder-remote"), QStringLiteral("network-server")},
                "place-network-drive"};
    case TPlaceIcon::Network:
        return {{QStringLiteral("network-workgroup")}, "place-network"};
    case TPlaceIcon::Pencil:
        return {{QStringLiteral("document-edit"), QStringLiteral("accessories-text-editor")},
                "place-pencil"};
    case TPlaceIcon::GoTo:
        return {{QStringLiteral("go-jump"), QStringLiteral("go-next")}, "place-go"};
    case TPlaceIcon::UserFolders:
        return {{QStringLiteral("user-home")}, "place-home"};
    }
    // Reached only for a value outside the listed cases.
    return {{}, "place-folder"};
}

// A hidden folder is the plain one, faded.
QPixmap Faded(const QPixmap& pixmap)
{
    QPixmap out(pixmap.size());
    out.setDevicePixelRatio(pixmap.devicePixelRatio());
    // Without the transparent fill, the uncovered or see-through parts would keep whatever the new
    // pixmap held.
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setOpacity(0.45);
    painter.drawPixmap(0, 0, pixmap);
    return out;
}

} // namespace

QPixmap PlaceFallbackIcon(TPlaceIcon which, int size, qreal ratio)
{
    RegisterPlacePictures();
    const TPlaceNames names = NamesOf(which);
    const char* own = which == TPlaceIcon::HiddenFolder ? "place-folder-hidden" : names.Own;
    QPixmap pixmap(QStringLiteral(":/fileframes/places/%1.png").arg(QLatin1String(own)));
    if (pixmap.isNull()) {
        // A missing resource still yields a transparent square, so the result is never null.
        pixmap = QPixmap(size, size);
        pixmap.fill(Qt::transparent);
    }
    return PixmapToSize(pixmap, size, ratio);
}

QIcon PlaceIconSet(TPlaceIcon which, int size)
{
    return IconAtEveryRatio([which, size](qreal ratio) { return PlaceIcon(which, size, ratio); });
}

QPixmap PlaceIcon(TPlaceIcon which, int size, qreal ratio)
{
    // A ratio of zero or less is treated as 1.
    if (ratio <= 0)
        ratio = 1.0;
    // A handful of pictures, each made once per size and pixel ratio for the program's run.
    static QHash<quint64, QPixmap> cache;
    // For Floppy (4) at ratio 1.5 and size 16, the key is (4 << 48) | (150 << 32) | 16.
    const quint64 key = (quint64(which) << 48) | (quint64(std::lround(ratio * 100)) << 32)
                        | quint32(size);
    const auto hit = cache.constFind(key);
    if (hit != cache.constEnd())
        return *hit;

    EnsureIconTheme();
    QPixmap pixmap;
    const TPlaceNames names = NamesOf(which);
    for (const QString& name : names.Theme) {
        const QIcon icon = QIcon::fromTheme(name);
        if (!icon.isNull())
            pixmap = PixmapToSize(icon.pixmap(QSize(size, size), ratio), size, ratio);
        // A theme icon may exist yet give a null pixmap, in which case the next name is tried.
        if (!pixmap.isNull())
            break;
    }
    if (pixmap.isNull())
        pixmap = PlaceFallbackIcon(which, size, ratio);
    else if (which == TPlaceIcon::HiddenFolder)
        pixmap = Faded(pixmap);
    // Fallback pictures are cached too, so the theme is not searched again for this key.
    cache.insert(key, pixmap);
    return pixmap;
}
