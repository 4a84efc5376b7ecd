#pragma once
// Icons by file type: MIME type by the name's extension, its theme icon, then the generic
// icon, then our own fallback pictures. Cached by type and size: no per-file icon is loaded.

#include <QPixmap>
#include <QString>

constexpr int SmallIconSize = 16;
constexpr int LargeIconSize = 32;

// Makes QIcon::fromTheme find the freedesktop theme also where the session names none.
void EnsureIconTheme();
// The icon of `fileName`'s type (the file need not exist).
QPixmap FileTypeIcon(const QString& fileName, bool large);
