// PNG, GIF, WebP and TIFF: the picture loader on the bytes after the first, as a file whose
// type the first byte chooses. Qt's plugins decode, and our PNG row reader where a PNG is read
// for a thumbnail; our code checks sizes before them, reads the Exif chunks, turns the picture
// and tells its depth.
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
    if (size < 1)
        return 0;
    static const char* const names[] = {"input.png", "input.gif", "input.webp", "input.tif"};
    const QString path = FuzzSupport::WriteScratchFile(QLatin1String(names[data[0] % 4]),
                                                       reinterpret_cast<const char*>(data + 1),
                                                       size - 1);
    // Shrunk as for a thumbnail on even inputs, at full size on odd ones.
    const TPicture picture = LoadPictureFile(path, data[0] & 4 ? 0 : 48);
    if (picture.IsBitmap || picture.IsIcon || picture.IsMetafile)
        std::abort();
    if (picture.Image.isNull()) {
        if (picture.FullSize.isValid() && !picture.FullSize.isEmpty())
            std::abort();
        return 0;
    }
    // No larger than the loader agrees to make, nor than the picture it reports.
    const QSize image = picture.Image.size();
    const QSize full = picture.FullSize;
    if (full.width() > 16384 || full.height() > 16384
        || qint64(full.width()) * full.height() > 100LL * 1000 * 1000
        || image.width() > full.width() || image.height() > full.height())
        std::abort();
    switch (picture.Depth) {
    case 1: case 4: case 8: case 16: case 24: case 32:
        break;
    default:
        std::abort();
    }
    FuzzSupport::TouchImage(picture.Image);
    return 0;
}
