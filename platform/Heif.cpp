#include "platform/Heif.h"

#include <QFile>
#include <QtEndian>

#include <libheif/heif.h>

#include "platform/BlockShrink.h"
#include "platform/Paths.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace {

// What we agree to decode whatever a file claims: the limits of the other readers.
constexpr int MaxSide = 16384;
constexpr qint64 MaxPixels = 100LL * 1000 * 1000;
// No photo comes near this; a larger file is refused unread.
constexpr qint64 MaxFileBytes = 256LL * 1024 * 1024;
// A file names its thumbnails; a real one has one or two. More are not looked at.
constexpr int MaxThumbnails = 8;
// libheif's reading of a file's structure takes time growing with the square of its items
// (about a second for 1,500 on a quiet machine), before anything can stop it. Grids of real
// pictures hold a few hundred tiles at most.
constexpr qint64 MaxItems = 1024;
// A picture's coded data is read about once; a file whose pieces name the same bytes over and
// over (a grid of thousands of tiles with one tile's data) is stopped once it has read more.
constexpr qint64 ReadSlackBytes = 64 * 1024;
// Time one file may take, as the user waits for it. The decoder cannot be stopped inside a
// picture, but every piece of coded data is read through us: a file of many tiles stops at
// the first piece read after the budget, and a single picture is bounded by the pixel limits
// above. A large photo of many tiles (48 megapixels, some megabytes) takes longer than a
// second on a busy machine for good reason; a file made to keep the decoder busy is small
// for what it claims, or claims a picture as large as any reader may take.
constexpr std::chrono::milliseconds BaseBudget(1000);
constexpr std::chrono::milliseconds BudgetPerMegabyte(500);
constexpr std::chrono::milliseconds BudgetPerMegapixel(50);

bool Acceptable(int width, int height)
{
    return width > 0 && height > 0 && width <= MaxSide && height <= MaxSide
           && qint64(width) * height <= MaxPixels;
}

// The file's bytes as libheif reads them: from memory we hold, and only until the budget is
// spent. libheif takes a failed read for a broken promise and ends the program, so a read past
// the end or the budget succeeds with zeros, which no decoder makes a picture of, and the
// picture is then refused whatever came of it.
struct TSource
{
    const QByteArray* Data = nullptr;
    qint64 Position = 0;
    std::chrono::steady_clock::time_point Deadline;
    qint64 BytesRead = 0;
    bool Spoiled = false;  // zeros were handed out

    bool Expired() const
    {
        return BytesRead > 2 * Data->size() + ReadSlackBytes
               || std::chrono::steady_clock::now() > Deadline;
    }
};

// The boxes between `begin` and `end` of `data`, each as its type and the range of its
// content; false when one of them reaches beyond `end`.
template <typename TVisit>
bool ForEachBox(const QByteArray& data, qint64 begin, qint64 end, TVisit visit)
{
    const auto* bytes = reinterpret_cast<const uchar*>(data.constData());
    qint64 pos = begin;
    while (pos + 8 <= end) {
        qint64 size = qFromBigEndian<quint32>(bytes + pos);
        qint64 header = 8;
        if (size == 1) {
            if (pos + 16 > end)
                return false;
            const quint64 large = qFromBigEndian<quint64>(bytes + pos + 8);
            if (large > quint64(end - pos))
                return false;
            size = qint64(large);
            header = 16;
        } else if (size == 0) {
            size = end - pos;
        }
        if (size < header || size > end - pos)
            return false;
        visit(QByteArrayView(data).sliced(pos + 4, 4), pos + header, pos + size);
        pos += size;
    }
    return true;
}

// Whether the counts of items, item locations, item properties and references the file's
// structure states stay within MaxItems. A file of no readable structure passes: libheif
// refuses it on its own.
bool ItemCountsAcceptable(const QByteArray& data)
{
    const auto* bytes = reinterpret_cast<const uchar*>(data.constData());
    // The count at `pos` of a full box's content, 16 bits wide for version 0 (and for iloc
    // below version 2), 32 bits otherwise.
    const auto count = [&](qint64 begin, qint64 end, qint64 pos, bool wideFromVersion1) -> qint64 {
        if (begin + 4 > end)
            return 0;
        const bool wide = wideFromVersion1 ? bytes[begin] >= 1 : bytes[begin] >= 2;
        if (pos + (wide ? 4 : 2) > end)
            return 0;
        return wide ? qint64(qFromBigEndian<quint32>(bytes + pos))
                    : qint64(qFromBigEndian<quint16>(bytes + pos));
    };
    bool acceptable = true;
    const auto within = [&](qint64 n) {
        if (n > MaxItems)
            acceptable = false;
    };
    ForEachBox(data, 0, data.size(), [&](QByteArrayView type, qint64 begin, qint64 end) {
        if (type != "meta")
            return;
        ForEachBox(data, begin + 4, end, [&](QByteArrayView type, qint64 begin, qint64 end) {
            if (type == "iinf") {
                within(count(begin, end, begin + 4, true));
            } else if (type == "iloc") {
                within(count(begin, end, begin + 6, false));
            } else if (type == "iref") {
                qint64 references = 0;
                const int idBytes = begin < end && bytes[begin] >= 1 ? 4 : 2;
                ForEachBox(data, begin + 4, end, [&](QByteArrayView, qint64 b, qint64 e) {
                    if (b + idBytes + 2 <= e)
                        references += qFromBigEndian<quint16>(bytes + b + idBytes);
                });
                within(references);
            } else if (type == "iprp") {
                ForEachBox(data, begin, end, [&](QByteArrayView type, qint64 b, qint64 e) {
                    if (type == "ipma" && b + 8 <= e)
                        within(qFromBigEndian<quint32>(bytes + b + 4));
                });
            }
        });
    });
    return acceptable;
}

