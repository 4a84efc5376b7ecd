// The picture cache's image side: thumbnails in and out of JPEG, and the picture-file test.
// The byte-level file code is in nv_FrameImageDB_Files.cpp, its tidying and compaction in
// nv_FrameImageDB_Compact.cpp.
#include "frames/nv_FrameImageDB.h"

#include "controls/ListBox.h"
#include "platform/Jpeg.h"
#include "platform/Paths.h"
#include "tools/nv_FrameVars.h"

#include <QImage>

QImage TPicDBObj::DecodeThumbnail(const QByteArray& jpeg, bool* damaged)
{
    if (damaged)
        *damaged = false;
    if (jpeg.isEmpty())
        return {};
    QImage image = Jpeg::Decode(jpeg);  // full size; a null image for bytes that do not decode
    // A warning means flipped or missing bytes inside the block: the picture would show
    // grey or garbled parts for good, since its stamp still matches.
    if (!image.isNull() && !Jpeg::LastError().isEmpty()) {
        if (damaged)
            *damaged = true;
        return {};
    }
    return image;
}

QImage TPicDBObj::LoadPicture(const QString& fileName, bool closeAfter)
{
    return DecodeStored(fileName, ReadPictureBytes(fileName, closeAfter));
}

QImage TPicDBObj::DecodeStored(const QString& fileName, const QByteArray& jpeg)
{
    bool damaged = false;
    QImage image = DecodeThumbnail(jpeg, &damaged);
    if (damaged)
        DropDamagedRecord(fileName);
    return image;
}

void TPicDBObj::StorePicture(const QString& fileName, const TFR_FileInfo& item,
                             const QImage& thumbnail)
{
    if (!OpenData() || !FDataWritable)
        return;  // nothing to store into; spare the encoder
    // Every block gets the whole JPEG, however thin the thumbnail: an empty block would make
    // the picture anew, and add another block, on every run.
    const QByteArray jpeg = Jpeg::Encode(thumbnail, 90);
    StoreBytes(KeyOf(fileName), item.DateText + QLatin1Char(' ') + item.TimeText, jpeg);
}

void FreeFileItems(TListBox* files)
{
    if (files)
        files->Items()->Clear();
}

bool IsPictureFile(const QString& fileName)
{
    static const QString fixedTypes = QStringLiteral("*.ico;*.jpg;*.jpeg;*.bmp;*.wmf");
    const QString suffix = FileSuffixLower(fileName);
    // A name ending in a bare dot has no type at all; "." alone would match every entry.
    if (suffix.isEmpty())
        return false;
    const QString ext = QLatin1Char('.') + suffix;
    if (fixedTypes.contains(ext) && PictureMasks.contains(ext))
        return true;
    // The further types are matched mask by mask, unlike the fixed list: ".pn" is no ".png".
    for (QStringView mask : QStringView(ExtraPictureMasks).split(QLatin1Char(';'))) {
        mask = mask.trimmed();
        if (mask.startsWith(QLatin1Char('*')) && mask.sliced(1).compare(ext, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}
