#pragma once
// What the file box tests share: the rows read by the names of the files they show, one row
// drawn alone, and the settings of a test's panel.

#include <QColor>
#include <QDateTime>
#include <QImage>
#include <QLocale>
#include <QPainter>
#include <QRect>
#include <QString>
#include <QStringList>

#include <cmath>

#include "frames/FRAMEFileBox.h"
#include "tests/helpers/TestDir.h"
#include "tools/nv_FrameTools.h"

// Every row's file name, in list order.
inline QStringList Names(const TFrame_FileBox& box)
{
    QStringList names;
    for (int i = 0; i < box.Files()->Count(); ++i)
        names << box.FileInfoAt(i)->Name;
    return names;
}

// The selected rows' file names, in list order.
inline QStringList SelectedNames(const TFrame_FileBox& box)
{
    QStringList names;
    for (int i = 0; i < box.Files()->Count(); ++i)
        if (box.Files()->Selected(i))
            names << box.FileInfoAt(i)->Name;
    return names;
}

// The row showing `name`, or -1.
inline int RowOf(const TFrame_FileBox& box, const QString& name)
{
    return int(Names(box).indexOf(name));
}

// Row `index` drawn into `rect` as the list draws it, on black so that what the row leaves
// unpainted shows; on a device of pixel ratio `ratio`.
inline QImage DrawRow(TFrame_FileBox& box, int index, const QRect& rect, bool selected,
                      qreal ratio = 1.0)
{
    QImage image(int(std::ceil(rect.width() * ratio)), int(std::ceil(rect.height() * ratio)),
                 QImage::Format_RGB32);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::black);
    QPainter painter(&image);
    painter.translate(-rect.topLeft());
    painter.setFont(box.Files()->font());
    painter.setBrush(selected ? QColor(0, 0, 160) : QColor(Qt::white));
    painter.setPen(selected ? QColor(Qt::white) : QColor(Qt::black));
    box.lbFilesDrawItem(index, rect, selected, painter);
    return image;
}

// A time on a day of March 2020, for files of known age.
inline QDateTime At(int day, int hour = 12)
{
    return QDateTime(QDate(2020, 3, day), QTime(hour, 0, 0));
}

// A temporary folder that holds the settings file and the picture cache for as long as it
// lives, with dates and sizes written as in Germany.
struct TPanelSettings : TestDir
{
    TPanelSettings()
    {
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        SettingsDir = Path();
        SettingsFileName = Path() + QStringLiteral("test.INI");
    }
};
