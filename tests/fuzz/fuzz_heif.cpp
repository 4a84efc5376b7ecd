// HEIF and AVIF: the primary picture, and the file's own thumbnail standing in for a box,
// each at full size and shrunk. libheif and its decoders are not instrumented; what is checked
// is our side: the limits, and that a picture handed back is whole and as described.
#include "FuzzSupport.h"
#include "platform/Heif.h"

#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int*, char*** argv)
{
    FuzzSupport::StartGuiApplication((*argv)[0]);
    return 0;
}

namespace {

void Check(const TPicture& picture, int shrinkTo)
{
    const QImage& image = picture.Image;
    if (image.isNull()) {
        if (picture.Depth != 0)
            std::abort();
        return;
    }
    const QSize full = picture.FullSize;
    if (full.width() <= 0 || full.height() <= 0 || full.width() > 16384 || full.height() > 16384
        || qint64(full.width()) * full.height() > 100LL * 1000 * 1000)
        std::abort();
    if (image.width() > full.width() || image.height() > full.height())
        std::abort();
    if (shrinkTo > 0 && (image.width() > 2 * shrinkTo || image.height() > 2 * shrinkTo)
        && image.size() != full)
        std::abort();
    const bool alpha = picture.Depth == 32;
    if ((picture.Depth != 24 && !alpha)
        || image.format() != (alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32))
        std::abort();
    FuzzSupport::TouchImage(image);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const TPicture primary = DecodeHeifPicture(bytes, 0, 0);
    Check(primary, 0);
    if (!primary.Image.isNull() && primary.Image.size() != primary.FullSize)
        std::abort();
    for (const int box : {16, 64}) {
        const TPicture thumbnail = DecodeHeifPicture(bytes, box, box);
        Check(thumbnail, box);
        // The thumbnail never changes what the picture is said to be.
        if (!primary.Image.isNull() && !thumbnail.Image.isNull()
            && (thumbnail.FullSize != primary.FullSize || thumbnail.Depth != primary.Depth))
            std::abort();
    }
    return 0;
}
