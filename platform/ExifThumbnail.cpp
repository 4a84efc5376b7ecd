#include "platform/ExifThumbnail.h"

#include <QFile>
#include <QtEndian>

#include "platform/Jpeg.h"
#include "platform/Paths.h"

#include <algorithm>
#include <array>

namespace Exif {

namespace {

constexpr quint16 TypeAscii = 2;
constexpr quint16 TypeShort = 3;
constexpr quint16 TypeLong = 4;
constexpr qsizetype HeaderBytes = 8;
constexpr qsizetype EntryBytes = 12;

constexpr quint16 TagProcessingSoftware = 0x000B;
constexpr quint16 TagCompression = 0x0103;
constexpr quint16 TagSoftware = 0x0131;
constexpr quint16 TagDateTime = 0x0132;
constexpr quint16 TagThumbnailOffset = 0x0201;
constexpr quint16 TagThumbnailLength = 0x0202;
constexpr quint16 TagExifDirectory = 0x8769;
constexpr quint16 TagDateTimeOriginal = 0x9003;
constexpr quint32 CompressionJpeg = 6;

// Programs that change a photo and may keep the camera's thumbnail as it was, as they name
// themselves in the Software tag (compared without regard to case). Camera and phone
// firmware write their own version there, which none of these matches.
constexpr std::array EditingPrograms = {
    "photoshop", "lightroom", "gimp",     "paint.net", "paintshop", "affinity",
    "pixelmator", "capture one", "darktable", "rawtherapee", "digikam", "acdsee",
    "picasa",    "photoscape", "snapseed", "luminar",  "krita",    "imagemagick",
    "graphicsmagick", "xnview", "irfanview", "shotwell", "gthumb",  "editor",
};

// The number the entry with `tag` holds; false without a SHORT or LONG entry of that tag.
bool NumberOf(const TTiff& tiff, const std::vector<TEntry>& entries, quint16 tag, quint32& value)
{
    const TEntry* entry = Find(entries, tag);
    const std::optional<quint32> number = entry ? tiff.Number(*entry) : std::nullopt;
    value = number.value_or(0);
    return number.has_value();
}

bool NamesEditingProgram(const QByteArray& software)
{
    const QByteArray lower = software.toLower();
    return std::any_of(EditingPrograms.begin(), EditingPrograms.end(),
                       [&lower](const char* name) { return lower.contains(name); });
}

// "YYYY:MM:DD HH:MM:SS" with digits where digits belong; cameras without a clock write
// blanks or zeros, which say nothing.
bool IsDateTime(const QByteArray& text)
{
    static constexpr char Pattern[] = "dddd:dd:dd dd:dd:dd";
    if (text.size() != qsizetype(sizeof(Pattern) - 1))
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (Pattern[i] == 'd' ? !digit : text[i] != Pattern[i])
            return false;
    }
    return text.left(4) != "0000";
}

// Signs that the photo was changed after its thumbnail was made: an editing program named in
// the first directory, or a time of last change later than the time the photo was taken.
bool EditedAfterThumbnail(const TTiff& tiff, const std::vector<TEntry>& first)
{
    for (const quint16 tag : {TagSoftware, TagProcessingSoftware}) {
        if (const TEntry* e = Find(first, tag); e && NamesEditingProgram(tiff.Text(*e)))
            return true;
    }
    const TEntry* changed = Find(first, TagDateTime);
    quint32 exifAt = 0;
    std::vector<TEntry> exif;
    if (!changed || !NumberOf(tiff, first, TagExifDirectory, exifAt)
        || !tiff.ReadDirectory(exifAt, exif))
        return false;
    const TEntry* taken = Find(exif, TagDateTimeOriginal);
    if (!taken)
        return false;
    const QByteArray changedText = tiff.Text(*changed);
    const QByteArray takenText = tiff.Text(*taken);
    // The fixed layout orders like the time it stands for.
    return IsDateTime(changedText) && IsDateTime(takenText) && changedText > takenText;
}

} // namespace

const TEntry* Find(const std::vector<TEntry>& entries, quint16 tag)
{
    const auto it = std::find_if(entries.begin(), entries.end(),
                                 [tag](const TEntry& e) { return e.Tag == tag; });
    return it == entries.end() ? nullptr : &*it;
}

TTiff::TTiff(const uchar* data, qsizetype size) : FData(data), FSize(data ? size : 0)
{
    if (FSize < HeaderBytes)
        return;
    if (FData[0] == 'I' && FData[1] == 'I')
        FLittle = true;
    else if (FData[0] == 'M' && FData[1] == 'M')
        FLittle = false;
    else
        return;
    FValid = U16(2) == 42;
}

quint32 TTiff::U16(qsizetype at) const
{
    return FLittle ? qFromLittleEndian<quint16>(FData + at) : qFromBigEndian<quint16>(FData + at);
}

quint32 TTiff::U32(qsizetype at) const
{
    return FLittle ? qFromLittleEndian<quint32>(FData + at) : qFromBigEndian<quint32>(FData + at);
}

quint32 TTiff::FirstDirectory() const
{
    return FValid ? U32(4) : 0;
}

bool TTiff::ReadDirectory(quint32 offset, std::vector<TEntry>& entries, quint32* next) const
{
    entries.clear();
    if (next)
        *next = 0;
    const qsizetype at = offset;
    // A directory never lies inside the header; an offset there is damage, or a loop back.
    if (!FValid || at < HeaderBytes || at > FSize - 2)
        return false;
    const qsizetype count = U16(at);
    const qsizetype end = at + 2 + count * EntryBytes;
    if (end > FSize)
        return false;  // a directory cut short, or a count that is no count
    entries.reserve(size_t(count));
    for (qsizetype i = 0; i < count; ++i) {
        const qsizetype e = at + 2 + i * EntryBytes;
        entries.push_back({quint16(U16(e)), quint16(U16(e + 2)), U32(e + 4), e + 8});
    }
    if (next && end + 4 <= FSize)
        *next = U32(end);
    return true;
}

