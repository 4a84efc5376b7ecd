#pragma once
// The picture cache: an index file and a data file of JPEG thumbnails keyed by full path,
// and the run that gives the rows of a file list their thumbnails.

#include <QByteArray>
#include <QString>
#include <memory>
#include <vector>

// The file code of this unit builds against QtCore alone; keep widget and image types
// forward-declared here.
class QImage;
class QIODevice;
class TFR_FileInfo;
class QLabel;
class QProgressBar;
class QWidget;
class TListBox;

// The index entry of one picture.
class TPicInfo
{
public:
    QString Description;  // the picture's "dd.mm.yyyy hh:mm:ss" when its thumbnail was stored
    qint32 Offset = -1;   // first JPEG byte of the block (past its length word); -1: no block
};

// One item of the index: a file record (Info set) or a free-block line "@@Free,offset,length".
struct TPicEntry
{
    QString Key;
    std::unique_ptr<TPicInfo> Info;
};

class TPicDBObj
{
public:
    // Touches no file.
    TPicDBObj(const QString& baseName, int thumbSize, bool halftone);
    // Closes the data file; does not save the index (the owner does so first when Dirty).
    ~TPicDBObj();
    TPicDBObj(const TPicDBObj&) = delete;
    TPicDBObj& operator=(const TPicDBObj&) = delete;

    // The index in memory, sorted: free-block lines first, then file keys.
    std::vector<TPicEntry> Entries;
    QString IndexFileName;
    QString DataFileName;
    bool Dirty = false;
    qint32 ThumbSize;
    bool Halftone;
    bool Busy = false;
    bool CancelRequest = false;
    // Set by an owner destroyed while a run of this cache is still on the call stack beneath
    // it: the run then frees the cache when it ends.
    bool Orphaned = false;
    qint64 IndexTime = 0;        // local seconds (TFRDateTime) of the last load
    bool HasIndexTime = false;   // IndexTime is not set when the file did not exist

    // Replaces Entries with the index file's contents. Damaged lines are skipped, reported
    // once by an EConvertError after the rest is read, and the index is marked Dirty so the
    // next SaveIndex writes it clean.
    void LoadIndex();
    // Reads the index again when the file on disk is not the one last read: another program
    // saved it (or this one did). Judged by modification time to the millisecond and size,
    // so a save within the same second as our load is not missed.
    void ReloadIndexIfChanged();
    // Replaces the index file atomically (a crash never leaves a truncated index);
    // Dirty := false. False when the file cannot be written: Dirty stays set, nothing throws.
    bool SaveIndex();
    // The index file's contents for Entries, as SaveIndex writes them.
    QByteArray IndexText() const;
    // Opens or creates the data file, held exclusively; false when that fails (held by
    // another process, say).
    bool OpenData();
    void CloseData();
    bool DataOpen() const;
    // Tests hand in any device (a QBuffer) as the data file.
    void AttachData(std::unique_ptr<QIODevice> device);

    bool FindPicture(const QString& fileName, TPicInfo** info);
    // The stored thumbnail, or a null image. Throws EReadError for a damaged block.
    QImage LoadPicture(const QString& fileName, bool closeAfter);
    // The JPEG bytes LoadPicture decodes: empty when the data file cannot be opened, there
    // is no record or no block, or the block is empty. Throws EReadError for a damaged block
    // (whose record is then dropped, so the picture is made anew next time).
    QByteArray ReadPictureBytes(const QString& fileName, bool closeAfter);
    static QImage DecodeThumbnail(const QByteArray& jpeg);
    void StorePicture(const QString& fileName, const TFR_FileInfo& item, const QImage& thumbnail);
    // The byte-level store StorePicture ends in: `jpeg` is the encoded thumbnail, `appendJpeg`
    // what the append form writes (empty for a thumbnail too thin for it).
    void StoreBytes(const QString& key, const QString& description, const QByteArray& jpeg,
                    const QByteArray& appendJpeg);
    void RemovePicture(const QString& fileName, bool closeAfter);

    // Gives every row of `files` its thumbnail; see the unit's implementation.
    void BuildThumbnails(TListBox* files, QProgressBar* progress, QWidget* stopControl,
                         QLabel* status, bool invalidateEach, qint32 maxFileSize);

    // The key of a file name: its path folded as the file system compares names.
    static QString KeyOf(const QString& fileName);
    static bool IsFreeBlockLine(const QString& item);
    // Index of `key` in Entries, or -1.
    int IndexOf(const QString& key) const;

private:
    void EnsureIndex();
    void AddEntry(QString key, std::unique_ptr<TPicInfo> info);
    void RemoveAt(int index);
    // The length word of the block at `offset`, checked against the data file's size.
    qint32 CheckedLengthWord(const QString& key, qint32 offset);
    [[noreturn]] void ThrowDamaged(qint64 position) const;
    bool ReuseFreeBlock(const QString& key, const QString& description, const QByteArray& jpeg,
                        TPicInfo* record);
    qint32 ReadLengthWord(qint32 offset);
    // False when the device refused the write.
    bool WriteBlock(qint32 offset, const QByteArray& jpeg);

    qint64 FIndexStampMs = -1;  // the index file last read: modification time and size
    qint64 FIndexStampSize = -1;
    std::unique_ptr<QIODevice> FData;
    int FLockFd = -1;
};

// Releases the rows of a list box with their entries and thumbnails.
void FreeFileItems(TListBox* files);

// A picture row for the thumbnail run: its lower-cased extension (with the dot) occurs in
// the fixed picture list and in PictureMasks.
bool IsPictureFile(const QString& fileName);
