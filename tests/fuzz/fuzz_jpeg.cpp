// JPEG: the header's size, the Exif orientation, and decoding at full size and shrunk on
// load, turned as the Exif block says; the thumbnail in the Exif block, from the bytes and
// from a file through the thumbnail run's loader.
#include "FuzzSupport.h"
#include "platform/ExifThumbnail.h"
#include "platform/Jpeg.h"
#include "platform/PictureLoader.h"

#include <algorithm>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int*, char*** argv)
{
    FuzzSupport::StartGuiApplication((*argv)[0]);
    return 0;
}

namespace {

void CheckLimits(const QImage& image)
{
    if (image.isNull())
        return;
    if (image.width() > Jpeg::MaxDecodedSide || image.height() > Jpeg::MaxDecodedSide
        || qint64(image.width()) * image.height() > Jpeg::MaxDecodedPixels)
        std::abort();
    FuzzSupport::TouchImage(image);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QSize claimed = Jpeg::ReadSize(bytes);
    const int orientation = Jpeg::ReadOrientation(bytes);
    if (orientation < 1 || orientation > 8)
        std::abort();

    QSize full;
    const QImage image = Jpeg::Decode(bytes, 0, &full);
    CheckLimits(image);
    if (!image.isNull()) {
        // The size the header said, as displayed; decoded at it unless that is past the limits.
        const bool withinLimits = full.width() <= Jpeg::MaxDecodedSide
                                  && full.height() <= Jpeg::MaxDecodedSide
                                  && qint64(full.width()) * full.height() <= Jpeg::MaxDecodedPixels;
        if (full != claimed || (withinLimits && image.size() != full))
            std::abort();
    }

    for (const int minSide : {1, 96}) {
        QSize shrunkFull;
        const QImage shrunk = Jpeg::Decode(bytes, minSide, &shrunkFull);
        CheckLimits(shrunk);
        if (!shrunk.isNull() && shrunkFull != claimed)
            std::abort();
    }

    // The embedded thumbnail, for a box every thumbnail reaches and for the run's own.
    for (const int box : {1, 128}) {
        const Exif::TThumbnail thumbnail = Exif::ReadThumbnail(bytes, box);
        const bool used = thumbnail.Outcome == Exif::TThumbnailOutcome::Used;
        if (used == thumbnail.Image.isNull() || (claimed.isValid() && thumbnail.FullSize != claimed))
            std::abort();
        if (used) {
            CheckLimits(thumbnail.Image);
            if (std::max(thumbnail.Image.width(), thumbnail.Image.height()) < box)
                std::abort();
        }
    }
    const QString file = FuzzSupport::WriteScratchFile(QStringLiteral("input.jpg"),
                                                       bytes.constData(), size_t(bytes.size()));
    const TPicture source = LoadThumbnailSource(file, 128);
    CheckLimits(source.Image);
    if (!source.Image.isNull() && source.FullSize != claimed)
        std::abort();

    // The Exif path on a small picture of its own, so that every orientation is turned.
    if (!image.isNull() && image.width() <= 512 && image.height() <= 512) {
        const QImage turned = Jpeg::Oriented(image, orientation);
        if (!turned.isNull() && Jpeg::SwapsSides(orientation)
            && turned.size() != image.size().transposed())
            std::abort();
    }
    return 0;
}
