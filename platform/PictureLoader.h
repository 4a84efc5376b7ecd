#pragma once
// The "picture object that loads by file extension": .jpg/.jpeg through our libjpeg-turbo
// code, .bmp through our own bitmap reader (QImageReader for what it refuses), .ico through
// QImageReader, .wmf through our metafile player, .webp through libwebp, .png, .gif and
// .tif/.tiff (and animated WebP) through Qt's image plugins (a PNG for a thumbnail through our
// row reader, platform/Png.h).

#include <QImage>
#include <QSize>
#include <QString>

#include <functional>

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
    // The colour depth of a picture Qt's plugins (PNG, GIF, WebP, TIFF) or libheif (HEIF, AVIF)
    // read, in the same bits: 1, 4 or 8 for a palette of up to 2, 16 or 256 colours and for 1-, 2/4- and 8-bit grey;
    // 16 for 16-bit grey; 24 for colour of 8 bits a channel; 32 for colour with an alpha
    // channel or of more than 8 bits a channel. 0 for every other picture.
    int Depth = 0;
};

// Loads `fileName` by its extension. With `shrinkTo` > 0 a decoder may return a smaller
// image that still covers at least twice a `shrinkTo` box (the thumbnail's size is still
// computed from FullSize). Never allocates an absurd size a header claims. `cancelled`, when
// given, may stop the decode of a JPEG (see Jpeg::Decode), of a WebP or of a PNG shrunk while
// it is read part-way: the picture then comes back without an image. Other kinds are read
// whole.
TPicture LoadPictureFile(const QString& fileName, int shrinkTo = 0,
                         const std::function<bool()>& cancelled = {});

// What the header of a JPEG or of a bitmap our own reader takes tells, from the file's first
// bytes and without decoding: FullSize (as displayed), IsBitmap and BitmapDepth as
// LoadPictureFile gives them, and no Image. FullSize is invalid for every other file, and
// where the header cannot be read there.
TPicture ReadPictureHeader(const QString& fileName);

// The picture a thumbnail of at most `box` x `box` is made from. A camera's JPEG carries a
// small copy of the photo in its Exif block; where that copy is sound, has the photo's shape,
// reaches the box and nothing says the photo was edited after it was made, it is used as it
// is, turned as the photo is, with FullSize the photo's own size, so that decoding the photo
// is spared. A HEIF or AVIF file's own thumbnail stands in on the same terms (shape and
// size). Every other file is loaded as LoadPictureFile(fileName, box) loads it.
TPicture LoadThumbnailSource(const QString& fileName, int box);