// The turns and mirrors (irot, imir) the file's properties give item `id`, in their order,
// each as its box type and its one byte. libheif applies them but does not tell them.
std::vector<std::pair<QByteArray, int>> Transformations(const QByteArray& data, heif_item_id id)
{
    const auto* bytes = reinterpret_cast<const uchar*>(data.constData());
    std::vector<std::pair<QByteArray, int>> properties;  // ipco's, numbered from 1
    std::vector<int> indices;                            // the item's, from ipma
    ForEachBox(data, 0, data.size(), [&](QByteArrayView type, qint64 begin, qint64 end) {
        if (type != "meta")
            return;
        ForEachBox(data, begin + 4, end, [&](QByteArrayView type, qint64 begin, qint64 end) {
            if (type != "iprp")
                return;
            ForEachBox(data, begin, end, [&](QByteArrayView type, qint64 begin, qint64 end) {
                if (type == "ipco") {
                    ForEachBox(data, begin, end, [&](QByteArrayView type, qint64 b, qint64 e) {
                        properties.emplace_back(type.toByteArray(), b < e ? bytes[b] : -1);
                    });
                } else if (type == "ipma" && begin + 8 <= end) {
                    const int version = bytes[begin];
                    const bool wideIndex = bytes[begin + 3] & 1;
                    const qint64 entries = qFromBigEndian<quint32>(bytes + begin + 4);
                    qint64 pos = begin + 8;
                    for (qint64 i = 0; i < entries && pos < end; ++i) {
                        const int idBytes = version < 1 ? 2 : 4;
                        if (pos + idBytes + 1 > end)
                            return;
                        const quint32 item = idBytes == 2 ? qFromBigEndian<quint16>(bytes + pos)
                                                          : qFromBigEndian<quint32>(bytes + pos);
                        const int count = bytes[pos + idBytes];
                        pos += idBytes + 1;
                        for (int k = 0; k < count && pos + (wideIndex ? 2 : 1) <= end; ++k) {
                            const int index = wideIndex
                                                  ? qFromBigEndian<quint16>(bytes + pos) & 0x7FFF
                                                  : bytes[pos] & 0x7F;
                            pos += wideIndex ? 2 : 1;
                            if (item == id)
                                indices.push_back(index);
                        }
                    }
                }
            });
        });
    });
    std::vector<std::pair<QByteArray, int>> turns;
    for (const int index : indices)
        if (index >= 1 && index <= int(properties.size())) {
            const auto& property = properties[size_t(index - 1)];
            if (property.first == "irot" || property.first == "imir")
                turns.push_back(property);
        }
    return turns;
}

int64_t SourcePosition(void* user)
{
    return static_cast<TSource*>(user)->Position;
}

int SourceRead(void* data, size_t size, void* user)
{
    // libheif asks for nothing at all into an empty buffer, which may have no address.
    if (size == 0)
        return 0;
    auto* source = static_cast<TSource*>(user);
    const qint64 left = std::max<qint64>(source->Data->size() - source->Position, 0);
    if (source->Spoiled || size > size_t(left) || source->Expired()) {
        source->Spoiled = true;
        std::memset(data, 0, size);
    } else {
        std::memcpy(data, source->Data->constData() + source->Position, size);
    }
    source->Position += qint64(std::min<size_t>(size, size_t(left)));
    source->BytesRead += qint64(size);
    return 0;
}

int SourceSeek(int64_t position, void* user)
{
    auto* source = static_cast<TSource*>(user);
    if (position < 0 || position > source->Data->size())
        return 1;
    source->Position = position;
    return 0;
}

