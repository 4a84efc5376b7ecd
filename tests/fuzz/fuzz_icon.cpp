// Icons: the picture loader on the bytes as an .ico file, which reads the entries' depths
// itself and leaves their pictures to Qt's reader.
#include "FuzzSupport.h"
#include "platform/PictureLoader.h"

#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int*, char*** argv)
{
    FuzzSupport::StartGuiApplication((*argv)[0]);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = FuzzSupport::WriteScratchFile(
        QStringLiteral("input.ico"), reinterpret_cast<const char*>(data), size);
    const TPicture picture = LoadPictureFile(path, 48);
    if (!picture.IsIcon)
        std::abort();
    if (!picture.Image.isNull()) {
        // No larger than the loader agrees to allocate for a picture.
        if (picture.Image.width() > 16384 || picture.Image.height() > 16384
            || qint64(picture.Image.width()) * picture.Image.height() > 100LL * 1000 * 1000
            || picture.FullSize != picture.Image.size())
            std::abort();
        FuzzSupport::TouchImage(picture.Image);
    }
    return 0;
}
