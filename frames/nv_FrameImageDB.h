#pragma once
// The picture cache: an index file and a data file of JPEG thumbnails keyed by full path,
// and the run that gives the rows of a file list their thumbnails.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "platform/LockedFile.h"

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
    // Closes the data file and lets go of the cache; does not save the index (the owner
    // does so first when Dirty).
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

    // Replaces Entries with the index file's contents, with this object's changes that are
    // not saved yet laid over them (another program may have saved meanwhile), and checks the
    // blocks against the data file. Damaged lines, and records and free blocks that lie
    // outside the data file or overlap one another, are dropped and reported once by an
    // EConvertError after the rest is read; the index is marked Dirty so the next SaveIndex
    // writes it clean. An index file that exists but cannot be read gives no entries and is
    // never replaced by a save.
    void LoadIndex();
    // Reads the index again (as LoadIndex) when the file on disk is not the one last read or
    // written by this object: another program saved it, even within the same second.
    void ReloadIndexIfChanged();
    // Replaces the index file atomically (a crash never leaves a truncated index) with
    // Entries, after taking in what another program saved meanwhile; Dirty := false. False,
    // Dirty still set, when the file cannot be written, the data file stays busy, or the
    // index file exists but cannot be read. A damaged index met on the way is saved clean
    // and then reported by an EConvertError. Without `flush` the new file is renamed over
    // the old one without waiting for the disk: a killed program still leaves either index
    // whole, and a thumbnail run saves that way as it goes, since its blocks in the data file
    // are not flushed either.
    bool SaveIndex(bool flush = true);
    // Opens the data file, creating it empty, or for reading only when it cannot be written;
    // false when it cannot be opened (or is not a file). It is not held: each read holds it
    // shared with other readers and each store holds it alone, for that call only, so several
    // programs use one cache.
    bool OpenData();
    void CloseData();
    bool DataOpen() const;
    // Tests hand in any device (a QBuffer) as the data file; nobody else shares it.
    void AttachData(std::unique_ptr<QIODevice> device);

    bool FindPicture(const QString& fileName, TPicInfo** info);
    // The stored thumbnail, or a null image. Throws EReadError for a damaged block, also for
    // one that decodes only with a warning (its record is then dropped, so the picture is
    // made anew next time).
    QImage LoadPicture(const QString& fileName, bool closeAfter);
    // The JPEG bytes LoadPicture decodes: empty when the data file cannot be opened or is
    // busy with another program's store (asked again next time), there is no record or no
    // block, or the block is empty. Throws EReadError for a damaged block (whose record is
    // then dropped, so the picture is made anew next time).
    QByteArray ReadPictureBytes(const QString& fileName, bool closeAfter);
    // A null image for bytes that do not decode, and for bytes that decode only with a
    // warning, which the encoder never gives: then `damaged`, when given, is set.
    static QImage DecodeThumbnail(const QByteArray& jpeg, bool* damaged = nullptr);
    // Stores nothing when the cache cannot be written or stays busy; the caller keeps its
    // thumbnail all the same.
    void StorePicture(const QString& fileName, const TFR_FileInfo& item, const QImage& thumbnail);
    // The byte-level store StorePicture ends in: `jpeg` is the encoded thumbnail.
    void StoreBytes(const QString& key, const QString& description, const QByteArray& jpeg);
    void RemovePicture(const QString& fileName, bool closeAfter);
    // Drops the records of pictures that are gone from `folder` (a full path): keys whose
    // folder is exactly `folder`, whose name is not among `listed` (the folder's fresh
    // listing), and whose file the file system reports as gone. A name a filter merely left
    // out is still there and keeps its record; so does one that cannot be looked at. Their
    // blocks become free blocks as with RemovePicture. Nothing happens while the cache is
    // busy or cannot be written. Throws EReadError for a damaged block met on the way (its
    // record is dropped all the same).
    void DropVanishedPictures(const QString& folder, const QStringList& listed);

    enum class TTidyResult {
        Busy,       // another cache object has the cache open, or it cannot be written
        Clean,      // nothing worth doing
        Reclaimed,  // unreferenced parts were listed as free blocks or cut off the end
        Compacted   // the data file and the index were rewritten without unused bytes
    };
    // Only while no other cache object, in this program or another, has the cache open:
    // lists the parts of the data file no index line refers to (blocks of a program that
    // ended before it saved its index) as free blocks, cutting off such a part at the end,
    // and runs Compact when free and unreferenced bytes then make up more than half of the
    // data file. Cheap when neither file changed since the last call.
    TTidyResult TidyDataFile();
    // Rewrites the data file with only the blocks the index refers to, and the index with
    // their new offsets. Both new files are written whole and synced, then a marker file
    // says so, then both are renamed over the old ones; whoever finds the marker completes
    // the renames before reading, so a crash at any point leaves an index that matches its
    // data file. False when another cache object has the cache open, it cannot be written,
    // or a file operation failed (the old files then stay).
    bool Compact();
    // Tests only: called with each step of Compact in turn, 1, 2, ..., so that a child
    // process can end itself there.
    static void (*CompactionStepHook)(int step);

    // Gives every row of `files` its thumbnail; see the unit's implementation.
    void BuildThumbnails(TListBox* files, QProgressBar* progress, QWidget* stopControl,
                         QLabel* status, bool invalidateEach, qint32 maxFileSize);

    // The key of a file name: its path folded as the file system compares names.
    static QString KeyOf(const QString& fileName);
    static bool IsFreeBlockLine(const QString& item);
    // Index of `key` in Entries, or -1.
    int IndexOf(const QString& key) const;