heif_reader_grow_status SourceWait(int64_t size, void* user)
{
    const qint64 available = static_cast<TSource*>(user)->Data->size();
    return size <= available ? heif_reader_grow_status_size_reached
                             : heif_reader_grow_status_size_beyond_eof;
}

const heif_reader SourceReader = {1, SourcePosition, SourceRead, SourceSeek, SourceWait};

struct TContextFree
{
    void operator()(heif_context* context) const { heif_context_free(context); }
};
struct THandleRelease
{
    void operator()(const heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct TImageRelease
{
    void operator()(const heif_image* image) const { heif_image_release(image); }
};
struct TOptionsFree
{
    void operator()(heif_decoding_options* options) const { heif_decoding_options_free(options); }
};
using THandle = std::unique_ptr<heif_image_handle, THandleRelease>;

// Whether the item's size, as stored and as displayed, is within the limits.
bool HandleAcceptable(const heif_image_handle* handle)
{
    return Acceptable(heif_image_handle_get_width(handle), heif_image_handle_get_height(handle))
           && Acceptable(heif_image_handle_get_ispe_width(handle),
                         heif_image_handle_get_ispe_height(handle));
}

// The item decoded, turned and mirrored as the file says, as a QImage of its own, shrunk by
// blocks for `shrinkTo` (see ShrunkByBlocks) straight from libheif's buffer; null when it does
// not decode or comes out in another size than the item claims.
QImage DecodeItem(const heif_image_handle* handle, const TSource& source, int shrinkTo)
{
    if (!HandleAcceptable(handle) || source.Spoiled || source.Expired())
        return {};
    const int width = heif_image_handle_get_width(handle);
    const int height = heif_image_handle_get_height(handle);
    const bool alpha = heif_image_handle_has_alpha_channel(handle);
    const std::unique_ptr<heif_decoding_options, TOptionsFree> options(
        heif_decoding_options_alloc());
    if (!options)
        return {};
    options->convert_hdr_to_8bit = 1;
    heif_image* decoded = nullptr;
    const heif_error error = heif_decode_image(
        handle, &decoded, heif_colorspace_RGB,
        alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, options.get());
    const std::unique_ptr<heif_image, TImageRelease> image(decoded);
    if (error.code != heif_error_Ok || !image || source.Spoiled)
        return {};
    if (heif_image_get_width(image.get(), heif_channel_interleaved) != width
        || heif_image_get_height(image.get(), heif_channel_interleaved) != height
        || heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved) != 8)
        return {};
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved,
                                                         &stride);
    const int pixelBytes = alpha ? 4 : 3;
    if (!plane || stride < width * pixelBytes)
        return {};
    const QImage::Format format = !alpha ? QImage::Format_RGB888
                                  : heif_image_handle_is_premultiplied_alpha(handle)
                                      ? QImage::Format_RGBA8888_Premultiplied
                                      : QImage::Format_RGBA8888;
    // Every conversion copies: the image outlives libheif's. A picture without alpha is
    // shrunk from libheif's buffer as it is, so that only the small copy is made; one with
    // alpha is averaged premultiplied, and kept as it is where it is not shrunk.
    const QImage plain(plane, width, height, stride, format);
    if (!alpha)
        return ShrunkByBlocks(plain, shrinkTo).convertToFormat(QImage::Format_RGB32);
    if (BlockFactor(plain.size(), shrinkTo) < 2)
        return plain.convertToFormat(QImage::Format_ARGB32);
    return ShrunkByBlocks(plain.convertToFormat(QImage::Format_ARGB32_Premultiplied), shrinkTo)
        .convertToFormat(QImage::Format_ARGB32);
}

