#pragma once
// The "picture object that loads by file extension": .jpg/.jpeg through our libjpeg-turbo
// code, .bmp and .ico through QImageReader, .wmf through our metafile player.

#include <QImage>
#include <QSize>
#include <QString>

struct TPicture
{
    QImage Image;      // null when the picture could not be loaded
    QSize FullSize;    // the picture's own size (Image may be smaller when shrunk on load)
    bool IsMetafile = false;
    bool IsIcon = false;
};

// Loads `fileName` by its extension. With `shrinkTo` > 0 a decoder may return a smaller
// image that still covers at least twice a `shrinkTo` box (the thumbnail's size is still
// computed from FullSize). Never allocates an absurd size a header claims.
TPicture LoadPictureFile(const QString& fileName, int shrinkTo = 0);
