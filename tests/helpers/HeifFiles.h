#pragma once
// The small HEIF and AVIF files of tests/data/heif, and hostile files made from them.
// Every picture there is four quadrants (red, green / blue, white); see MakeHeifFixtures.cpp.

#include <QByteArray>
#include <QFile>
#include <QSize>
#include <QtEndian>

#include "tests/helpers/TestDir.h"

inline QByteArray HeifFile(const QString& name)
{
    QFile f(OwnTestData() + QStringLiteral("heif/") + name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// `file` with every size box (ispe) that says `from` saying `to`.
inline QByteArray WithClaimedSize(QByteArray file, QSize from, QSize to)
{
    for (qsizetype at = file.indexOf("ispe"); at >= 0; at = file.indexOf("ispe", at + 4)) {
        uchar* size = reinterpret_cast<uchar*>(file.data()) + at + 8;
        if (at + 16 <= file.size() && qFromBigEndian<quint32>(size) == quint32(from.width())
            && qFromBigEndian<quint32>(size + 4) == quint32(from.height())) {
            qToBigEndian<quint32>(quint32(to.width()), size);
            qToBigEndian<quint32>(quint32(to.height()), size + 4);
        }
    }
    return file;
}

// `file` with the content of its `n`th box of `type` (0 the first) zeroed: a decoder
// configuration that configures nothing.
inline QByteArray WithBoxZeroed(QByteArray file, const char* type, int n)
{
    qsizetype at = file.indexOf(type);
    for (int i = 0; i < n && at >= 0; ++i)
        at = file.indexOf(type, at + 4);
    if (at < 4)
        return {};
    const quint32 size = qFromBigEndian<quint32>(file.constData() + at - 4);
    for (qsizetype i = at + 4; i < at - 4 + qsizetype(size) && i < file.size(); ++i)
        file[i] = 0;
    return file;
}

namespace HeifDetail {

inline QByteArray Box(const char* type, const QByteArray& content)
{
    QByteArray out(4, '\0');
    qToBigEndian<quint32>(quint32(8 + content.size()), out.data());
    return out + QByteArray(type, 4) + content;
}
inline QByteArray FullBox(const char* type, int version, quint32 flags, const QByteArray& content)
{
    QByteArray head(4, '\0');
    qToBigEndian<quint32>((quint32(version) << 24) | flags, head.data());
    return Box(type, head + content);
}
inline QByteArray U16(quint32 v)
{
    QByteArray out(2, '\0');
    qToBigEndian<quint16>(quint16(v), out.data());
    return out;
}
inline QByteArray U32(quint32 v)
{
    QByteArray out(4, '\0');
    qToBigEndian<quint32>(v, out.data());
    return out;
}
// The content of the first box of `type` in `file`, with its header.
inline QByteArray FirstBox(const QByteArray& file, const char* type)
{
    const qsizetype at = file.indexOf(type);
    if (at < 4)
        return {};
    return file.mid(at - 4, qFromBigEndian<quint32>(file.constData() + at - 4));
}

} // namespace HeifDetail

// A picture of `columns` x `rows` tiles of tile.heic (64 x 64 each). With `shareData` every
// tile names the same coded bytes, as a forged file does to be small; otherwise each has its
// own copy, as in a real file.
inline QByteArray HeifGrid(int columns, int rows, bool shareData)
{
    using namespace HeifDetail;
    const QByteArray tile = HeifFile(QStringLiteral("tile.heic"));
    const QByteArray config = FirstBox(tile, "hvcC");
    const QByteArray coded = FirstBox(tile, "mdat").mid(8);
    const int count = columns * rows;
    const quint32 gridId = 1;
    QByteArray infos;
    infos += FullBox("infe", 2, 0, U16(gridId) + U16(0) + "grid" + QByteArray(1, '\0'));
    QByteArray tiles;
    for (int i = 0; i < count; ++i) {
        infos += FullBox("infe", 2, 1, U16(2 + i) + U16(0) + "hvc1" + QByteArray(1, '\0'));
        tiles += U32(2 + i);
    }
    // Version 0, 32-bit sizes, rows and columns less one, the picture's size.
    const QByteArray grid = QByteArray(1, '\0') + QByteArray(1, '\1')
                            + QByteArray(1, char(rows - 1)) + QByteArray(1, char(columns - 1))
                            + U32(64 * columns) + U32(64 * rows);
    const QByteArray ispe = FullBox("ispe", 0, 0, U32(64) + U32(64));
    const QByteArray gridIspe = FullBox("ispe", 0, 0, U32(64 * columns) + U32(64 * rows));
    QByteArray associations = U32(gridId) + QByteArray(1, '\1') + QByteArray(1, '\3');
    for (int i = 0; i < count; ++i)
        associations += U32(2 + i) + QByteArray(1, '\2') + QByteArray(1, char(0x81))
                        + QByteArray(1, '\2');
    const QByteArray rest =
        FullBox("iinf", 1, 0, U32(count + 1) + infos)
        + FullBox("iref", 1, 0, Box("dimg", U32(gridId) + U16(count) + tiles))
        + Box("iprp", Box("ipco", config + ispe + gridIspe)
                          + FullBox("ipma", 1, 0, U32(count + 1) + associations))
        + Box("idat", grid);
    const QByteArray head = Box("ftyp", QByteArray("heic\0\0\0\0mif1heic", 16))
                            + FullBox("hdlr", 0, 0, QByteArray(4, '\0') + "pict"
                                                        + QByteArray(13, '\0'));
    // The locations come before the data, so their size is known before the offsets are.
    const qsizetype ilocSize = 8 + 4 + 2 + 2 + qsizetype(count + 1) * 16;
    const auto build = [&](quint32 dataStart) {
        QByteArray entries = U16(gridId) + U16(1) + U16(0) + U16(1) + U32(0) + U32(grid.size());
        for (int i = 0; i < count; ++i)
            entries += U16(2 + i) + U16(0) + U16(0) + U16(1)
                       + U32(dataStart + (shareData ? 0 : quint32(i * coded.size())))
                       + U32(coded.size());
        return FullBox("iloc", 1, 0, QByteArray("\x44\x00", 2) + U16(count + 1) + entries);
    };
    const QByteArray pitm = FullBox("pitm", 0, 0, U16(gridId));
    const qsizetype metaSize = 12 + (head.size() - 24) + pitm.size() + ilocSize + rest.size();
    const quint32 dataStart = quint32(24 + metaSize + 8);
    const QByteArray meta = FullBox("meta", 0, 0, head.mid(24) + pitm + build(dataStart) + rest);
    return head.left(24) + meta + Box("mdat", shareData ? coded : coded.repeated(count));
}
