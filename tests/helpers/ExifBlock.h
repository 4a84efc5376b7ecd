#pragma once
// Exif blocks as cameras write them, built byte by byte: the first directory (orientation,
// software, time of last change), the Exif directory (time taken) and the second directory
// that points at the thumbnail, whose bytes follow. Fields left empty are not written.

#include <QByteArray>

#include <optional>
#include <vector>

struct TExifBlock
{
    bool Little = true;
    int Orientation = 0;             // 0: no orientation tag
    QByteArray Software;             // the ASCII tags: empty ones are left out
    QByteArray DateTime;             // time of last change, "YYYY:MM:DD HH:MM:SS"
    QByteArray DateTimeOriginal;     // time taken, in the Exif directory
    QByteArray Thumbnail;            // JPEG bytes; empty: no second directory
    int Compression = 6;             // of the thumbnail; 0: no compression tag
    // Written in place of the true values, to damage the block.
    std::optional<quint32> ThumbnailOffset;
    std::optional<quint32> ThumbnailLength;
};

namespace ExifBlockDetail {

inline void PutU16(QByteArray& out, bool little, quint32 v)
{
    const char lo = char(v & 0xFF), hi = char((v >> 8) & 0xFF);
    out.append(little ? lo : hi);
    out.append(little ? hi : lo);
}

inline void PutU32(QByteArray& out, bool little, quint32 v)
{
    PutU16(out, little, little ? v & 0xFFFF : v >> 16);
    PutU16(out, little, little ? v >> 16 : v & 0xFFFF);
}

struct TField
{
    quint16 Tag;
    quint16 Type;   // 2 ASCII, 3 SHORT, 4 LONG
    quint32 Number; // SHORT and LONG
    QByteArray Text; // ASCII, without its closing zero
};

// A directory at `at` with its long values right behind it, and a pointer to `next`.
inline QByteArray Directory(bool little, quint32 at, const std::vector<TField>& fields,
                            quint32 next)
{
    QByteArray dir, data;
    const quint32 dataAt = at + 2 + quint32(fields.size()) * 12 + 4;
    PutU16(dir, little, quint32(fields.size()));
    for (const TField& f : fields) {
        PutU16(dir, little, f.Tag);
        PutU16(dir, little, f.Type);
        if (f.Type == 2) {
            const QByteArray text = f.Text + '\0';
            PutU32(dir, little, quint32(text.size()));
            if (text.size() <= 4) {
                dir += text.leftJustified(4, '\0');
            } else {
                PutU32(dir, little, dataAt + quint32(data.size()));
                data += text;
            }
        } else {
            PutU32(dir, little, 1);
            if (f.Type == 3) {
                PutU16(dir, little, f.Number);
                PutU16(dir, little, 0);
            } else {
                PutU32(dir, little, f.Number);
            }
        }
    }
    PutU32(dir, little, next);
    return dir + data;
}

// The bytes a directory of `fields` takes, long values included.
inline quint32 DirectoryBytes(const std::vector<TField>& fields)
{
    return quint32(Directory(true, 0, fields, 0).size());
}

} // namespace ExifBlockDetail

// The TIFF data of the block: header, first directory, Exif directory, second directory,
// thumbnail, in this order.
inline QByteArray ExifTiff(const TExifBlock& b)
{
    using namespace ExifBlockDetail;
    std::vector<TField> first;
    if (b.Orientation)
        first.push_back({0x0112, 3, quint32(b.Orientation), {}});
    if (!b.Software.isEmpty())
        first.push_back({0x0131, 2, 0, b.Software});
    if (!b.DateTime.isEmpty())
        first.push_back({0x0132, 2, 0, b.DateTime});
    std::vector<TField> exif;
    if (!b.DateTimeOriginal.isEmpty())
        exif.push_back({0x9003, 2, 0, b.DateTimeOriginal});
    if (!exif.empty())
        first.push_back({0x8769, 4, 0, {}});  // its offset is filled in below

    const quint32 firstAt = 8;
    const quint32 exifAt = firstAt + DirectoryBytes(first);
    const quint32 secondAt = exifAt + (exif.empty() ? 0 : DirectoryBytes(exif));
    if (!exif.empty())
        first.back().Number = exifAt;
    std::vector<TField> second;
    if (b.Compression)
        second.push_back({0x0103, 3, quint32(b.Compression), {}});
    second.push_back({0x0201, 4, 0, {}});
    second.push_back({0x0202, 4, b.ThumbnailLength.value_or(quint32(b.Thumbnail.size())), {}});
    const quint32 thumbnailAt = secondAt + DirectoryBytes(second);
    second[second.size() - 2].Number = b.ThumbnailOffset.value_or(thumbnailAt);

    QByteArray out = b.Little ? QByteArray("II") : QByteArray("MM");
    PutU16(out, b.Little, 42);
    PutU32(out, b.Little, firstAt);
    out += Directory(b.Little, firstAt, first, b.Thumbnail.isEmpty() ? 0 : secondAt);
    if (!exif.empty())
        out += Directory(b.Little, exifAt, exif, 0);
    if (!b.Thumbnail.isEmpty())
        out += Directory(b.Little, secondAt, second, 0) + b.Thumbnail;
    return out;
}

// `jpeg` with an APP1 segment holding `tiff` as an Exif block right after its start marker.
inline QByteArray WithExifBlock(const QByteArray& jpeg, const QByteArray& tiff)
{
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    QByteArray segment("\xFF\xE1", 2);
    ExifBlockDetail::PutU16(segment, false, quint32(payload.size() + 2));
    return jpeg.left(2) + segment + payload + jpeg.mid(2);
}