private:
    class THold;
    enum class THoldResult { Held, Busy, NoFile };
    THoldResult BeginHold(TFileHold kind, int waitMs, bool create = true);
    // The thumbnail run's cache step: the JPEG bytes of `fileName` when its record's
    // description is `description`, with `*current` saying whether it is (false also when
    // the data file cannot be held). One hold serves the look-up and the read, so the index
    // file is looked at once for both.
    QByteArray ReadCurrentPictureBytes(const QString& fileName, const QString& description,
                                       bool* current);
    // The stored thumbnail in `jpeg`, read for `fileName`; drops the record and throws
    // EReadError when the bytes decode only with a warning.
    QImage DecodeStored(const QString& fileName, const QByteArray& jpeg);
    // Reads `size` bytes of the data file at `position`; false when fewer are there.
    bool ReadData(qint64 position, char* buffer, qint64 size);
    // The data file's size, asked anew.
    qint64 DataSize();
    bool OpenDataFile(bool create);
    void EndHold();
    // Reads the index again when the file changed on disk since this object last read or
    // wrote it (or the data file was replaced).
    void SyncIndex();
    void LoadIndexFile(bool reportBlocks);
    // Whether a store may write: the data file is writable, and the index that will list the
    // block can be read and saved.
    bool CanStore() const;
    // Writes Entries as the index file (without the free blocks, which keeps them for this
    // object); the caller holds the data file alone.
    bool WriteIndexFile(bool withFreeBlocks = true, bool flush = true);
    // The cache's other files beside the index and the data file.
    QString PartFileName(const char* extension) const;
    // Every cache object holds the users file shared while it has the cache open (from the
    // first read of an existing cache or open of the data file to its end), so that one
    // that finds it alone knows nobody else refers to blocks it has not written down yet.
    // Completes an interrupted compaction first. False when the cache is being compacted by
    // another program, or an interrupted compaction cannot be completed.
    bool HoldUsers(int waitMs);
    // Holds the users file alone when nobody else holds it; only tried under the data file
    // held alone, so that two objects never try at once and the shared hold given up for
    // the try is taken back unhindered.
    bool TakeUsersAlone();
    void ShareUsers();
    // Renames the new files of a compaction that wrote its marker over the old ones, or
    // removes them when it did not get that far; false when that cannot be done.
    bool CompleteCompaction();
    // Compact, under the data file and the users file held alone.
    bool CompactHeld();
    void AddEntry(QString key, std::unique_ptr<TPicInfo> info);
    void RemoveAt(int index);
    // Remembers the key's record as the index file has it, before the first change to it.
    void NoteChange(const QString& key);
    void LayPendingOver(std::vector<TPicEntry>& entries);
    // Drops records and free blocks outside the data file or overlapping one another.
    int DropBadBlocks(std::vector<TPicEntry>& entries);
    // The length word of the block at `offset`, checked against the data file's size.
    qint32 CheckedLengthWord(const QString& key, qint32 offset);
    [[noreturn]] void ThrowDamaged(qint64 position) const;
    // Drops the record of `fileName`, whose block holds no sound picture, and throws
    // EReadError for it.
    [[noreturn]] void DropDamagedRecord(const QString& fileName);
    // The first free block, in list order, that holds `size` bytes: its index in Entries,
    // or -1. Lines that are no block of this file are dropped on the way.
    int FirstFitFreeBlock(qint64 size);
    // Whether no other program knows the free block: it was made here from a block appended
    // here, or taken for this object by ReserveFreeBlocks.
    bool OwnFreeBlock(const QString& line) const;
    // Writes the index without its free blocks, so that they are this object's alone.
    bool ReserveFreeBlocks();
    qint32 ReadLengthWord(qint32 offset);
    // False when the device refused the write.
    bool WriteBlock(qint32 offset, const QByteArray& jpeg);

    // What this object changed since the index file was last read or written: the record
    // each changed key had in that file, and the free blocks it made. A reload after another
    // program's save lays these changes over the new contents, where that is safe.
    struct TPendingRecord
    {
        bool HadBase = false;
        qint32 BaseOffset = -1;
        QString BaseDescription;
        bool Fresh = false;  // the key's block was appended since: no one else knows of it
    };
    struct TPendingFree
    {
        QString Line;
        QString Owner;       // the key whose block in the index file this was
        bool Fresh = false;  // a block appended since
    };
    std::map<QString, TPendingRecord> FPending;
    std::vector<TPendingFree> FPendingFree;

    TFileStamp FIndexStamp;  // the index file as last read or written (none: did not exist)
    bool FIndexUnreadable = false;
    bool FDataReplaced = false;
    bool FBlocksUnchecked = false;  // read while there was no data file to check against
    // The length words found by the last check, by block offset, so that reading the index
    // again (another program saved it) reads only the blocks that are new to it.
    std::vector<std::pair<qint32, qint32>> FKnownLengths;
    TFileStamp FKnownLengthsFile;
    std::unique_ptr<QIODevice> FData;
    int FDataFd = -1;
    // The data file's size when last asked (-1: not asked since it was opened or written).
    // Reads that fit in it need not ask again; one that finds the file shorter asks anew.
    qint64 FDataSize = -1;
    // Under the current hold the index file was found to be the one last read or written;
    // nobody else writes it while we hold the data file, so it is not looked at again.
    bool FIndexChecked = false;
    // The index file FMatchedIndex was found current under a hold that began with the data
    // file open being the one under its name: while it stays current, that is the file it
    // describes.
    bool FIndexMatchesData = false;
    TFileStamp FMatchedIndex;
    bool FDataWritable = false;
    int FHoldDepth = 0;
    bool FHoldExclusive = false;
    QString FBaseName;  // the base name without extension
    int FUsersFd = -1;
    bool FUsersHeld = false;
    bool FUsersUnavailable = false;  // the users file can be neither opened nor created
    bool FUsersMissing = false;      // the last load found the cache being compacted
    // No marker of a compaction was there when last looked, and the users file has been held
    // shared since.
    bool FNoCompactionPending = false;
    TFileStamp FTidiedIndex;         // both files as the last TidyDataFile left them
    TFileStamp FTidiedData;
};

// Releases the rows of a list box with their entries and thumbnails.
void FreeFileItems(TListBox* files);

// A picture row for the thumbnail run: its lower-cased extension (with the dot) occurs in
// the fixed picture list and in PictureMasks, or is one of ExtraPictureMasks.
bool IsPictureFile(const QString& fileName);
