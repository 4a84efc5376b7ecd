#pragma once
// Small pictures for tests.

#include <QByteArray>
#include <QImage>
#include <QPainter>

// Four quadrants of plain colour: red, green / blue, white. Shows swapped channels and a
// mirrored or shifted decode.
inline QImage Quadrants(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    QPainter p(&image);
    p.fillRect(0, 0, w / 2, h / 2, Qt::red);
    p.fillRect(w / 2, 0, w - w / 2, h / 2, Qt::green);
    p.fillRect(0, h / 2, w / 2, h - h / 2, Qt::blue);
    p.fillRect(w / 2, h / 2, w - w / 2, h - h / 2, Qt::white);
    return image;
}

// `jpeg` without its segments of type `marker` before the first scan (0xDB quantisation
// tables, 0xC4 Huffman tables): an abbreviated stream that relies on tables given earlier.
inline QByteArray WithoutSegments(const QByteArray& jpeg, uchar marker)
{
    QByteArray out = jpeg.left(2);
    qsizetype pos = 2;
    while (pos + 4 <= jpeg.size() && uchar(jpeg[pos]) == 0xFF && uchar(jpeg[pos + 1]) != 0xDA) {
        const int length = (uchar(jpeg[pos + 2]) << 8) | uchar(jpeg[pos + 3]);
        if (uchar(jpeg[pos + 1]) != marker)
            out += jpeg.mid(pos, 2 + length);
        pos += 2 + length;
    }
    return out + jpeg.mid(pos);
}