std::optional<quint32> TTiff::Number(const TEntry& entry) const
{
    if (entry.Count < 1)
        return std::nullopt;
    // The value sits in the entry itself for either type.
    if (entry.Type == TypeShort)
        return U16(entry.ValueAt);
    if (entry.Type == TypeLong)
        return U32(entry.ValueAt);
    return std::nullopt;
}

QByteArray TTiff::Text(const TEntry& entry) const
{
    if (entry.Type != TypeAscii || entry.Count < 1)
        return {};
    const qsizetype count = entry.Count;
    const qsizetype at = count <= 4 ? entry.ValueAt : qsizetype(U32(entry.ValueAt));
    if (at > FSize || count > FSize - at)
        return {};
    const auto* begin = reinterpret_cast<const char*>(FData + at);
    return QByteArray(begin, qsizetype(std::find(begin, begin + count, '\0') - begin));
}

TThumbnail ReadThumbnail(const QByteArray& head, int box)
{
    TThumbnail result;
    // The photo's size as stored and as shown; the header reader gives the latter.
    const QSize shown = Jpeg::ReadSize(head);
    if (!shown.isValid())
        return result;
    result.FullSize = shown;
    result.Outcome = TThumbnailOutcome::NoThumbnail;
    const int orientation = Jpeg::ReadOrientation(head);
    const QSize stored = Jpeg::SwapsSides(orientation) ? shown.transposed() : shown;

    qsizetype blockAt = 0, blockBytes = 0;
    if (!Jpeg::FindExifBlock(head, blockAt, blockBytes))
        return result;
    const TTiff tiff(reinterpret_cast<const uchar*>(head.constData()) + blockAt, blockBytes);
    std::vector<TEntry> first, second;
    quint32 secondAt = 0;
    if (!tiff.ReadDirectory(tiff.FirstDirectory(), first, &secondAt) || secondAt == 0
        || !tiff.ReadDirectory(secondAt, second))
        return result;
    quint32 offset = 0, length = 0, compression = CompressionJpeg;
    // Without a compression tag the offset and length tags alone say it is a JPEG.
    if (!NumberOf(tiff, second, TagThumbnailOffset, offset)
        || !NumberOf(tiff, second, TagThumbnailLength, length) || length == 0
        || (Find(second, TagCompression) && !NumberOf(tiff, second, TagCompression, compression))
        || compression != CompressionJpeg)
        return result;
    // The thumbnail's bytes end with the block, and so inside its segment.
    if (qsizetype(offset) > blockBytes || qsizetype(length) > blockBytes - qsizetype(offset)) {
        result.Outcome = TThumbnailOutcome::OutsideBlock;
        return result;
    }
    const QByteArray bytes = head.mid(blockAt + qsizetype(offset), qsizetype(length));

    // The cheap checks on its header first: most thumbnails passed over are never decoded.
    const QSize size = Jpeg::ReadSize(bytes);
    // A thumbnail with an orientation of its own would be turned twice.
    if (!size.isValid() || Jpeg::ReadOrientation(bytes) != 1) {
        result.Outcome = TThumbnailOutcome::NotClean;
        return result;
    }
    // Its shorter side against what the photo's shape makes of its longer one, within a
    // pixel: 160 x 120 is 4 : 3, and a 16 : 9 photo's thumbnail padded with bars to 160 x 120
    // is not. Compared multiplied out, in units of 1 / the photo's side.
    const bool wide = size.width() >= size.height();
    const qint64 off = qAbs(qint64(size.height()) * stored.width()
                            - qint64(size.width()) * stored.height());
    if (off > (wide ? stored.width() : stored.height())) {
        result.Outcome = TThumbnailOutcome::OtherShape;
        return result;
    }
    if (std::max(size.width(), size.height()) < box) {
        result.Outcome = TThumbnailOutcome::TooSmall;
        return result;
    }
    if (EditedAfterThumbnail(tiff, first)) {
        result.Outcome = TThumbnailOutcome::EditedAfter;
        return result;
    }
    // Shrunk on load as the photo would be, where the thumbnail is a large one.
    const QImage image = Jpeg::Decode(bytes, 2 * std::max(box, 1));
    if (image.isNull() || !Jpeg::LastError().isEmpty()) {
        result.Outcome = TThumbnailOutcome::NotClean;
        return result;
    }
    result.Image = Jpeg::Oriented(image, orientation);
    result.Outcome = result.Image.isNull() ? TThumbnailOutcome::NotClean
                                           : TThumbnailOutcome::Used;
    return result;
}

TThumbnail ReadThumbnailFile(const QString& fileName, int box)
{
    QFile file;
    if (!OpenFileForRead(file, fileName))
        return {};
    // The Exif block, at most 64 KB, comes first in a camera's file and the frame header
    // soon after; a long colour profile or other blocks before it push it further, so a
    // head that stops short of the header is read once more, further.
    for (const qint64 headBytes : {qint64(128) * 1024, qint64(1024) * 1024}) {
        if (!file.seek(0))
            return {};
        const QByteArray head = ReadAtMost(file, headBytes);
        TThumbnail thumbnail = ReadThumbnail(head, box);
        if (thumbnail.Outcome != TThumbnailOutcome::NoHeader || head.size() < headBytes)
            return thumbnail;
    }
    return {};
}

} // namespace Exif
