#include "platform/Jpeg.h"

#include <QFile>
#include <QTransform>
#include <QtEndian>

#include "platform/ExifThumbnail.h"
#include "platform/Paths.h"

#include <turbojpeg.h>

#include <cstdio>  // jpeglib.h needs FILE and size_t declared first
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <memory>

namespace Jpeg {

namespace {

struct TjHandleDeleter
{
    void operator()(void* handle) const
    {
        if (handle)
            tjDestroy(handle);
    }
};
using TjHandle = std::unique_ptr<void, TjHandleDeleter>;

struct TjBufferDeleter
{
    void operator()(unsigned char* buffer) const
    {
        if (buffer)
            tjFree(buffer);
    }
};
using TjBuffer = std::unique_ptr<unsigned char, TjBufferDeleter>;

thread_local QString tLastError;

void Fail(tjhandle handle, const char* what)
{
    tLastError = QString::fromLatin1(what);
    if (handle)
        tLastError += QStringLiteral(": ") + QString::fromLocal8Bit(tjGetErrorStr2(handle));
}

// A fresh handle for every picture. A handle carries state from one stream to the next: after
// a header it could not read, its reader stays half-way through that stream, and the next
// picture fails on the old one's bytes; and the quantisation and Huffman tables of the last
// stream stay loaded and silently stand in for a later stream that lacks its own. Making one
// costs about a microsecond, under 1 % of decoding even a cached thumbnail.
TjHandle NewDecompressor()
{
    return TjHandle(tjInitDecompress());
}

TjHandle NewCompressor()
{
    return TjHandle(tjInitCompress());
}

// QImage::Format_RGB32 in memory order. The decoder fills the fourth byte with 0xFF only for
// the "A" formats, and RGB32 requires it.
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
constexpr J_COLOR_SPACE DecodeColours = JCS_EXT_BGRA;
constexpr int EncodeFormat = TJPF_BGRX;
#else
constexpr J_COLOR_SPACE DecodeColours = JCS_EXT_ARGB;
constexpr int EncodeFormat = TJPF_XRGB;
#endif

// What the decoder needs to know before it commits memory, read from the markers up to the
// first scan. libjpeg's own header reader refuses some legal subsamplings in the TurboJPEG
// wrapper, and it does not tell whether the picture needs a whole-picture coefficient buffer
// or whether CMYK samples are stored inverted.
struct THeader
{
    int Width = 0;
    int Height = 0;
    int Components = 0;
    bool MultiScan = false;     // progressive, or the first scan does not hold every component
    bool AdobeInverted = false; // an Adobe APP14 marker: CMYK samples are stored inverted
    int Orientation = 1;        // from the first Exif block; 1 without one
    qsizetype ExifAt = 0;       // that block's TIFF data; 0 bytes without one
    qsizetype ExifBytes = 0;
    bool Valid() const { return Width > 0 && Height > 0 && Components > 0; }
};

// The orientation tag (0x0112) of the first image directory of an Exif block's TIFF data,
// `n` bytes from `tiff`; anything damaged or unexpected means "as stored".
int ExifOrientation(const uchar* tiff, qsizetype n)
{
    const Exif::TTiff block(tiff, n);
    std::vector<Exif::TEntry> entries;
    if (!block.ReadDirectory(block.FirstDirectory(), entries))
        return 1;
    const Exif::TEntry* entry = Exif::Find(entries, 0x0112);
    // A SHORT as the standard has it; some writers use a LONG.
    const std::optional<quint32> value = entry ? block.Number(*entry) : std::nullopt;
    return value && *value >= 1 && *value <= 8 ? int(*value) : 1;
}

THeader ScanMarkers(const QByteArray& data)
{
    THeader h;
    const auto* p = reinterpret_cast<const uchar*>(data.constData());
    const qsizetype n = data.size();
    if (n < 4 || p[0] != 0xFF || p[1] != 0xD8)
        return h;
    bool exifSeen = false;
    qsizetype pos = 2;
    while (pos + 4 <= n) {
        if (p[pos] != 0xFF) {
            ++pos;  // tolerate stray bytes between segments, as libjpeg does
            continue;
        }
        const uchar marker = p[pos + 1];
        if (marker == 0xFF) {  // fill byte
            ++pos;
            continue;
        }
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            pos += 2;
            continue;
        }
        if (marker == 0xD9)
            break;
        const int len = qFromBigEndian<quint16>(p + pos + 2);
        if (len < 2 || pos + 2 + len > n)
            break;
        const uchar* seg = p + pos + 4;
        const int segLen = len - 2;
        const bool isSof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8
                           && marker != 0xCC;
        if (isSof && segLen >= 6 && h.Components == 0) {
            h.Height = qFromBigEndian<quint16>(seg + 1);
            h.Width = qFromBigEndian<quint16>(seg + 3);
            h.Components = seg[5];
            const bool progressive = marker == 0xC2 || marker == 0xC6 || marker == 0xCA
                                     || marker == 0xCE;
            h.MultiScan = h.MultiScan || progressive;
        } else if (marker == 0xEE && segLen >= 12 && memcmp(seg, "Adobe", 5) == 0) {
            h.AdobeInverted = true;
        } else if (marker == 0xE1 && !exifSeen && segLen >= 6 && memcmp(seg, "Exif\0\0", 6) == 0) {
            exifSeen = true;
            h.Orientation = ExifOrientation(seg + 6, segLen - 6);
            h.ExifAt = pos + 4 + 6;
            h.ExifBytes = segLen - 6;
        } else if (marker == 0xDA) {
            if (segLen >= 1 && h.Components > 0 && seg[0] < h.Components)
                h.MultiScan = true;
            break;
        }
        pos += 2 + len;
    }
    return h;
}

// Coefficient buffer of a multi-scan picture: 128 bytes per 8x8 block of every component at
// full size, whatever the output scale. Counted as if no component were subsampled.
qint64 MultiScanBytes(const THeader& h)
{
    const qint64 blocks = qint64((h.Width + 7) / 8) * ((h.Height + 7) / 8);
    return blocks * 128 * h.Components;
}

constexpr qint64 MaxCoefficientBytes = 512LL * 1024 * 1024;

struct TFactor
{
    int Num = 1;
    int Denom = 1;
};

// The smallest DCT scale (at most 1:1) that keeps the picture inside the decode limits and,
// with `minSide` > 0, still brings its longer side to `minSide`. False when even the
// smallest scale is too big.
bool ChooseScale(int width, int height, int minSide, TFactor& chosen)
{
    int count = 0;
    const tjscalingfactor* factors = tjGetScalingFactors(&count);
    if (!factors || count <= 0)
        return false;
    bool found = false;
    double chosenValue = 0;
    const int longer = std::max(width, height);
    for (int i = 0; i < count; ++i) {
        const tjscalingfactor f = factors[i];
        const double value = double(f.num) / f.denom;
        if (value > 1.0)
            continue;
        const qint64 w = TJSCALED(width, f);
        const qint64 h = TJSCALED(height, f);
        if (w > MaxDecodedSide || h > MaxDecodedSide || w * h > MaxDecodedPixels)
            continue;
        // A picture that already fits the box is never shrunk: only 1:1 reaches its side.
        if (minSide > 0 && TJSCALED(longer, f) < std::min(minSide, longer))
            continue;
        if (minSide <= 0) {
            // Full size wanted: the largest scale within the limits.
            if (!found || value > chosenValue) {
                chosen = {f.num, f.denom};
                chosenValue = value;
                found = true;
            }
        } else if (!found || value < chosenValue) {
            chosen = {f.num, f.denom};
            chosenValue = value;
            found = true;
        }
    }
    if (!found && minSide > 0)
        return ChooseScale(width, height, 0, chosen);  // the limits win over the wish
    return found;
}

// A byte pattern the decoder does not write: every fourth byte is 0 where the decoder puts
// 0xFF into the fourth byte of each RGB pixel, and a row of CMYK samples equal to the whole
// pattern is as good as impossible. The decoder writes rows top to bottom, so a last row that
// still holds the pattern means the decode stopped early.
uchar UnwrittenByte(int i)
{
    return i % 4 == 3 ? 0 : uchar(i * 73 + 41);
}

void MarkUnwritten(uchar* row, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        row[i] = UnwrittenByte(i);
}

bool StillUnwritten(const uchar* row, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        if (row[i] != UnwrittenByte(i))
            return false;
    return true;
}

// One decode through libjpeg's own interface, which hands the picture over a few rows at a
// time and so can be stopped between them; the TurboJPEG wrapper decodes a picture whole.
// libjpeg reports a fatal error by calling back, and the callback must not return: it jumps
// back into RunDecode. Everything the jump leaves behind lives here, outside RunDecode's
// frame, so nothing in that frame is read after the jump.
struct TDecodeSession
{
    jpeg_decompress_struct Info{};
    jpeg_error_mgr Errors{};
    jpeg_progress_mgr Progress{};
    std::jmp_buf Escape{};
    const TCancelCheck* Cancelled = nullptr;
    bool StopOnWarning = false;
    bool Warned = false;        // a warning came (damaged or missing data)
    bool Stopped = false;       // `Cancelled` answered true
    bool TooManyScans = false;
    char Message[JMSG_LENGTH_MAX] = {};
};

// A progressive picture may hold any number of scans, each one a pass over all its
// coefficients: a few bytes of scan headers would keep a decoder busy for minutes.
constexpr int MaxScans = 500;

TDecodeSession& SessionOf(j_common_ptr info)
{
    return *static_cast<TDecodeSession*>(info->client_data);
}

[[noreturn]] void LeaveDecode(TDecodeSession& session)
{
    std::longjmp(session.Escape, 1);
}

void OnFatalError(j_common_ptr info)
{
    TDecodeSession& session = SessionOf(info);
    (*info->err->format_message)(info, session.Message);
    LeaveDecode(session);
}

void OnMessage(j_common_ptr info, int level)
{
    if (level >= 0)
        return;  // trace output
    TDecodeSession& session = SessionOf(info);
    (*info->err->format_message)(info, session.Message);
    session.Warned = true;
    if (session.StopOnWarning)
        LeaveDecode(session);
}

void OnOutputMessage(j_common_ptr)
{
    // Nothing goes to stderr: the words are kept for LastError.
}

void OnProgress(j_common_ptr info)
{
    TDecodeSession& session = SessionOf(info);
    if (reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > MaxScans) {
        session.TooManyScans = true;
        std::snprintf(session.Message, sizeof session.Message,
                      "Progressive JPEG image has more than %d scans", MaxScans);
        LeaveDecode(session);
    }
    if (session.Cancelled && *session.Cancelled && (*session.Cancelled)()) {
        session.Stopped = true;
        LeaveDecode(session);
    }
}

// Decodes into `rows` rows of `pitch` bytes at `dest`, scaled by `factor`, in `colours`.
// False when the decode stopped early (an error, a stop on a warning, a cancel); true when
// every row was written, perhaps with warnings. libjpeg's callbacks are installed here and
// only here, and no object with a destructor lives in this frame: the jump skips none.
bool RunDecode(TDecodeSession& session, const uchar* bytes, unsigned long size, TFactor factor,
               J_COLOR_SPACE colours, bool fastUpsample, uchar* dest, qsizetype pitch,
               int width, int rows)
{
    jpeg_decompress_struct* info = &session.Info;
    info->err = jpeg_std_error(&session.Errors);
    session.Errors.error_exit = OnFatalError;
    session.Errors.emit_message = OnMessage;
    session.Errors.output_message = OnOutputMessage;
    info->client_data = &session;
    if (setjmp(session.Escape)) {
        jpeg_destroy_decompress(&session.Info);
        return false;
    }
    jpeg_create_decompress(info);  // keeps err and client_data
    session.Progress.progress_monitor = OnProgress;
    info->progress = &session.Progress;
    jpeg_mem_src(info, bytes, size);
    jpeg_read_header(info, TRUE);
    info->out_color_space = colours;
    info->do_fancy_upsampling = fastUpsample ? FALSE : TRUE;
    info->scale_num = unsigned(factor.Num);
    info->scale_denom = unsigned(factor.Denom);
    jpeg_start_decompress(info);
    // The buffer was sized from the header as read before; a stream that reads otherwise
    // now would be written past it.
    if (int(info->output_width) != width || int(info->output_height) != rows) {
        std::snprintf(session.Message, sizeof session.Message, "JPEG size differs from its header");
        LeaveDecode(session);
    }
    // A batch is what libjpeg hands over in one go anyway; the progress hook runs before each.
    constexpr int Batch = 16;
    JSAMPROW batch[Batch];
    while (info->output_scanline < info->output_height) {
        const int first = int(info->output_scanline);
        const int count = std::min(Batch, rows - first);
        for (int i = 0; i < count; ++i)
            batch[i] = dest + (first + i) * pitch;
        jpeg_read_scanlines(info, batch, JDIMENSION(count));
    }
    jpeg_finish_decompress(info);
    jpeg_destroy_decompress(info);
    return true;
}

void CmykToRgb32(const uchar* cmyk, int width, int height, int cmykPitch, QImage& out,
                 bool inverted)
{
    for (int y = 0; y < height; ++y) {
        const uchar* s = cmyk + qsizetype(y) * cmykPitch;
        auto* d = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < width; ++x, s += 4) {
            int c = s[0], m = s[1], ye = s[2], k = s[3];
            if (!inverted) {
                c = 255 - c;
                m = 255 - m;
                ye = 255 - ye;
                k = 255 - k;
            }
            // Here each value is the amount of light left: 255 = no ink.
            d[x] = qRgb(c * k / 255, m * k / 255, ye * k / 255);
        }
    }
}

} // namespace

