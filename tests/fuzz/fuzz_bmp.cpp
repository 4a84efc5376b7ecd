// Bitmaps: the reader's headers, depth, limits and decode on the bytes, and the picture
// loader on the same bytes as a .bmp file (which falls back to Qt's reader for codings ours
// refuses).
#include "FuzzSupport.h"
#include "platform/Bmp.h"
#include "platform/PictureLoader.h"

#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int*, char*** argv)
{
    FuzzSupport::StartGuiApplication((*argv)[0]);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    Bmp::THeader header;
    if (Bmp::ReadHeader(bytes, header)) {
        const int depth = Bmp::ColourDepth(header);
        if (depth != 0 && depth != 1 && depth != 4 && depth != 8 && depth != 15 && depth != 16
            && depth != 24 && depth != 32)
            std::abort();
        const bool supported = Bmp::Supported(header);
        if (Bmp::BytesNeeded(header) < 0)
            std::abort();
        Bmp::THeader decoded;
        const QImage image = Bmp::Decode(bytes, &decoded);
        if (!image.isNull()) {
            // Only what the reader said it reads, within its limits.
            if (!supported || image.width() > Bmp::MaxSide || image.height() > Bmp::MaxSide
                || qint64(image.width()) * image.height() > Bmp::MaxPixels
                || image.width() != header.Width || image.height() != header.Height)
                std::abort();
            FuzzSupport::TouchImage(image);
        }
    } else if (!Bmp::Decode(bytes).isNull()) {
        std::abort();  // decoded what has no readable header
    }

    const QString path =
        FuzzSupport::WriteScratchFile(QStringLiteral("input.bmp"), bytes.data(), size);
    for (const int shrinkTo : {0, 48}) {
        const TPicture picture = LoadPictureFile(path, shrinkTo);
        if (!picture.IsBitmap)
            std::abort();
        FuzzSupport::TouchImage(picture.Image);
    }
    return 0;
}
