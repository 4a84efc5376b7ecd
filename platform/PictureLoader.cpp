#include "platform/PictureLoader.h"

#include <QFile>
#include <QImageReader>
#include <QtEndian>

#include "platform/Bmp.h"
#include "platform/ExifThumbnail.h"
#include "platform/Heif.h"
#include "platform/Jpeg.h"
#include "platform/Metafile.h"
#include "platform/Paths.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <memory>
#include <tuple>
#include <vector>

namespace {

bool IsHeifType(const QString& ext)
{
    return ext == QLatin1String("heic") || ext == QLatin1String("heif")
           || ext == QLatin1String("avif");
}

// What we agree to allocate for a bitmap or icon whatever its header claims.
constexpr int MaxReaderSide = 16384;
constexpr qint64 MaxReaderPixels = 100LL * 1000 * 1000;

bool AcceptableSize(const QSize& size)
{
    return size.isValid() && size.width() <= MaxReaderSide && size.height() <= MaxReaderSide
           && qint64(size.width()) * size.height() <= MaxReaderPixels;
}

// Bitmaps through Qt's reader, for the files our own reader refuses. The header is read first so a forged size is refused before any
// pixel memory is taken.
void LoadBitmapWithQt(const QString& fileName, int shrinkTo, TPicture& picture)
{
    QFile file;
    if (!OpenFileForRead(file, fileName))
        return;
    auto reader = std::make_unique<QImageReader>(&file, "bmp");
    reader->setDecideFormatFromContent(false);
    // A bitmap stored top down reports its height negative.
    const QSize claimed = reader->size();
    if (claimed.height() == std::numeric_limits<int>::min())
        return;
    const QSize size(claimed.width(), std::abs(claimed.height()));
    if (!AcceptableSize(size))
        return;
    // Shrink while reading only where the handler itself can; otherwise the reader would
    // read at full size and then scale with a filter of its own choosing.
    const QSize box(2 * shrinkTo, 2 * shrinkTo);
    if (shrinkTo > 0 && reader->supportsOption(QImageIOHandler::ScaledSize)
        && (size.width() > box.width() || size.height() > box.height()))
        reader->setScaledSize(size.scaled(box, Qt::KeepAspectRatio));
    // The reader leaves the pixels of a cut or damaged bitmap unwritten, and a new image
    // holds whatever its memory held before, as often as not another picture's pixels. Handed
    // a cleared image of the size and format it reads, it reads into that one; when it chose
    // another format after all, it reads once more into a cleared image of that format.
    QImage::Format format = reader->imageFormat();
    const QSize target = reader->scaledSize().isValid() ? reader->scaledSize() : size;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (format == QImage::Format_Invalid)
            return;
        QImage image(target, format);
        if (image.isNull())
            return;
        image.fill(0);
        const uchar* const cleared = image.constBits();
        if (!reader->read(&image) || image.isNull())
            return;
        if (image.constBits() == cleared) {
            picture.Image = image;
            picture.FullSize = size;
            return;
        }
        format = image.format();
        reader.reset();
        if (!file.seek(0))
            return;
        reader = std::make_unique<QImageReader>(&file, "bmp");
        reader->setDecideFormatFromContent(false);
        if (target != size)
            reader->setScaledSize(target);
    }
}

// Bitmaps through our own reader, which reads more of the valid files than Qt's and takes the
// colour depth from the header; Qt's reader gets what ours refuses. The file is read, not
// mapped (another program cutting a mapped file would kill us), and only as far as the
// header says the pixels reach and the file goes.
void LoadBitmap(const QString& fileName, int shrinkTo, TPicture& picture)
{
    picture.IsBitmap = true;
    {
        QFile file;
        if (!OpenFileForRead(file, fileName))
            return;
        constexpr qint64 HeaderBytes = 64 * 1024;
        QByteArray data = ReadAtMost(file, HeaderBytes);
        Bmp::THeader header;
        if (Bmp::ReadHeader(data, header)) {
            picture.BitmapDepth = Bmp::ColourDepth(header);
            if (Bmp::Supported(header)) {
                const qint64 need = Bmp::BytesNeeded(header);
                // The header's word for how far the pixels reach sizes nothing: a cut or
                // forged file is read only as far as it goes.
                if (need > data.size())
                    data += ReadAtMost(file, need - data.size());
                picture.Image = Bmp::Decode(data);
                if (!picture.Image.isNull())
                    picture.FullSize = picture.Image.size();
                return;
            }
        }
    }
    LoadBitmapWithQt(fileName, shrinkTo, picture);
}