QString LastError()
{
    return tLastError;
}

QSize ReadSize(const QByteArray& data)
{
    tLastError.clear();
    if (data.isEmpty())
        return {};
    int width = 0, height = 0, subsamp = 0, colorspace = 0;
    const TjHandle owned = NewDecompressor();
    tjhandle handle = owned.get();
    const THeader h = ScanMarkers(data);
    const auto displayed = [&h](int w, int ht) {
        return SwapsSides(h.Orientation) ? QSize(ht, w) : QSize(w, ht);
    };
    if (handle
        && tjDecompressHeader3(handle, reinterpret_cast<const uchar*>(data.constData()),
                               static_cast<unsigned long>(data.size()), &width, &height,
                               &subsamp, &colorspace)
               == 0
        && width > 0 && height > 0)  // a tables-only stream "succeeds" without a size
        return displayed(width, height);
    // The wrapper refuses subsamplings it has no name for; the decoder itself takes them.
    if (h.Valid())
        return displayed(h.Width, h.Height);
    Fail(handle, "no JPEG header");
    return {};
}

int ExifDataOrientation(const QByteArray& tiff)
{
    return ExifOrientation(reinterpret_cast<const uchar*>(tiff.constData()), tiff.size());
}

int ReadOrientation(const QByteArray& data)
{
    return ScanMarkers(data).Orientation;
}