// The thumbnails of `primary` worth decoding for `box`, smallest first: those of the
// primary's shape, turned and mirrored as the primary is, whose longer side reaches `box`.
std::vector<THandle> Thumbnails(const QByteArray& data, heif_context* context,
                                const heif_image_handle* primary, int box)
{
    std::vector<THandle> found;
    const int count = std::min(heif_image_handle_get_number_of_thumbnails(primary), MaxThumbnails);
    if (count <= 0)
        return found;
    std::vector<heif_item_id> ids(size_t(count), 0);
    const int listed = heif_image_handle_get_list_of_thumbnail_IDs(primary, ids.data(), count);
    const qint64 pw = heif_image_handle_get_width(primary);
    const qint64 ph = heif_image_handle_get_height(primary);
    heif_item_id primaryId = 0;
    if (heif_context_get_primary_image_ID(context, &primaryId).code != heif_error_Ok)
        return found;
    const auto primaryTurns = Transformations(data, primaryId);
    for (int i = 0; i < std::min(listed, count); ++i) {
        // A thumbnail that is not turned as the picture is would show it turned otherwise.
        if (Transformations(data, ids[size_t(i)]) != primaryTurns)
            continue;
        heif_image_handle* thumb = nullptr;
        if (heif_image_handle_get_thumbnail(primary, ids[size_t(i)], &thumb).code != heif_error_Ok
            || !thumb)
            continue;
        THandle handle(thumb);
        const qint64 tw = heif_image_handle_get_width(thumb);
        const qint64 th = heif_image_handle_get_height(thumb);
        // The same shape: the one side computed from the other is off by at most a pixel.
        const bool sameShape = std::abs(tw * ph - th * pw) <= std::max(pw, ph);
        if (HandleAcceptable(thumb) && std::max(tw, th) >= box && sameShape)
            found.push_back(std::move(handle));
    }
    std::sort(found.begin(), found.end(), [](const THandle& a, const THandle& b) {
        return qint64(heif_image_handle_get_width(a.get())) * heif_image_handle_get_height(a.get())
               < qint64(heif_image_handle_get_width(b.get()))
                     * heif_image_handle_get_height(b.get());
    });
    return found;
}

// The rest of the way to the box, smoothly: after the blocks, a small image.
QImage Shrunk(const QImage& image, int shrinkTo)
{
    if (shrinkTo <= 0 || image.isNull())
        return image;
    const QSize box(2 * shrinkTo, 2 * shrinkTo);
    if (image.width() <= box.width() && image.height() <= box.height())
        return image;
    return image.scaled(image.size().scaled(box, Qt::KeepAspectRatio), Qt::IgnoreAspectRatio,
                        Qt::SmoothTransformation);
}

TPicture Decode(const QByteArray& data, int shrinkTo, int thumbnailBox)
{
    TPicture picture;
    if (!ItemCountsAcceptable(data))
        return picture;
    TSource source;
    source.Data = &data;
    source.Deadline = std::chrono::steady_clock::now() + BaseBudget
                      + BudgetPerMegabyte * data.size() / (1024 * 1024);
    const std::unique_ptr<heif_context, TContextFree> context(heif_context_alloc());
    if (!context)
        return picture;
    // Tiles are decoded on this thread: the thumbnail run already keeps the other cores busy.
    heif_context_set_max_decoding_threads(context.get(), 0);
    // libheif checks every item against its limit, tiles and thumbnails included (a file with
    // one beyond it is refused whole); our own checks below see only what we decode.
    heif_context_set_maximum_image_size_limit(context.get(), MaxSide + 1);
    if (heif_context_read_from_reader(context.get(), &SourceReader, &source, nullptr).code
        != heif_error_Ok)
        return picture;
    heif_image_handle* primaryHandle = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &primaryHandle).code != heif_error_Ok
        || !primaryHandle)
        return picture;
    const THandle primary(primaryHandle);
    if (!HandleAcceptable(primary.get()))
        return picture;
    const QSize full(heif_image_handle_get_width(primary.get()),
                     heif_image_handle_get_height(primary.get()));
    source.Deadline += BudgetPerMegapixel * (qint64(full.width()) * full.height()) / 1000000;
    const bool alpha = heif_image_handle_has_alpha_channel(primary.get());

    QImage image;
    if (thumbnailBox > 0)
        for (const THandle& thumb : Thumbnails(data, context.get(), primary.get(), thumbnailBox)) {
            image = DecodeItem(thumb.get(), source, shrinkTo);
            if (!image.isNull())
                break;
        }
    if (image.isNull()) {
        // A thumbnail that read past the end spoils nothing of the picture; a spent budget does.
        source.Spoiled = source.Expired();
        image = DecodeItem(primary.get(), source, shrinkTo);
    }
    if (image.isNull())
        return picture;
    picture.Image = Shrunk(image, shrinkTo);
    if (picture.Image.isNull())
        return picture;
    picture.FullSize = full;
    picture.Depth = alpha ? 32 : 24;
    return picture;
}

} // namespace

TPicture DecodeHeifPicture(const QByteArray& data, int shrinkTo, int thumbnailBox)
{
    try {
        return Decode(data, shrinkTo, thumbnailBox);
    } catch (...) {
        // libheif is C++ inside; nothing of it may leave as an exception.
        return {};
    }
}

TPicture LoadHeifPicture(const QString& fileName, int shrinkTo, int thumbnailBox)
{
    QFile file;
    if (!OpenFileForRead(file, fileName))
        return {};
    if (!file.isSequential() && file.size() > MaxFileBytes)
        return {};
    const QByteArray data = ReadAtMost(file, MaxFileBytes + 1);
    if (data.size() > MaxFileBytes)
        return {};
    return DecodeHeifPicture(data, shrinkTo, thumbnailBox);
}