// Whether the PNG reader can take `png` without being asked for more memory than it holds:
// it reads every chunk but the picture data whole, and allocates what the chunk's length
// claims before it reads. A chunk that claims more than is there is a lie (or a cut file);
// the picture data itself is read a piece at a time.
bool PngChunksFit(QByteArrayView png)
{
    static constexpr char Signature[] = "\x89PNG\r\n\x1a\n";
    if (!png.startsWith(QByteArrayView(Signature, 8)))
        return true;  // no PNG: the icon's own bitmap reader takes it
    qint64 pos = 8;
    while (pos + 8 <= png.size()) {
        const qint64 length = qFromBigEndian<quint32>(png.data() + pos);
        const QByteArrayView type = png.sliced(pos + 4, 4);
        if (type == "IDAT" || type == "IEND")
            return true;
        if (length > png.size() - pos - 12)
            return false;
        pos += 12 + length;
    }
    return true;
}

struct TIconEntry
{
    int Depth = 0;          // 0 where it cannot be told
    bool Readable = true;   // false: no reader may be handed it
};

// The entries an icon's directory lists, in its order. The directory's own size bytes are not
// used: Qt's reader gives the real sizes.
std::vector<TIconEntry> IconEntries(QFile& file)
{
    std::vector<TIconEntry> entries;
    const QByteArray head = ReadAtMost(file, 6);
    if (head.size() < 6 || !file.seek(0))
        return entries;
    const int count = qFromLittleEndian<quint16>(head.constData() + 4);
    const QByteArray directory = ReadAtMost(file, 6 + 16LL * count);
    // No entry of an icon comes near this; a larger one is not handed on.
    constexpr qint64 MaxEntryBytes = 16LL * 1024 * 1024;
    for (int i = 0; i < count && 6 + 16 * (i + 1) <= directory.size(); ++i) {
        const char* entry = directory.constData() + 6 + 16 * i;
        TIconEntry e;
        const int colours = uchar(entry[2]);
        e.Depth = qFromLittleEndian<quint16>(entry + 6);
        if (e.Depth == 0 || e.Depth > 32)
            e.Depth = colours == 2 ? 1 : colours == 16 ? 4 : colours == 0 ? 0 : 8;
        const qint64 size = qFromLittleEndian<quint32>(entry + 8);
        const qint64 offset = qFromLittleEndian<quint32>(entry + 12);
        if (size > MaxEntryBytes)
            e.Readable = false;
        else if (file.seek(offset))
            e.Readable = PngChunksFit(ReadAtMost(file, size));
        entries.push_back(e);
    }
    file.seek(0);
    return entries;
}

// Icons: an .ico file holds several pictures of one icon. The user expects the largest one
// an icon is meant to have (up to 256 x 256) and, among those of that size, the one with the
// most colours; a larger entry only when there is nothing else.
void LoadIcon(const QString& fileName, TPicture& picture)
{
    QFile file;
    if (!OpenFileForRead(file, fileName))
        return;
    const std::vector<TIconEntry> entries = IconEntries(file);
    QImageReader reader(&file, "ico");
    reader.setDecideFormatFromContent(false);
    // Only the entries whose directory lies in the file: a forged count of tens of
    // thousands would otherwise have each one looked at.
    const int count = std::clamp(reader.imageCount(), 1, std::max(int(entries.size()), 1));
    int best = -1;
    std::tuple<bool, qint64, int> bestKey{false, 0, 0};
    for (int i = 0; i < count; ++i) {
        if (i > 0 && !reader.jumpToImage(i))
            break;
        if (i < int(entries.size()) && !entries[i].Readable)
            continue;
        const QSize size = reader.size();
        if (!AcceptableSize(size))
            continue;
        constexpr int IconSide = 256;
        const std::tuple<bool, qint64, int> key{
            size.width() <= IconSide && size.height() <= IconSide,
            qint64(size.width()) * size.height(), i < int(entries.size()) ? entries[i].Depth : 0};
        if (best < 0 || key > bestKey) {
            bestKey = key;
            best = i;
        }
    }
    if (best < 0)
        return;
    // A fresh reader on a fresh device: jumping back is not supported by every handler.
    QFile again;
    if (!OpenFileForRead(again, fileName))
        return;
    QImageReader sized(&again, "ico");
    sized.setDecideFormatFromContent(false);
    if (best > 0 && !sized.jumpToImage(best))
        return;
    QImage image;
    if (sized.read(&image) && !image.isNull() && AcceptableSize(image.size())) {
        picture.Image = image;
        picture.FullSize = image.size();
    }
}

} // namespace

