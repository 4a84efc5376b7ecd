#pragma once
// Windows metafiles (.wmf): a player of the common records onto a QPainter.
//
// Every record is checked against the data's real size, object indices against the object
// table, bitmap sizes against what the record holds; a file that runs too long or holds too
// many records stops being drawn, and what was drawn so far is the picture. Each call works
// on its own images and state, so two threads may play metafiles at once.

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

namespace Metafile {

// Largest side of the size a metafile reports, whatever its header claims (the aspect is
// kept when it is cut down).
constexpr int MaxSide = 16384;
// A metafile without a placeable header is sized from its window extent, read as pixels,
// cut down to this side.
constexpr int MaxPlainSide = 2048;
// Largest picture drawn at its own size; a larger one is drawn fitted into this many pixels.
constexpr qint64 MaxPixels = 16LL * 1024 * 1024;
// Larger files are not read.
constexpr qint64 MaxFileBytes = 64LL * 1024 * 1024;

// The picture's own size in pixels at 96 dpi: from the placeable header's bounding box and
// units per inch, else from the window extent, else from what the records draw. Invalid when
// `data` is no metafile.
QSize PictureSize(const QByteArray& data);

// Draws the picture on white. At its own size, or with `shrinkTo` > 0 fitted into a box
// of twice `shrinkTo` (never enlarged): vector data is drawn at the size wanted, no full-size
// raster is made. `fullSize`, when given, receives PictureSize(). A null image when `data`
// is no metafile.
QImage Render(const QByteArray& data, int shrinkTo = 0, QSize* fullSize = nullptr);
QImage RenderFile(const QString& fileName, int shrinkTo = 0, QSize* fullSize = nullptr);

} // namespace Metafile
