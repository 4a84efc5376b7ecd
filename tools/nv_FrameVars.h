#pragma once
// The file entry record shared by the file list, the picture cache and the helpers.

#include <QImage>
#include <QString>
#include <QtGlobal>

// Local wall-clock time in whole seconds since 1970-01-01 00:00 (local). Cheap to build for
// every row of a huge folder, and its numeric order is its "yyyy.mm.dd hh:mm:ss" text order.
using TFRDateTime = qint64;

// One directory entry. Whoever creates a record owns it; the record owns its Thumbnail.
class TFR_FileInfo
{
public:
    QString Name;      // entry name with extension, no folder
    QString Path;      // folder part of the looked-up path, ending with '/' (or empty)
    QString TimeText;  // "hh:mm:ss" of Modified; part of the picture cache's staleness key
    QString DateText;  // "dd.mm.yyyy" of Modified; empty when the stamp was no valid date
    qint64 Size = 0;   // bytes
    TFRDateTime Modified = 0;  // last-write time, local, whole seconds
    QString Ext;       // up to three characters after the last dot, A-Z lowered
    bool Marked = false;       // parks a row's selection while the rows are rebuilt
    QImage Thumbnail;  // the row's thumbnail; a null image stands for "none"
};

// The picture types that get a thumbnail or a preview.
extern const QString PictureMasks;
// Further picture types beside PictureMasks, as masks such as "*.png;*.gif": each extension
// listed gets a thumbnail and a preview as well. By default the types Qt's plugins and the
// HEIF reader read; empty leaves exactly the types of PictureMasks. Hosts set it on the
// user-interface thread, before or between folder reads.
extern QString ExtraPictureMasks;
