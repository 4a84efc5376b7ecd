#include "platform/Png.h"

#include <QFile>

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <vector>

#include <unistd.h>

namespace Png {
namespace {

// The depth a header tells, in the terms the preview names: a palette by its size, grey by
// its shades (2 and 4 bits read as 16 shades, 16 bits as its own "16k"), 8-bit colour as 24
// and everything with alpha, a transparent colour (but 8 bits of grey and less, which keep
// their shades) or 16 bits a channel as 32.
int HeaderDepth(int colourType, int bitDepth, int paletteSize, bool transparentColour)
{
    switch (colourType) {
    case PNG_COLOR_TYPE_GRAY:
        if (bitDepth == 1)
            return 1;
        if (bitDepth < 8)
            return 4;
        if (bitDepth == 16)
            return transparentColour ? 32 : 16;
        return 8;
    case PNG_COLOR_TYPE_PALETTE:
        if (bitDepth == 1 || paletteSize <= 2)
            return 1;
        return paletteSize <= 16 ? 4 : 8;
    case PNG_COLOR_TYPE_RGB:
        return bitDepth == 8 && !transparentColour ? 24 : 32;
    default:
        return 32;
    }
}

// What the read callback and the row loop share. It lives in Decode's frame, not in the one
// that calls setjmp: what that frame changes after setjmp would be undefined after a longjmp.
struct TState
{
    int Fd = -1;
    qint64 Offset = 0;
    const std::function<bool()>* GiveUp = nullptr;
    std::vector<unsigned char> Buffer;
    size_t BufferPos = 0;
    size_t BufferEnd = 0;
    std::vector<unsigned char> Row;
    std::vector<quint32> Columns;  // opaque pictures: each sample column's sum over a block's rows
    std::vector<quint64> Sums;     // each block's sums, channel by channel
    int ShrinkTo = 0;
    TLimits Limits;
    TDecoded Result;
    png_structp Png = nullptr;
    png_infop Info = nullptr;
    bool ReadingEnd = false;  // past the last row: the chunks after the picture data
};

// The checksum of an IEND chunk, which has no data: the same in every file.
constexpr unsigned char IendCrc[4] = {0xAE, 0x42, 0x60, 0x82};

bool GivenUp(const TState& s)
{
    return *s.GiveUp && (*s.GiveUp)();
}

// Only plain values live in the frames libpng's longjmp leaves.
[[noreturn]] void Fail(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void IgnoreWarning(png_structp, png_const_charp) {}

// libpng asks for a few bytes at a time (each chunk's header and checksum apart): the file is
// read in large pieces, and the time is looked at once a piece.
void ReadFromFile(png_structp png, png_bytep data, size_t length)
{
    auto* s = static_cast<TState*>(png_get_io_ptr(png));
    while (length > 0) {
        if (s->BufferPos == s->BufferEnd) {
            if (GivenUp(*s))
                png_error(png, "out of time");
            ssize_t n;
            do {
                n = ::pread(s->Fd, s->Buffer.data(), s->Buffer.size(), s->Offset);
            } while (n < 0 && errno == EINTR);
            // Some writers leave out the last chunk's checksum; it can only have one value,
            // and other readers show such files, so it is supplied. A file cut anywhere
            // else is refused.
            if (n == 0 && s->ReadingEnd && length == 4 && s->BufferPos == s->BufferEnd) {
                std::memcpy(data, IendCrc, 4);
                return;
            }
            if (n <= 0)
                png_error(png, "cut short");
            s->Offset += n;
            s->BufferPos = 0;
            s->BufferEnd = size_t(n);
        }
        const size_t take = std::min(length, s->BufferEnd - s->BufferPos);
        std::memcpy(data, s->Buffer.data() + s->BufferPos, take);
        s->BufferPos += take;
        data += take;
        length -= take;
    }
}

// Adds one row of grey or colour with alpha to the sums of its blocks, `factor` pixels each.
// The colours are summed premultiplied (times alpha, divided once at the end), so that a
// transparent pixel's colour weighs nothing.
template <int Channels>
void AddRowWithAlpha(const unsigned char* row, quint64* sums, int outWidth, int factor)
{
    for (int x = 0; x < outWidth; ++x, sums += Channels) {
        quint32 block[Channels] = {};
        for (int i = 0; i < factor; ++i, row += Channels) {
            const quint32 a = row[Channels - 1];
            for (int c = 0; c < Channels - 1; ++c)
                block[c] += row[c] * a;
            block[Channels - 1] += a;
        }
        for (int c = 0; c < Channels; ++c)
            sums[c] += block[c];
    }
}

// The means of a row of blocks of `count` pixels each, as RGB32 or premultiplied ARGB32.
template <int Channels>
void WriteRow(const quint64* sums, quint64 count, QRgb* out, int outWidth)
{
    const auto mean = [](quint64 sum, quint64 n) { return quint32((sum + n / 2) / n); };
    for (int x = 0; x < outWidth; ++x, sums += Channels) {
        if constexpr (Channels == 1) {
            out[x] = 0xFF000000u | mean(sums[0], count) * 0x010101u;
        } else if constexpr (Channels == 3) {
            out[x] = qRgb(int(mean(sums[0], count)), int(mean(sums[1], count)),
                          int(mean(sums[2], count)));
        } else if constexpr (Channels == 2) {
            const quint32 grey = mean(sums[0], 255 * count);
            out[x] = mean(sums[1], count) << 24 | grey * 0x010101u;
        } else {
            out[x] = mean(sums[3], count) << 24 | mean(sums[0], 255 * count) << 16
                     | mean(sums[1], 255 * count) << 8 | mean(sums[2], 255 * count);
        }
    }
}

// An opaque picture's rows are summed sample by sample down the columns first, a loop the
// compiler makes wide; the columns of each block are added up once per row of blocks.
void AddColumns(const unsigned char* __restrict row, quint32* __restrict columns, size_t count)
{
    // Runs of a fixed length, which the compiler widens at its everyday optimisation too.
    constexpr size_t Run = 16;
    size_t i = 0;
    for (; i + Run <= count; i += Run)
        for (size_t k = 0; k < Run; ++k)
            columns[i + k] += row[i + k];
    for (; i < count; ++i)
        columns[i] += row[i];
}

template <int Channels>
void SumColumns(const quint32* columns, quint64* sums, int outWidth, int factor)
{
    for (int x = 0; x < outWidth; ++x, sums += Channels) {
        quint64 block[Channels] = {};
        for (int i = 0; i < factor; ++i, columns += Channels)
            for (int c = 0; c < Channels; ++c)
                block[c] += columns[c];
        for (int c = 0; c < Channels; ++c)
            sums[c] = block[c];
    }
}

template <int Channels>
void FoldRow(TState& s, int factor, int y)
{
    constexpr bool alpha = Channels == 2 || Channels == 4;
    QImage& image = s.Result.Image;
    const int outY = y / factor;
    if (outY >= image.height())
        return;  // the rows left over below the last whole block
    if constexpr (alpha)
        AddRowWithAlpha<Channels>(s.Row.data(), s.Sums.data(), image.width(), factor);
    else
        AddColumns(s.Row.data(), s.Columns.data(), s.Columns.size());
    if ((y + 1) % factor != 0)
        return;
    if constexpr (!alpha) {
        SumColumns<Channels>(s.Columns.data(), s.Sums.data(), image.width(), factor);
        std::fill(s.Columns.begin(), s.Columns.end(), 0);
    }
    WriteRow<Channels>(s.Sums.data(), quint64(factor) * quint64(factor),
                       reinterpret_cast<QRgb*>(image.scanLine(outY)), image.width());
    std::fill(s.Sums.begin(), s.Sums.end(), 0);
}

// The decode proper. Every exit through libpng's errors lands at the setjmp below; nothing
// this frame holds needs a destructor.
bool ReadRows(TState* s)
{
    png_structp png = s->Png;
    png_infop info = s->Info;
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_read_fn(png, s, ReadFromFile);
    png_set_user_limits(png, png_uint_32(s->Limits.MaxSide), png_uint_32(s->Limits.MaxSide));
    // A thumbnail needs no text, colour profile or other chunk beside the pixels (the Exif
    // chunk is the caller's): they are passed over unread, and nothing is allocated for them.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    // Some writers state a smaller window than their compressed data uses; zlib would refuse
    // the data, other readers show it.
    png_set_option(png, PNG_MAXIMUM_INFLATE_WINDOW, PNG_OPTION_ON);
    png_read_info(png, info);

    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bitDepth = 0;
    int colourType = 0;
    int interlace = 0;
    png_get_IHDR(png, info, &width, &height, &bitDepth, &colourType, &interlace, nullptr, nullptr);
    if (width == 0 || height == 0 || width > png_uint_32(s->Limits.MaxSide)
        || height > png_uint_32(s->Limits.MaxSide)
        || qint64(width) * qint64(height) > s->Limits.MaxPixels)
        return false;
    if (interlace != PNG_INTERLACE_NONE) {
        s->Result.Outcome = TOutcome::Interlaced;
        return true;
    }
    png_colorp palette = nullptr;
    int paletteSize = 0;
    if (colourType == PNG_COLOR_TYPE_PALETTE
        && png_get_PLTE(png, info, &palette, &paletteSize) != PNG_INFO_PLTE)
        return false;
    const bool transparentColour = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    s->Result.Depth = HeaderDepth(colourType, bitDepth, paletteSize, transparentColour);
    s->Result.FullSize = QSize(int(width), int(height));

    // Every kind comes as 8-bit grey or colour, with or without alpha.
    if (colourType == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (colourType == PNG_COLOR_TYPE_GRAY && bitDepth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    if (transparentColour)
        png_set_tRNS_to_alpha(png);
    if (bitDepth == 16)
        png_set_scale_16(png);
    png_read_update_info(png, info);
    const int channels = png_get_channels(png, info);
    if (channels < 1 || channels > 4 || png_get_rowbytes(png, info) != size_t(width) * channels)
        return false;

    const QSize full = s->Result.FullSize;
    int factor = 1;
    if (s->ShrinkTo > 0) {
        const QSize fit = full.scaled(2 * s->ShrinkTo, 2 * s->ShrinkTo, Qt::KeepAspectRatio);
        factor = std::min(full.width() / std::max(fit.width(), 1),
                          full.height() / std::max(fit.height(), 1));
        factor = std::max(factor, 1);
    }
    const bool alpha = channels == 2 || channels == 4;
    s->Result.Image = QImage(full.width() / factor, full.height() / factor,
                             alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    if (s->Result.Image.isNull())
        return false;
    s->Row.resize(size_t(width) * channels);
    s->Sums.assign(size_t(s->Result.Image.width()) * channels, 0);
    if (!alpha)
        s->Columns.assign(size_t(s->Result.Image.width()) * factor * channels, 0);

    const int rows = int(height);
    for (int y = 0; y < rows; ++y) {
        if (GivenUp(*s))
            return false;
        png_read_row(png, s->Row.data(), nullptr);
        switch (channels) {
        case 1: FoldRow<1>(*s, factor, y); break;
        case 2: FoldRow<2>(*s, factor, y); break;
        case 3: FoldRow<3>(*s, factor, y); break;
        default: FoldRow<4>(*s, factor, y); break;
        }
    }
    // The end of the picture data and its checksums: a file cut inside them, or damaged
    // there, is refused as one cut anywhere else.
    s->ReadingEnd = true;
    png_read_end(png, nullptr);
    s->Result.Outcome = TOutcome::Decoded;
    return true;
}

} // namespace

TDecoded Decode(QFile& file, int shrinkTo, const TLimits& limits,
                const std::function<bool()>& giveUp)
{
    TState s;
    s.Fd = file.handle();
    if (s.Fd < 0)
        return {};
    s.GiveUp = &giveUp;
    s.ShrinkTo = shrinkTo;
    s.Limits = limits;
    constexpr size_t ReadPiece = 64 * 1024;
    s.Buffer.resize(ReadPiece);
    s.Png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, Fail, IgnoreWarning);
    if (!s.Png)
        return {};
    s.Info = png_create_info_struct(s.Png);
    struct TRelease
    {
        TState& State;
        ~TRelease() { png_destroy_read_struct(&State.Png, State.Info ? &State.Info : nullptr, nullptr); }
    } release{s};
    if (!s.Info || !ReadRows(&s))
        return {};
    if (s.Result.Outcome == TOutcome::Interlaced)
        return {TOutcome::Interlaced, QImage(), s.Result.FullSize, 0};
    return std::move(s.Result);
}

} // namespace Png