bool FindExifBlock(const QByteArray& data, qsizetype& at, qsizetype& bytes)
{
    const THeader h = ScanMarkers(data);
    at = h.ExifAt;
    bytes = h.ExifBytes;
    return h.ExifAt > 0;
}

QImage Oriented(const QImage& image, int orientation)
{
    if (image.isNull())
        return image;
    // Qt turns by quarter turns without filtering; a turn followed by a mirror gives the two
    // diagonal flips.
    const auto turned = [&image](int degrees) {
        return image.transformed(QTransform().rotate(degrees));
    };
    switch (orientation) {
    case 2:
        return image.mirrored(true, false);
    case 3:
        return image.mirrored(true, true);
    case 4:
        return image.mirrored(false, true);
    case 5:
        return turned(90).mirrored(true, false);
    case 6:
        return turned(90);
    case 7:
        return turned(90).mirrored(false, true);
    case 8:
        return turned(270);
    default:
        return image;
    }
}

QImage Decode(const QByteArray& data, int minSide, QSize* fullSize, const TCancelCheck& cancelled)
{
    tLastError.clear();
    if (fullSize)
        *fullSize = QSize();
    TjHandle owned = NewDecompressor();
    tjhandle handle = owned.get();
    if (!handle) {
        Fail(nullptr, "no JPEG decompressor");
        return {};
    }
    if (data.isEmpty()) {
        Fail(nullptr, "no data");
        return {};
    }
    const auto* bytes = reinterpret_cast<const uchar*>(data.constData());
    const auto size = static_cast<unsigned long>(data.size());

    const THeader markers = ScanMarkers(data);
    int width = 0, height = 0, subsamp = 0, colorspace = 0;
    if (tjDecompressHeader3(handle, bytes, size, &width, &height, &subsamp, &colorspace) != 0) {
        if (!markers.Valid()) {
            Fail(handle, "unreadable JPEG header");
            return {};
        }
        // The failed read may have left the handle inside the header; the decode starts
        // over on a clean one.
        owned = NewDecompressor();
        handle = owned.get();
        if (!handle) {
            Fail(nullptr, "no JPEG decompressor");
            return {};
        }
        width = markers.Width;
        height = markers.Height;
        colorspace = markers.Components == 4 ? TJCS_CMYK
                     : markers.Components == 1 ? TJCS_GRAY
                                               : TJCS_YCbCr;
    }
    if (width <= 0 || height <= 0) {
        Fail(nullptr, "JPEG without size");
        return {};
    }
    const int orientation = markers.Orientation;
    if (fullSize)
        *fullSize = SwapsSides(orientation) ? QSize(height, width) : QSize(width, height);

    // A multi-scan picture holds all its coefficients at full size however small the output
    // is, so its claimed size alone decides whether we can afford it.
    if (markers.Valid() && markers.MultiScan && MultiScanBytes(markers) > MaxCoefficientBytes) {
        Fail(nullptr, "progressive JPEG too large");
        return {};
    }

    TFactor factor;
    if (!ChooseScale(width, height, minSide, factor)) {
        Fail(nullptr, "JPEG too large");
        return {};
    }
    const tjscalingfactor sf{factor.Num, factor.Denom};
    const int scaledW = TJSCALED(width, sf);
    const int scaledH = TJSCALED(height, sf);

    QImage image(scaledW, scaledH, QImage::Format_RGB32);
    if (image.isNull()) {
        Fail(nullptr, "out of memory");
        return {};
    }
    // The faster upsampling only where the picture is shrunk further afterwards.
    const bool fastUpsample = minSide > 0;
    // Huffman coding spends at least two bits on every block. Far less data than the claimed
    // size needs is a forged or cut header; stop at the first sign of missing data instead
    // of painting millions of grey blocks.
    const qint64 lumaBlocks = qint64((width + 7) / 8) * ((height + 7) / 8);
    const bool stopOnWarning = qint64(data.size()) * 8 < lumaBlocks;
    const bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
    std::unique_ptr<uchar[]> cmykBuffer;
    const int cmykPitch = scaledW * 4;
    if (cmyk) {
        cmykBuffer.reset(new (std::nothrow) uchar[size_t(cmykPitch) * scaledH]);
        if (!cmykBuffer) {
            Fail(nullptr, "out of memory");
            return {};
        }
    }
    uchar* const lastRow = cmyk ? cmykBuffer.get() + qsizetype(scaledH - 1) * cmykPitch
                                : image.scanLine(scaledH - 1);
    MarkUnwritten(lastRow, scaledW * 4);
    // The header was read through the wrapper above; the pixels come through a session that
    // can stop between rows.
    owned.reset();
    const auto session = std::make_unique<TDecodeSession>();
    session->Cancelled = &cancelled;
    session->StopOnWarning = stopOnWarning;
    const bool whole = cmyk ? RunDecode(*session, bytes, size, factor, JCS_CMYK, fastUpsample,
                                        cmykBuffer.get(), cmykPitch, scaledW, scaledH)
                            : RunDecode(*session, bytes, size, factor, DecodeColours, fastUpsample,
                                        image.bits(), image.bytesPerLine(), scaledW, scaledH);
    if (session->Stopped) {
        tLastError = QStringLiteral("JPEG decode cancelled");
        return {};
    }
    if (!whole || session->Warned) {
        // A warning (truncated or slightly damaged data) still gives a whole picture, the
        // missing part grey; we keep it, as viewers do. A fatal error gives nothing, and so
        // does a stop on a warning, which leaves the rest of the picture unwritten. A fatal
        // error after a warning, once every row was written, still leaves a whole picture;
        // the rows below an earlier one would keep whatever the memory held before (another
        // picture's pixels), so a picture counts as whole only when its last row was written.
        const bool warning = session->Warned && !session->TooManyScans
                             && !session->StopOnWarning && !StillUnwritten(lastRow, scaledW * 4);
        tLastError = QString::fromLatin1(warning ? "JPEG decoded with warning" : "JPEG decode failed")
                     + QStringLiteral(": ") + QString::fromLocal8Bit(session->Message);
        if (!warning)
            return {};
    }
    if (cmyk)
        CmykToRgb32(cmykBuffer.get(), scaledW, scaledH, cmykPitch, image, markers.AdobeInverted);
    if (orientation != 1) {
        // The decode's own warning, if any, stays the call's last word.
        const QString warning = tLastError;
        image = Oriented(image, orientation);
        if (image.isNull()) {
            Fail(nullptr, "out of memory");
            return {};
        }
        tLastError = warning;
    }
    return image;
}

