// Metafiles: the player on the bytes, at the picture's own size and shrunk for a thumbnail.
#include "FuzzSupport.h"
#include "platform/Metafile.h"

#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int*, char*** argv)
{
    FuzzSupport::StartGuiApplication((*argv)[0]);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QSize own = Metafile::PictureSize(bytes);
    if (own.isValid() && (own.width() > Metafile::MaxSide || own.height() > Metafile::MaxSide))
        std::abort();
    for (const int shrinkTo : {0, 48}) {
        QSize full;
        const QImage image = Metafile::Render(bytes, shrinkTo, &full);
        if (image.isNull())
            continue;
        if (qint64(image.width()) * image.height() > Metafile::MaxPixels)
            std::abort();
        // Shrunk: fitted into twice the box, never enlarged.
        if (shrinkTo > 0 && (image.width() > 2 * shrinkTo || image.height() > 2 * shrinkTo))
            std::abort();
        FuzzSupport::TouchImage(image);
    }
    return 0;
}
