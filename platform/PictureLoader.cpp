#include "platform/PictureLoader.h"

#include <QFile>
#include <QImageReader>
#include <QtEndian>

#include "platform/BlockShrink.h"
#include "platform/Bmp.h"
#include "platform/ExifThumbnail.h"
#include "platform/Heif.h"
#include "platform/Jpeg.h"
#include "platform/Metafile.h"
#include "platform/Paths.h"
#include "platform/Png.h"
#include "platform/ThreadTime.h"
#include "platform/Webp.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <memory>
#include <tuple>
#include <vector>

#include <time.h>
#include <unistd.h>

namespace {

bool IsJpegType(const QString& ext)
{
    return ext == QLatin1String("jpg") || ext == QLatin1String("jpeg");
}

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

constexpr QByteArrayView PngSignature("\x89PNG\r\n\x1a\n", 8);

// Whether the PNG reader can take `png` without being asked for more memory than it holds:
// it reads every chunk but the picture data whole, and allocates what the chunk's length
// claims before it reads. A chunk that claims more than is there is a lie (or a cut file);
// the picture data itself is read a piece at a time.
bool PngChunksFit(QByteArrayView png)
{
    if (!png.startsWith(PngSignature))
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

// Processor time Qt's readers may spend on one picture: a small file that inflates to the
// largest size we accept (a stream of zeros, or a forged header) would otherwise keep a
// decoder busy for seconds. A real picture brings the bytes for its work, and gets time for
// them (decoders need up to about 100 ms per MB of a photo's file): a photo of 12 megapixels
// stays well inside, a forged file of some kilobytes costs well under a second.
constexpr qint64 ReadBudgetMs = 700;
constexpr qint64 ReadBudgetMsPerMB = 100;

constexpr qint64 ReadBudgetFor(qint64 fileBytes)
{
    return ReadBudgetMs + fileBytes * ReadBudgetMsPerMB / (1024 * 1024);
}

// The check our own readers ask between pieces: the budget of a file of `fileBytes`, counted
// from `start`, is spent, or the decode is no longer wanted.
auto ReadGivenUp(qint64 start, qint64 fileBytes, const std::function<bool()>& cancelled)
{
    return [start, budget = ReadBudgetFor(fileBytes), &cancelled] {
        return ThreadMilliseconds() - start > budget || (cancelled && cancelled());
    };
}

// A file that stops giving bytes once its reader has used up its processor time: the
// decoder sees a read error, as for a cut file, and gives up. Decoders read piece by piece,
// so this also ends a decode that the file's own bytes would keep going. Unbuffered, so that
// each piece the decoder asks for is counted as it asks: a few kilobytes of a forged stream
// can inflate to millions of pixels.
class TBudgetFile : public QFile
{
public:
    TBudgetFile() : FStart(ThreadMilliseconds()) {}
    // Reads what `opened` reads, on a handle of its own, with the budget for its size.
    bool Open(const QFile& opened)
    {
        const int fd = ::dup(opened.handle());
        if (fd < 0)
            return false;
        if (!open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            return false;
        }
        FBudget = ReadBudgetFor(size());
        return true;
    }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        if (ThreadMilliseconds() - FStart > FBudget)
            return -1;
        return QFile::readData(data, maxSize);
    }

private:
    qint64 FStart;
    qint64 FBudget = ReadBudgetMs;
};

// No Exif block of a picture comes near this; a chunk that claims more is not read.
constexpr qint64 MaxExifBytes = 1024 * 1024;

// The TIFF data of an Exif chunk; some writers keep the "Exif\0\0" of a JPEG in front.
QByteArray ExifTiffPart(QByteArray exif)
{
    if (exif.startsWith(QByteArrayView("Exif\0\0", 6)))
        exif.remove(0, 6);
    return exif;
}

// What a PNG file's chunk headers tell before its picture is decoded.
struct TPngChunks
{
    // False when a chunk other than the picture data claims more bytes than the file holds:
    // the PNG reader takes such chunks whole and allocates what they claim before it reads.
    bool Fit = true;
    QByteArray Exif;  // the TIFF data of its Exif chunk; empty without one
};

// Walks the chunk headers of a PNG file, reading only them and the Exif chunk.
TPngChunks ReadPngChunks(QFile& file)
{
    TPngChunks chunks;
    if (ReadAtMost(file, 8) != PngSignature)
        return chunks;  // the reader refuses it by itself
    const qint64 fileSize = file.size();
    // A real picture has a few thousand; past this many a file is made to keep us walking.
    constexpr int MaxChunks = 100000;
    for (int i = 0; i < MaxChunks; ++i) {
        const QByteArray head = ReadAtMost(file, 8);
        if (head.size() < 8)
            return chunks;
        const qint64 length = qFromBigEndian<quint32>(head.constData());
        const QByteArrayView type = QByteArrayView(head).sliced(4);
        if (type == "IEND")
            return chunks;
        // A cut file ends inside its picture data; the reader stops there by itself.
        if (type != "IDAT" && length > fileSize - file.pos()) {
            chunks.Fit = false;
            return chunks;
        }
        if (type == "eXIf" && chunks.Exif.isEmpty() && length <= MaxExifBytes) {
            chunks.Exif = ExifTiffPart(ReadAtMost(file, length));
            if (!file.seek(file.pos() + 4))
                return chunks;
        } else if (!file.seek(file.pos() + length + 4)) {  // the data and its checksum
            return chunks;
        }
    }
    chunks.Fit = false;
    return chunks;
}

// A WebP file's EXIF chunk (after the picture data, as a rule); empty without one.
QByteArray WebpExif(QFile& file)
{
    const QByteArray head = ReadAtMost(file, 12);
    if (head.size() < 12 || !head.startsWith("RIFF") || QByteArrayView(head).sliced(8) != "WEBP")
        return {};
    constexpr int MaxChunks = 4096;
    for (int i = 0; i < MaxChunks; ++i) {
        const QByteArray chunk = ReadAtMost(file, 8);
        if (chunk.size() < 8)
            return {};
        const qint64 length = qFromLittleEndian<quint32>(chunk.constData() + 4);
        if (chunk.startsWith("EXIF"))
            return length <= MaxExifBytes ? ExifTiffPart(ReadAtMost(file, length)) : QByteArray();
        if (!file.seek(file.pos() + length + (length & 1)))  // chunks are padded to even sizes
            return {};
    }
    return {};
}

// The orientation of a PNG or WebP file from its Exif chunk: 1 without one, 0 for a PNG file
// that must not be handed to the reader.
int ChunkOrientation(const QString& fileName, const QByteArray& format)
{
    QFile file;
    if (!OpenFileForRead(file, fileName))
        return 1;
    QByteArray exif;
    if (format == "png") {
        TPngChunks chunks = ReadPngChunks(file);
        if (!chunks.Fit)
            return 0;
        exif = std::move(chunks.Exif);
    } else {
        exif = WebpExif(file);
    }
    return exif.isEmpty() ? 1 : Jpeg::ExifDataOrientation(exif);
}

// The colour depth the preview names for a picture Qt read, in the bitmap's terms: palette
// pictures by the size of their palette, grey ones by their shades, colour ones as 16M, or
// 16M+ with an alpha channel or more than 8 bits a channel.
int DepthOf(QImage::Format format, const QImage& image)
{
    switch (format) {
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
        return 1;
    case QImage::Format_Indexed8: {
        const int colours = image.format() == QImage::Format_Indexed8 ? image.colorCount() : 256;
        return colours <= 2 ? 1 : colours <= 16 ? 4 : 8;
    }
    case QImage::Format_Alpha8:
    case QImage::Format_Grayscale8:
        return 8;
    case QImage::Format_Grayscale16:
        return 16;
    case QImage::Format_Invalid:
        return 0;
    default:
        break;
    }
    const QPixelFormat pixels = QImage::toPixelFormat(format);
    const bool deep = pixels.bitsPerPixel() > 32 || format == QImage::Format_RGB30
                      || format == QImage::Format_BGR30 || format == QImage::Format_A2RGB30_Premultiplied
                      || format == QImage::Format_A2BGR30_Premultiplied;
    return pixels.alphaUsage() == QPixelFormat::UsesAlpha || deep ? 32 : 24;
}

// What a GIF file's header and first frame descriptor tell before it is decoded.
struct TGifHead
{
    // The depth from the size of its global colour table; Qt's plugin reads every GIF as
    // colour. A file without a global table has a table per frame, of up to 256 colours.
    int Depth = 8;
    // The logical screen, grown by the first frame where it reaches beyond: Qt's plugin
    // makes the picture that large.
    QSize Extent;
};

TGifHead ReadGifHead(QFile& file)
{
    TGifHead head;
    const QByteArray screen = ReadAtMost(file, 13);
    if (screen.size() < 13)
        return head;
    const auto u16 = [](const QByteArray& bytes, int at) {
        return int(qFromLittleEndian<quint16>(bytes.constData() + at));
    };
    int width = u16(screen, 6);
    int height = u16(screen, 8);
    const uchar packed = uchar(screen[10]);
    if (packed & 0x80) {
        const int bits = (packed & 7) + 1;
        head.Depth = bits == 1 ? 1 : bits <= 4 ? 4 : 8;
        if (!file.seek(file.pos() + 3 * (1 << bits)))
            return head;
    }
    // Up to the first frame, passing over the extension blocks before it. Every step reads at
    // least a byte, so the walk ends with the file.
    char byte = 0;
    while (file.getChar(&byte)) {
        if (uchar(byte) == 0x2C) {
            const QByteArray frame = ReadAtMost(file, 9);
            if (frame.size() == 9) {
                width = std::max(width, u16(frame, 0) + u16(frame, 4));
                height = std::max(height, u16(frame, 2) + u16(frame, 6));
            }
            break;
        }
        if (uchar(byte) != 0x21 || !file.getChar(&byte))  // the extension's label
            break;
        char length = 0;
        while (file.getChar(&length) && length != 0)
            if (!file.seek(file.pos() + uchar(length)))
                break;
    }
    head.Extent = QSize(width, height);
    return head;
}

// What Qt's readers may allocate for one picture, in megabytes: the largest picture we accept
// at 8 bytes a pixel (16 bits a channel), which the size check below bounds first.
constexpr int MaxReaderAllocationMb = int(MaxReaderPixels * 8 / (1024 * 1024)) + 1;

// PNG, GIF (the first frame), WebP and TIFF (the first page) through Qt's image plugins. The
// header's size is checked before anything is decoded, the plugin shrinks while reading where
// it can, and the picture comes turned as its file says.
void LoadWithQtReader(const QString& fileName, const QByteArray& format, int shrinkTo,
                      TPicture& picture)
{
    // The chunks first: asking the PNG reader for the size reads every chunk before the
    // picture data.
    const bool tiff = format == "tiff";
    const int orientation = tiff || format == "gif" ? 1 : ChunkOrientation(fileName, format);
    if (orientation == 0)
        return;
    QFile opened;
    if (!OpenFileForRead(opened, fileName))
        return;
    TGifHead gif;
    if (format == "gif") {
        gif = ReadGifHead(opened);
        if (!AcceptableSize(gif.Extent) || !opened.seek(0))
            return;
    }
    TBudgetFile file;
    if (!file.Open(opened))
        return;
    QImageReader reader(&file, format);
    reader.setDecideFormatFromContent(false);
    reader.setAllocationLimit(MaxReaderAllocationMb);
    const QSize stored = reader.size();
    // A GIF's screen may be empty where its first frame is not: the frame makes the picture.
    if (!AcceptableSize(stored) || (format == "gif" ? gif.Extent : stored).isEmpty())
        return;
    const QImage::Format storedFormat = reader.imageFormat();
    // The TIFF plugin turns by the file's own orientation tag; PNG and WebP keep theirs in an
    // Exif chunk, which we read ourselves.
    reader.setAutoTransform(tiff);
    const bool swapped = tiff ? reader.transformation().testFlag(QImageIOHandler::TransformationRotate90)
                              : Jpeg::SwapsSides(orientation);
    // Palette pictures are read whole: shrunk, they would come as colour and lose the
    // palette that tells their depth.
    const bool palette = storedFormat == QImage::Format_Indexed8
                         || storedFormat == QImage::Format_Mono
                         || storedFormat == QImage::Format_MonoLSB;
    const QSize box(2 * shrinkTo, 2 * shrinkTo);
    if (shrinkTo > 0 && !palette && reader.supportsOption(QImageIOHandler::ScaledSize)
        && (stored.width() > box.width() || stored.height() > box.height()))
        reader.setScaledSize(stored.scaled(box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    QImage image;
    if (!reader.read(&image) || image.isNull())
        return;
    // The picture read whole is the picture's size, whatever the header said (a GIF whose
    // first frame reaches beyond its screen comes larger).
    // The TIFF plugin has turned it already; we turn the others below.
    const bool turned = tiff && swapped;
    QSize full = stored;
    if (!reader.scaledSize().isValid() && image.size() != (turned ? stored.transposed() : stored)) {
        if (!AcceptableSize(image.size()))
            return;
        full = turned ? image.size().transposed() : image.size();
    }
    const int depth = format == "gif" ? gif.Depth
                      : DepthOf(storedFormat != QImage::Format_Invalid ? storedFormat : image.format(),
                                image);
    if (!reader.scaledSize().isValid())
        image = ShrunkByBlocks(image, shrinkTo);
    if (orientation != 1)
        image = Jpeg::Oriented(image, orientation);
    if (image.isNull())
        return;
    picture.Image = image;
    picture.FullSize = swapped ? full.transposed() : full;
    picture.Depth = depth;
}

// A PNG for a thumbnail, through our row reader: only the shrunk picture is ever held, where
// Qt's plugin makes the whole one first. An interlaced file spreads each pass over every row,
// so it goes to the plugin, which takes the whole picture; so does a read at full size, which
// keeps the plugin's own formats (palette, 16-bit grey) for the preview.
void LoadPng(const QString& fileName, int shrinkTo, TPicture& picture,
             const std::function<bool()>& cancelled)
{
    QFile file;
    if (!OpenFileForRead(file, fileName))
        return;
    // The walk reads a few bytes at each chunk's head, thousands of them in a photo: unbuffered,
    // rather than a buffer's worth after every seek. The decode reads the file by position.
    QFile heads;
    if (!heads.open(file.handle(), QIODevice::ReadOnly | QIODevice::Unbuffered,
                    QFileDevice::DontCloseHandle))
        return;
    const TPngChunks chunks = ReadPngChunks(heads);
    if (!chunks.Fit)
        return;
    const int orientation = chunks.Exif.isEmpty() ? 1 : Jpeg::ExifDataOrientation(chunks.Exif);
    const qint64 start = ThreadMilliseconds();
    Png::TDecoded decoded = Png::Decode(file, shrinkTo, {MaxReaderSide, MaxReaderPixels},
                                        ReadGivenUp(start, file.size(), cancelled));
    if (decoded.Outcome == Png::TOutcome::Interlaced) {
        LoadWithQtReader(fileName, "png", shrinkTo, picture);
        return;
    }
    if (decoded.Image.isNull())
        return;
    if (orientation != 1)
        decoded.Image = Jpeg::Oriented(decoded.Image, orientation);
    if (decoded.Image.isNull())
        return;
    picture.Image = decoded.Image;
    picture.FullSize = Jpeg::SwapsSides(orientation) ? decoded.FullSize.transposed() : decoded.FullSize;
    picture.Depth = decoded.Depth;
}

// No WebP file of a photo comes near this; a larger one is refused unread.
constexpr qint64 MaxWebpFileBytes = 256LL * 1024 * 1024;

// WebP through libwebp, decoded straight at the size a `shrinkTo` box asks for (twice the box,
// as Qt's readers shrink), with the limits and the time budget of Qt's readers and the
// orientation of its Exif chunk. An animation is left to Qt's plugin, which lays its first
// frame on the canvas as the animation shows it.
void LoadWebp(const QString& fileName, int shrinkTo, TPicture& picture,
              const std::function<bool()>& cancelled)
{
    QFile file;
    if (!OpenFileForRead(file, fileName))
        return;
    const qint64 start = ThreadMilliseconds();
    if (!file.isSequential() && file.size() > MaxWebpFileBytes)
        return;
    QByteArray data = ReadAtMost(file, MaxWebpFileBytes + 1);
    if (data.size() > MaxWebpFileBytes)
        return;
    const Webp::THeader header = Webp::ReadHeader(data);
    if (!AcceptableSize(header.Size) || header.Size.isEmpty())
        return;
    if (header.Animated) {
        data.clear();  // the plugin reads the file again
        LoadWithQtReader(fileName, "webp", shrinkTo, picture);
        // The plugin lays every animation on a canvas with alpha; the file says whether any
        // frame has any.
        if (!picture.Image.isNull())
            picture.Depth = header.Alpha ? 32 : 24;
        return;
    }
    const int orientation = ChunkOrientation(fileName, "webp");
    const QSize box(2 * shrinkTo, 2 * shrinkTo);
    QSize size = header.Size;
    if (shrinkTo > 0 && (size.width() > box.width() || size.height() > box.height()))
        size = size.scaled(box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    QImage image = Webp::Decode(data, size, ReadGivenUp(start, data.size(), cancelled));
    if (orientation != 1)
        image = Jpeg::Oriented(image, orientation);
    if (image.isNull())
        return;
    picture.Image = image;
    picture.FullSize = Jpeg::SwapsSides(orientation) ? header.Size.transposed() : header.Size;
    picture.Depth = header.Alpha ? 32 : 24;
}

// The Qt plugin that reads a file of type `ext`, or empty.
QByteArray QtReaderFormat(const QString& ext)
{
    if (ext == QLatin1String("png"))
        return "png";
    if (ext == QLatin1String("gif"))
        return "gif";
    if (ext == QLatin1String("tif") || ext == QLatin1String("tiff"))
        return "tiff";
    return {};
}

} // namespace

TPicture LoadPictureFile(const QString& fileName, int shrinkTo,
                         const std::function<bool()>& cancelled)
{
    TPicture picture;
    try {
        const QString ext = FileSuffixLower(fileName);
        if (IsJpegType(ext)) {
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
        } else if (ext == QLatin1String("png") && shrinkTo > 0) {
            LoadPng(fileName, shrinkTo, picture, cancelled);
        } else if (ext == QLatin1String("webp")) {
            LoadWebp(fileName, shrinkTo, picture, cancelled);
        } else if (const QByteArray format = QtReaderFormat(ext); !format.isEmpty()) {
            LoadWithQtReader(fileName, format, shrinkTo, picture);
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
        if (IsJpegType(ext)) {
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
    const bool jpeg = IsJpegType(ext);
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