TPicture LoadPictureFile(const QString& fileName, int shrinkTo,
                         const std::function<bool()>& cancelled)
{
    TPicture picture;
    try {
        const QString ext = FileSuffixLower(fileName);
        if (ext == QLatin1String("jpg") || ext == QLatin1String("jpeg")) {
            QSize full;
            picture.Image = Jpeg::DecodeFile(fileName, shrinkTo > 0 ? 2 * shrinkTo : 0, &full,
                                             cancelled);
            if (!picture.Image.isNull())
                picture.FullSize = full;
        } else if (ext == QLatin1String("bmp")) {
            LoadBitmap(fileName, shrinkTo, picture);
        } else if (ext == QLatin1String("ico")) {
            picture.IsIcon = true;
            LoadIcon(fileName, picture);
        } else if (IsHeifType(ext)) {
            picture = LoadHeifPicture(fileName, shrinkTo, 0);
        } else if (ext == QLatin1String("wmf")) {
            picture.IsMetafile = true;
            QSize full;
            picture.Image = Metafile::RenderFile(fileName, shrinkTo, &full);
            if (!picture.Image.isNull())
                picture.FullSize = full;
        }
    } catch (...) {
        // A loader reports failure through an empty picture, whatever went wrong inside.
        picture.Image = QImage();
        picture.FullSize = QSize();
    }
    return picture;
}

TPicture LoadThumbnailSource(const QString& fileName, int box)
{
    try {
        const QString ext = FileSuffixLower(fileName);
        if (ext == QLatin1String("jpg") || ext == QLatin1String("jpeg")) {
            const Exif::TThumbnail embedded = Exif::ReadThumbnailFile(fileName, box);
            if (embedded.Outcome == Exif::TThumbnailOutcome::Used) {
                TPicture picture;
                picture.Image = embedded.Image;
                picture.FullSize = embedded.FullSize;
                return picture;
            }
        }
        // The HEIF reader weighs the file's own thumbnail against the box itself, and decodes
        // the picture where the thumbnail will not do.
        if (IsHeifType(ext))
            return LoadHeifPicture(fileName, box, box);
    } catch (...) {
        // Whatever went wrong with the small copy, the photo itself may still load.
    }
    return LoadPictureFile(fileName, box);
}

TPicture ReadPictureHeader(const QString& fileName)
{
    TPicture picture;
    const QString ext = FileSuffixLower(fileName);
    const bool jpeg = ext == QLatin1String("jpg") || ext == QLatin1String("jpeg");
    picture.IsBitmap = ext == QLatin1String("bmp");
    if (!jpeg && !picture.IsBitmap)
        return picture;
    QFile file;
    if (!OpenFileForRead(file, fileName))
        return picture;
    // A JPEG's Exif block, which may turn the picture, is at most 64 KB and comes before the
    // frame header; a header further in is left to the decode.
    constexpr qint64 HeaderBytes = 256 * 1024;
    const QByteArray data = ReadAtMost(file, HeaderBytes);
    if (jpeg) {
        picture.FullSize = Jpeg::ReadSize(data);
        return picture;
    }
    Bmp::THeader header;
    // A coding our reader leaves to Qt's may end in another size, or none.
    if (Bmp::ReadHeader(data, header) && Bmp::Supported(header)) {
        picture.FullSize = QSize(header.Width, header.Height);
        picture.BitmapDepth = Bmp::ColourDepth(header);
    }
    return picture;
}
