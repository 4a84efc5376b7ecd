#pragma once
// The Exif block of a JPEG: its TIFF directories, and the small picture a camera stores in it
// beside the photo, which stands in for the photo where a thumbnail is all that is wanted.

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include <optional>
#include <vector>

namespace Exif {

// One entry of a TIFF image directory. `ValueAt` is where its four-byte value field lies in
// the block; a value longer than four bytes lies where that field points.
struct TEntry
{
    quint16 Tag = 0;
    quint16 Type = 0;
    quint32 Count = 0;
    qsizetype ValueAt = 0;
};

// The first entry of `entries` with `tag`; nullptr without one.
const TEntry* Find(const std::vector<TEntry>& entries, quint16 tag);

// The TIFF data of an Exif block, `size` bytes at `data`, which it does not own. Every offset
// and count read from it is checked against the block before it is followed.
class TTiff
{
public:
    TTiff(const uchar* data, qsizetype size);
    // A byte order mark and the magic number: anything else is no TIFF data.
    bool IsValid() const { return FValid; }
    // Where the first directory lies; 0 for data that is not valid.
    quint32 FirstDirectory() const;
    // The entries of the directory at `offset`, and in `next` where the directory after it
    // lies (0: none, or its pointer is cut off). False, with no entries, for a directory that
    // does not lie whole in the block or lies inside the header.
    bool ReadDirectory(quint32 offset, std::vector<TEntry>& entries, quint32* next = nullptr) const;
    // The first value of a SHORT or LONG entry; none for another type and a count of 0.
    std::optional<quint32> Number(const TEntry& entry) const;
    // An ASCII entry's text up to its first zero byte; empty for another type and for bytes
    // that do not lie in the block.
    QByteArray Text(const TEntry& entry) const;

private:
    quint32 U16(qsizetype at) const;
    quint32 U32(qsizetype at) const;

    const uchar* FData;
    qsizetype FSize;
    bool FLittle = false;
    bool FValid = false;
};

// What became of a look for the embedded thumbnail, the reason it was passed over included.
enum class TThumbnailOutcome {
    Used,
    NoHeader,       // no photo header in the bytes given: not a JPEG, or more bytes needed
    NoThumbnail,    // no Exif block, no second directory, or no JPEG thumbnail in it
    OutsideBlock,   // its bytes do not lie inside the Exif block
    NotClean,       // it does not decode, or the decoder warned
    OtherShape,     // its aspect ratio is not the photo's
    TooSmall,       // its longer side is below the box
    EditedAfter,    // the photo was changed after the thumbnail was made
};

struct TThumbnail
{
    TThumbnailOutcome Outcome = TThumbnailOutcome::NoHeader;
    QImage Image;   // turned for display as the photo is; null unless Used
    QSize FullSize; // the photo's own size as displayed, whenever its header was read
};

// The first thumbnail of the Exif block of the JPEG whose first bytes are `head`, for a
// thumbnail that fits a `box` x `box` square. It is used only when it decodes without a
// warning, has the photo's aspect ratio within a pixel, reaches the box with its longer side,
// and nothing says the photo was edited after it was made; the outcome says which of these
// failed. `head` must reach the photo's frame header.
TThumbnail ReadThumbnail(const QByteArray& head, int box);

// The same for a file, of which only the first bytes are read, as far as the frame header.
TThumbnail ReadThumbnailFile(const QString& fileName, int box);

} // namespace Exif
