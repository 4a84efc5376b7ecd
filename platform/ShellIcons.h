#pragma once
// Icons by file type: MIME type by the name's extension, its theme icon, then the generic
// icon, then our own fallback pictures. Cached by type and size: no per-file icon is loaded.

#include <QPixmap>
#include <QString>

constexpr int SmallIconSize = 16;
constexpr int LargeIconSize = 32;

// Makes QIcon::fromTheme find the freedesktop theme also where the session names none.
void EnsureIconTheme();
// Exactly size x size: a larger picture is shrunk, aspect kept; a smaller one (a theme may
// only offer that) is centred, never enlarged.
QPixmap PixmapToSize(const QPixmap& pixmap, int size);
// The icon of `fileName`'s type (the file need not exist).
QPixmap FileTypeIcon(const QString& fileName, bool large);
