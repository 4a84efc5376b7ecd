// JPEG: the header's size, the Exif orientation, and decoding at full size and shrunk on
// load, turned as the Exif block says.
#include "FuzzSupport.h"
#include "platform/Jpeg.h"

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

    // The Exif path on a small picture of its own, so that every orientation is turned.
    if (!image.isNull() && image.width() <= 512 && image.height() <= 512) {
        const QImage turned = Jpeg::Oriented(image, orientation);
        if (!turned.isNull() && Jpeg::SwapsSides(orientation)
            && turned.size() != image.size().transposed())
            std::abort();
    }
    return 0;
}
