#pragma once
// Pictures of folders, drives and the navigation buttons: the icon theme's, or our own
// compiled-in ones where the theme has none.

#include <QIcon>
#include <QPixmap>

enum class TPlaceIcon {
    Folder,
    HiddenFolder,  // paler than a plain folder
    OpenFolder,
    HardDisk,
    Floppy,
    CDRom,
    Removable,
    NetworkDrive,
    Network,       // networked computers
    Pencil,
    GoTo,
    UserFolders,
};

// Exactly size x size logical pixels, made for a device of pixel ratio `ratio`; never null.
QPixmap PlaceIcon(TPlaceIcon which, int size = 16, qreal ratio = 1.0);
// The same for buttons and trees: sharp at every pixel ratio.
QIcon PlaceIconSet(TPlaceIcon which, int size = 16);
// Our own picture, scaled to size x size.
QPixmap PlaceFallbackIcon(TPlaceIcon which, int size = 16, qreal ratio = 1.0);
