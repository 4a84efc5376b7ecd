#pragma once
// The "picture object that loads by file extension": .jpg/.jpeg through our libjpeg-turbo
// code, .bmp through our own bitmap reader (QImageReader for what it refuses), .ico through
// QImageReader, .wmf through our metafile player.

#include <QImage>
#include <QSize>
#include <QString>

struct TPicture
{
    QImage Image;      // null when the picture could not be loaded
    QSize FullSize;    // the picture's own size (Image may be smaller when shrunk on load)
    bool IsMetafile = false;
    bool IsIcon = false;
    bool IsBitmap = false;  // a .bmp file, loaded or not
    // A bitmap's colour depth from its own header: 1, 4, 8, 15 (16 bits as 5-5-5), 16 (5-6-5),
    // 24, 32; 0 for a custom format, an unreadable header and every other kind of picture.
    int BitmapDepth = 0;
    // Bits per pixel of a picture decoded to true colour: 24, or 32 with an alpha channel; 0
    // where it was not told.
    int Depth = 0;
};

// Loads `fileName` by its extension. With `shrinkTo` > 0 a decoder may return a smaller
// image that still covers at least twice a `shrinkTo` box (the thumbnail's size is still
// computed from FullSize). Never allocates an absurd size a header claims.
TPicture LoadPictureFile(const QString& fileName, int shrinkTo = 0);
