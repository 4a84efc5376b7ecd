#pragma once
// HEIF pictures (.heic, .heif) and AVIF pictures (.avif) through libheif.

#include <QByteArray>
#include <QString>

#include "platform/PictureLoader.h"

// Loads the primary picture of a HEIF or AVIF file, turned and mirrored as the file says.
// FullSize is the picture's size as displayed; Image is Format_RGB32, or Format_ARGB32 when
// the picture has an alpha channel, and Depth 24 or 32 to match.
// `shrinkTo` as LoadPictureFile takes it: with `shrinkTo` > 0 the image may be smaller, but
// still covers a box twice `shrinkTo` on a side.
// With `thumbnailBox` > 0 the file's own thumbnail is decoded instead of the primary picture
// when its longer side is at least `thumbnailBox` and it has the primary's shape (within a
// pixel); a thumbnail that does not decode leaves the primary picture to be decoded.
// A picture beyond the readers' limits (side, pixel count) is refused before anything is
// decoded, and decoding gives up once it has taken its time budget: a null Image then.
TPicture LoadHeifPicture(const QString& fileName, int shrinkTo, int thumbnailBox);
// The same from the file's bytes.
TPicture DecodeHeifPicture(const QByteArray& data, int shrinkTo, int thumbnailBox);
