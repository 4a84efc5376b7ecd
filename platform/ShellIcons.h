#pragma once
// Icons by file type: MIME type by the name's extension, its theme icon, then the generic
// icon, then our own fallback pictures. Cached by type and size: no per-file icon is loaded.

#include <QIcon>
#include <QPixmap>
#include <QString>

#include <functional>

constexpr int SmallIconSize = 16;
constexpr int LargeIconSize = 32;

// Makes QIcon::fromTheme find the freedesktop theme also where the session names none.
void EnsureIconTheme();
// Exactly size x size logical pixels at the pixel ratio `ratio` (its device pixels: size x
// ratio, rounded up): a larger picture is shrunk, aspect kept; a smaller one (a theme may only
// offer that) is centred, never enlarged, unless it has at least the logical size: on a dense
// screen a picture drawn at its logical size beats one drawn at half of it.
QPixmap PixmapToSize(const QPixmap& pixmap, int size, qreal ratio = 1.0);
// The device pixels of `size` logical ones at `ratio`.
int DeviceIconSize(int size, qreal ratio);
// An icon with a picture made by `make` for each pixel ratio a screen is likely to have (1,
// 1.5, 2 and the program's own), so that a button or a tree draws it at its device's size
// instead of enlarging one picture.
QIcon IconAtEveryRatio(const std::function<QPixmap(qreal ratio)>& make);
// The icon of `fileName`'s type (the file need not exist), made for a device of pixel ratio
// `ratio` (QPaintDevice::devicePixelRatioF): its logical size is the small or large icon size.
QPixmap FileTypeIcon(const QString& fileName, bool large, qreal ratio = 1.0);