QImage DecodeFile(const QString& fileName, int minSide, QSize* fullSize,
                  const TCancelCheck& cancelled)
{
    if (fullSize)
        *fullSize = QSize();
    QFile file;
    if (!OpenFileForRead(file, fileName, &tLastError))
        return {};
    // No JPEG we could decode within the limits comes near this size.
    constexpr qint64 MaxFileBytes = 1024LL * 1024 * 1024;
    if (file.size() > MaxFileBytes) {
        tLastError = QStringLiteral("file too large");
        return {};
    }
    const qint64 size = file.size();
    if (size <= 0)
        return Decode(ReadAtMost(file, MaxFileBytes), minSide, fullSize, cancelled);  // no size known
    // One buffer per thread for ordinary files: a fresh block of some megabytes for every
    // picture costs more in page faults than reading it.
    constexpr qint64 ReusedBytes = 32LL * 1024 * 1024;
    thread_local QByteArray reused;
    QByteArray own;
    QByteArray& data = size <= ReusedBytes ? reused : own;
    data.resize(qsizetype(size));
    const qint64 got = file.read(data.data(), size);
    if (got < 0) {
        tLastError = file.errorString();
        return {};
    }
    data.resize(qsizetype(got));  // keeps the capacity
    return Decode(data, minSide, fullSize, cancelled);
}

QByteArray Encode(const QImage& image, int quality)
{
    tLastError.clear();
    if (image.isNull() || image.width() <= 0 || image.height() <= 0)
        return {};
    const TjHandle owned = NewCompressor();
    tjhandle handle = owned.get();
    if (!handle) {
        Fail(nullptr, "no JPEG compressor");
        return {};
    }
    const QImage source = image.format() == QImage::Format_RGB32
                              ? image
                              : image.convertToFormat(QImage::Format_RGB32);
    if (source.isNull()) {
        Fail(nullptr, "out of memory");
        return {};
    }
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    // 4:2:0 chroma and the standard tables are what libjpeg's defaults give a colour picture.
    const int rc = tjCompress2(handle, source.constBits(), source.width(),
                               int(source.bytesPerLine()), source.height(), EncodeFormat, &out,
                               &outSize, TJSAMP_420, std::clamp(quality, 1, 100), 0);
    TjBuffer encoded(out);
    if (rc != 0) {
        Fail(handle, "JPEG encode failed");
        return {};
    }
    return QByteArray(reinterpret_cast<const char*>(encoded.get()), qsizetype(outSize));
}

} // namespace Jpeg
