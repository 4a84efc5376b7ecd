// The picture cache's two files at byte level: the index lines, the blocks of the data file
// with their length words, and the free-block bookkeeping. QtCore only.
#include "frames/nv_FrameImageDB.h"
#include "frames/nv_FrameImageDB_Files.h"

#include "platform/Errors.h"
#include "platform/LockedFile.h"
#include "platform/Paths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryFile>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>

using namespace PicCacheFiles;

namespace {

const QLatin1String FreePrefix("@@Free");
constexpr char FieldSeparator = '\x01';

// QString::compare(a, b, Qt::CaseInsensitive), with the ASCII characters that make up
// nearly every path compared in place; sorting a big index is dominated by this.
int CompareCaseInsensitive(QStringView a, QStringView b)
{
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        char16_t x = a[i].unicode();
        char16_t y = b[i].unicode();
        if (x == y)
            continue;
        if (x < 128 && y < 128) {
            if (x >= 'A' && x <= 'Z')
                x += 'a' - 'A';
            if (y >= 'A' && y <= 'Z')
                y += 'a' - 'A';
            if (x != y)
                return x < y ? -1 : 1;
            continue;
        }
        // The rest folds as Qt folds it; start on a whole code point.
        if (i > 0 && QChar::isHighSurrogate(a[i - 1].unicode()))
            --i;
        return a.sliced(i).compare(b.sliced(i), Qt::CaseInsensitive);
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Free-block lines first, ordered among themselves by plain text (so "@@Free,1000,.." comes
// before "@@Free,200,.." and the first-fit walk sees them in that order); then file keys,
// case-insensitively, with an exact tie-break so that keys differing only in case (two
// files on a case-sensitive file system) stay distinct and the order stays total.
bool KeyLess(const QString& a, const QString& b)
{
    const bool freeA = TPicDBObj::IsFreeBlockLine(a);
    const bool freeB = TPicDBObj::IsFreeBlockLine(b);
    if (freeA != freeB)
        return freeA;
    if (!freeA) {
        const int c = CompareCaseInsensitive(a, b);
        if (c != 0)
            return c < 0;
    }
    return a < b;
}

auto LowerBound(const std::vector<TPicEntry>& entries, const QString& key)
{
    return std::lower_bound(entries.begin(), entries.end(), key,
                            [](const TPicEntry& e, const QString& k) { return KeyLess(e.Key, k); });
}

// Texts that would break an index line when written.
bool HasLineBreakers(const QString& text)
{
    for (QChar c : text)
        if (c == QLatin1Char(FieldSeparator) || c == QLatin1Char('\r') || c == QLatin1Char('\n'))
            return true;
    return false;
}

// Base name with its extension replaced (or `ext` appended when it has none).
QString ChangeExt(const QString& baseName, const QString& ext)
{
    const qsizetype slash = baseName.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = baseName.lastIndexOf(QLatin1Char('.'));
    return (dot > slash ? baseName.left(dot) : baseName) + ext;
}

// Closes the data file on every way out of an operation asked to close it afterwards.
class TCloseAfter
{
public:
    TCloseAfter(TPicDBObj& db, bool closeAfter) : FDb(db), FClose(closeAfter) {}
    ~TCloseAfter()
    {
        if (FClose)
            FDb.CloseData();
    }
    TCloseAfter(const TCloseAfter&) = delete;
    TCloseAfter& operator=(const TCloseAfter&) = delete;

private:
    TPicDBObj& FDb;
    bool FClose;
};

// No valid index line comes near this (a path of at most 4096 bytes, a stamp, a number); a
// longer one is damage and is skipped without keeping it.
constexpr qsizetype MaxIndexLine = 64 * 1024;

// Reads a file as lines ended by CR, LF or CR LF, a chunk at a time, so that a damaged file
// without line ends costs no more memory than one chunk and one longest line.
template <typename OnLine, typename OnTooLong>
bool ReadLines(QFile& file, OnLine onLine, OnTooLong onTooLong)
{
    QByteArray chunk;
    QByteArray carry;       // the beginning of a line that goes on in the next chunk
    bool skipping = false;  // inside a line too long to keep
    bool afterCR = false;   // the last chunk ended in CR: an LF now belongs to it
    for (;;) {
        chunk = file.read(1 << 20);
        if (chunk.isEmpty()) {
            if (!file.atEnd() || file.error() != QFileDevice::NoError)
                return false;
            break;
        }
        const char* p = chunk.constData();
        const char* const end = p + chunk.size();
        if (afterCR && *p == '\n')
            ++p;
        afterCR = false;
        while (p < end) {
            const char* eol = p;
            while (eol < end && *eol != '\r' && *eol != '\n')
                ++eol;
            if (eol == end) {
                if (!skipping) {
                    carry.append(p, end - p);
                    if (carry.size() > MaxIndexLine) {
                        carry.clear();
                        skipping = true;
                    }
                }
                break;
            }
            if (skipping) {
                skipping = false;
                onTooLong();
            } else if (!carry.isEmpty()) {
                if (carry.size() + (eol - p) > MaxIndexLine) {
                    onTooLong();
                } else {
                    carry.append(p, eol - p);
                    onLine(carry.constData(), carry.size());
                }
                carry.clear();
            } else if (eol - p > MaxIndexLine) {
                onTooLong();
            } else {
                onLine(p, eol - p);
            }
            p = eol + 1;
            if (*eol == '\r') {
                if (p < end && *p == '\n')
                    ++p;
                else if (p == end)
                    afterCR = true;
            }
        }
    }
    if (skipping)
        onTooLong();
    else if (!carry.isEmpty())
        onLine(carry.constData(), carry.size());
    return true;
}

// A block of the data file as an index entry claims it: its length word and its bytes.
struct TBlockSpan
{
    qint64 Begin;
    qint64 End;
    size_t Entry;
};

} // namespace

namespace {

// Replaces `path` with `bytes` and waits until the disk has them.
bool SaveFileFlushed(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

// Replaces `path` with `bytes` through a new file renamed over it, without waiting for the
// disk: a program killed at any moment leaves the old contents or the new ones whole.
bool ReplaceFileQuickly(const QString& path, const QByteArray& bytes)
{
    QTemporaryFile part(path + QStringLiteral(".XXXXXX"));
    if (!part.open() || part.write(bytes) != bytes.size() || !part.flush())
        return false;
    part.setPermissions(QFile::exists(path) ? QFile::permissions(path)
                                            : QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                  | QFileDevice::ReadGroup
                                                  | QFileDevice::ReadOther);
    part.close();
    std::error_code error;
    std::filesystem::rename(std::filesystem::path(QFile::encodeName(part.fileName()).toStdString()),
                            std::filesystem::path(QFile::encodeName(path).toStdString()), error);
    if (error)
        return false;  // the part is removed with its object
    part.setAutoRemove(false);
    return true;
}

} // namespace

// Field `n` (1-based) of a free-block line split at ',', as a decimal; 0 when it is missing
// or not a number.
qint64 PicCacheFiles::FreeLineField(const QString& line, int n)
{
    qsizetype start = 0;
    for (int i = 1; i < n; ++i) {
        start = line.indexOf(QLatin1Char(','), start);
        if (start < 0)
            return 0;
        ++start;
    }
    qsizetype end = line.indexOf(QLatin1Char(','), start);
    if (end < 0)
        end = line.size();
    const QChar* data = line.constData();
    qint64 value = 0;
    if (!ParseDecimal<char16_t>(reinterpret_cast<const char16_t*>(data + start),
                                reinterpret_cast<const char16_t*>(data + end),
                                std::numeric_limits<qint64>::min() / 16,
                                std::numeric_limits<qint64>::max() / 16, value))
        return 0;
    return value;
}

TPicDBObj::TPicDBObj(const QString& baseName, int thumbSize, bool halftone)
    : IndexFileName(ChangeExt(baseName, QStringLiteral(".index"))),
      DataFileName(ChangeExt(baseName, QStringLiteral(".data"))),
      ThumbSize(thumbSize),
      Halftone(halftone),
      FBaseName(ChangeExt(baseName, QString()))
{
}

TPicDBObj::~TPicDBObj()
{
    CloseData();
    CloseSharedFile(FUsersFd);  // lets a program left alone with the cache tidy it
}

QString TPicDBObj::PartFileName(const char* extension) const
{
    return FBaseName + QLatin1String(extension);
}

QString TPicDBObj::KeyOf(const QString& fileName)
{
    return FoldPathCase(fileName);
}

bool TPicDBObj::IsFreeBlockLine(const QString& item)
{
    // Asked twice per comparison while sorting and searching: kept to plain char tests.
    if (item.size() < FreePrefix.size())
        return false;
    const QChar* text = item.constData();
    for (qsizetype i = 0; i < FreePrefix.size(); ++i)
        if (text[i] != QLatin1Char(FreePrefix[i]))
            return false;
    return true;
}

int TPicDBObj::IndexOf(const QString& key) const
{
    const auto it = LowerBound(Entries, key);
    if (it == Entries.end() || it->Key != key)
        return -1;
    return int(it - Entries.begin());
}

void TPicDBObj::AddEntry(QString key, std::unique_ptr<TPicInfo> info)
{
    const auto it = LowerBound(Entries, key);
    if (it != Entries.end() && it->Key == key)
        return;  // each text at most once; the first one stays
    Entries.insert(it, TPicEntry{std::move(key), std::move(info)});
    Dirty = true;
}

void TPicDBObj::RemoveAt(int index)
{
    Entries.erase(Entries.begin() + index);
    Dirty = true;
}

void TPicDBObj::NoteChange(const QString& key)
{
    if (FPending.count(key))
        return;
    TPendingRecord base;
    const int i = IndexOf(key);
    if (i >= 0 && Entries[size_t(i)].Info) {
        base.HadBase = true;
        base.BaseOffset = Entries[size_t(i)].Info->Offset;
        base.BaseDescription = Entries[size_t(i)].Info->Description;
    }
    FPending.emplace(key, std::move(base));
}

// ---- holding the data file ---------------------------------------------------------------

TPicDBObj::THoldResult TPicDBObj::BeginHold(TFileHold kind, int waitMs, bool create)
{
    if (FHoldDepth > 0) {
        // A store inside a read would need the hold changed under the reader's feet.
        if (kind == TFileHold::Exclusive && !FHoldExclusive)
            return THoldResult::Busy;
        ++FHoldDepth;
        return THoldResult::Held;
    }
    if (!OpenDataFile(create))
        return THoldResult::NoFile;
    bool indexCurrent = false;
    if (FDataFd >= 0) {
        if (!HoldUsers(waitMs))
            return THoldResult::Busy;
        if (!HoldFile(FDataFd, kind, waitMs))
            return THoldResult::Busy;
        // A reader whose index is still the one on disk, read under an earlier hold on this
        // very data file, reads blocks of that file, which the index describes, even if the
        // file was deleted by hand meanwhile. A store, and a reader whose index changed on
        // disk, go on only with the file under the data file's name.
        indexCurrent = kind == TFileHold::Shared && !FDataReplaced && !FUsersMissing
                       && FIndexMatchesData && FMatchedIndex == FIndexStamp
                       && FileStampOf(IndexFileName) == FIndexStamp;
        // The cache files may have been deleted or replaced since the data file was opened
        // (cleared by hand, say); blocks must go to the file the index speaks of.
        if (!indexCurrent && !FileStampOf(DataFileName).SameFile(FileStampOf(FDataFd))) {
            CloseData();
            if (!OpenDataFile(create))
                return THoldResult::NoFile;
            if (!HoldFile(FDataFd, kind, waitMs))
                return THoldResult::Busy;
            FDataReplaced = true;
        }
    }
    FHoldDepth = 1;
    FHoldExclusive = kind == TFileHold::Exclusive;
    FIndexChecked = indexCurrent;
    if (FBlocksUnchecked && FDataFd >= 0 && !FDataReplaced) {
        // The index was read while there was no data file (it had been deleted): records
        // that point past what the file holds now are dropped before anything is read or
        // written through them.
        if (DropBadBlocks(Entries) != 0)
            Dirty = true;
    }
    return THoldResult::Held;
}

void TPicDBObj::EndHold()
{
    if (FHoldDepth > 0 && --FHoldDepth == 0) {
        ReleaseFile(FDataFd);
        FIndexChecked = false;
    }
}

bool TPicDBObj::CanStore() const
{
    // A block that no saved index will ever list would only make the data file grow.
    return FDataWritable && !FIndexUnreadable && CanReplaceFile(IndexFileName);
}

// ---- index file --------------------------------------------------------------------------

void TPicDBObj::SyncIndex()
{
    if (FDataReplaced) {
        // Our changes that are not saved point into the old data file.
        FDataReplaced = false;
        FPending.clear();
        FPendingFree.clear();
        LoadIndexFile(false);  // what pointed into the deleted file is no damage to report
        return;
    }
    // Nobody else writes the index while we hold the data file: looked at once per hold.
    if (FHoldDepth > 0 && FIndexChecked)
        return;
    if (FUsersMissing || FileStampOf(IndexFileName) != FIndexStamp)
        LoadIndex();
    if (FHoldDepth > 0) {
        FIndexChecked = true;
        // The hold began with the data file under its name: the index is about this file.
        if (FDataFd >= 0) {
            FMatchedIndex = FIndexStamp;
            FIndexMatchesData = true;
        }
    }
}

void TPicDBObj::ReloadIndexIfChanged()
{
    SyncIndex();
}

void TPicDBObj::LoadIndex()
{
    LoadIndexFile(true);
}

void TPicDBObj::LoadIndexFile(bool reportBlocks)
{
    std::vector<TPicEntry> entries;
    int lineNo = 0;
    int firstBadLine = 0;
    const auto parseLine = [&](const char* p, qsizetype length) {
        ++lineNo;
        const char* const eol = p + length;
        if (length >= 6 && std::memcmp(p, "@@Free", 6) == 0) {
            entries.push_back(TPicEntry{QString::fromUtf8(p, length), nullptr});
            return;
        }
        const char* sep1 = static_cast<const char*>(std::memchr(p, FieldSeparator, length));
        const char* sep2 = sep1 ? static_cast<const char*>(
                                      std::memchr(sep1 + 1, FieldSeparator, eol - sep1 - 1))
                                : nullptr;
        const char* field3End = eol;
        if (sep2) {
            if (const void* sep3 = std::memchr(sep2 + 1, FieldSeparator, eol - sep2 - 1))
                field3End = static_cast<const char*>(sep3);
        }
        qint64 offset = 0;
        if (sep2 && ParseDecimal<char>(sep2 + 1, field3End, std::numeric_limits<qint32>::min(),
                                       std::numeric_limits<qint32>::max(), offset)) {
            auto info = std::make_unique<TPicInfo>();
            info->Description = QString::fromUtf8(sep1 + 1, sep2 - sep1 - 1);
            info->Offset = qint32(offset);
            entries.push_back(TPicEntry{QString::fromUtf8(p, sep1 - p), std::move(info)});
        } else if (firstBadLine == 0) {
            firstBadLine = lineNo;
        }
    };
    const auto tooLong = [&] {
        ++lineNo;
        if (firstBadLine == 0)
            firstBadLine = lineNo;
    };

    TFileStamp stamp = FileStampOf(IndexFileName);
    const bool attached = FData && FDataFd < 0;  // a test's device: nobody else shares it
    if (!attached && (stamp.Exists || FileStampOf(PartFileName(".renaming")).Exists)) {
        // Not read while another program compacts the cache (it holds the users file
        // alone), nor before an interrupted compaction is completed: the index could belong
        // to the other data file. Nothing is saved over it meanwhile; asked again next time.
        FNoCompactionPending = false;
        if (!HoldUsers(FUsersMissing ? ReadWaitMs : SaveWaitMs)) {
            FUsersMissing = true;
            FIndexUnreadable = true;
            return;
        }
        if (FUsersMissing) {
            FUsersMissing = false;
            FIndexUnreadable = false;
        }
        stamp = FileStampOf(IndexFileName);  // a completed compaction replaced it
    }
    bool unreadable = false;
    if (stamp.Exists) {
        const int fd = OpenSharedFileForReading(IndexFileName);
        QFile file;
        if (fd < 0 || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            CloseSharedFile(fd);
            unreadable = true;
        } else {
            // The stamp of the very file read, so that a newer one written meanwhile is noticed.
            stamp = FileStampOf(fd);
            entries.reserve(size_t(std::min<qint64>(stamp.Size / 48 + 1, 1 << 20)));
            unreadable = !ReadLines(file, parseLine, tooLong);
        }
        if (unreadable) {
            // Whatever is in it stays there: nothing will replace a file we could not read.
            entries.clear();
            firstBadLine = 0;
        }
    }
    FIndexStamp = stamp;
    FIndexUnreadable = unreadable;

    // Sorting once after reading keeps a big index fast to load; the stable sort lets the
    // first of several equal lines win. Files we wrote ourselves are already in order.
    const auto less = [](const TPicEntry& a, const TPicEntry& b) { return KeyLess(a.Key, b.Key); };
    if (!std::is_sorted(entries.begin(), entries.end(), less))
        std::stable_sort(entries.begin(), entries.end(), less);
    entries.erase(std::unique(entries.begin(), entries.end(),
                              [](const TPicEntry& a, const TPicEntry& b) { return a.Key == b.Key; }),
                  entries.end());

    LayPendingOver(entries);
    const int dropped = DropBadBlocks(entries);
    Entries = std::move(entries);
    Dirty = !FPending.empty() || !FPendingFree.empty() || firstBadLine != 0 || dropped != 0;

    if (stamp.Exists && !unreadable) {
        // Local wall-clock seconds, as the file scan stamps Modified (mtime + UTC offset).
        const QDateTime local = QDateTime::fromMSecsSinceEpoch(stamp.ModifiedNs / 1000000);
        IndexTime = local.toSecsSinceEpoch() + local.offsetFromUtc();
        HasIndexTime = true;
    }
    if (firstBadLine != 0) {
        // The rest of the index is kept; the next SaveIndex writes it without the bad lines.
        throw EConvertError(
            QStringLiteral("Die Indexdatei \"%1\" ist beschädigt: Zeile %2 ist kein gültiger "
                           "Eintrag. Beschädigte Zeilen wurden übergangen.")
                .arg(QDir::toNativeSeparators(IndexFileName))
                .arg(firstBadLine));
    }
    if (dropped != 0 && reportBlocks) {
        throw EConvertError(
            QStringLiteral("Die Indexdatei \"%1\" ist beschädigt: %2 Einträge verweisen auf "
                           "Blöcke, die außerhalb von \"%3\" liegen oder einander überlappen. "
                           "Sie wurden übergangen.")
                .arg(QDir::toNativeSeparators(IndexFileName))
                .arg(dropped)
                .arg(QDir::toNativeSeparators(DataFileName)));
    }
}

void TPicDBObj::LayPendingOver(std::vector<TPicEntry>& entries)
{
    if (FPending.empty() && FPendingFree.empty())
        return;
    const auto find = [&entries](const QString& key) {
        const auto it = std::lower_bound(
            entries.begin(), entries.end(), key,
            [](const TPicEntry& e, const QString& k) { return KeyLess(e.Key, k); });
        return it != entries.end() && it->Key == key ? it : entries.end();
    };
    std::vector<TPicEntry> additions;
    std::vector<QString> unchangedOwners;  // keys whose record the file still has as we knew it
    bool removed = false;
    for (auto it = FPending.begin(); it != FPending.end();) {
        const QString& key = it->first;
        TPendingRecord& pending = it->second;
        const int mine = IndexOf(key);
        const TPicInfo* ours = mine >= 0 ? Entries[size_t(mine)].Info.get() : nullptr;
        const auto theirs = find(key);
        const TPicInfo* disk = theirs != entries.end() ? theirs->Info.get() : nullptr;
        const bool unchanged = pending.HadBase
                                   ? disk && disk->Offset == pending.BaseOffset
                                         && disk->Description == pending.BaseDescription
                                   : !disk;
        // Where the other program changed the record too, its word wins, except over a block
        // we appended: that block is ours alone and holds the newer thumbnail.
        if (!unchanged && !(ours && pending.Fresh)) {
            it = FPending.erase(it);
            continue;
        }
        if (unchanged)
            unchangedOwners.push_back(key);
        pending.HadBase = disk != nullptr;
        if (disk) {
            pending.BaseOffset = disk->Offset;
            pending.BaseDescription = disk->Description;
        }
        if (ours && disk) {
            *theirs->Info = *ours;
        } else if (ours) {
            additions.push_back(TPicEntry{key, std::make_unique<TPicInfo>(*ours)});
        } else if (disk) {
            theirs->Key.clear();  // removed below
            removed = true;
        }
        ++it;
    }
    std::sort(unchangedOwners.begin(), unchangedOwners.end());
    if (removed)
        entries.erase(std::remove_if(entries.begin(), entries.end(),
                                     [](const TPicEntry& e) { return e.Key.isEmpty(); }),
                      entries.end());
    for (auto it = FPendingFree.begin(); it != FPendingFree.end();) {
        // A block that was a record's in the file is free only while the file still gives it
        // to that record; else the other program may have reused it.
        if (!it->Fresh
            && !std::binary_search(unchangedOwners.begin(), unchangedOwners.end(), it->Owner)) {
            it = FPendingFree.erase(it);
            continue;
        }
        if (find(it->Line) == entries.end())
            additions.push_back(TPicEntry{it->Line, nullptr});
        ++it;
    }
    if (additions.empty())
        return;
    const auto less = [](const TPicEntry& a, const TPicEntry& b) { return KeyLess(a.Key, b.Key); };
    std::sort(additions.begin(), additions.end(), less);
    const auto middle = entries.size();
    entries.insert(entries.end(), std::make_move_iterator(additions.begin()),
                   std::make_move_iterator(additions.end()));
    std::inplace_merge(entries.begin(), entries.begin() + qsizetype(middle), entries.end(), less);
    entries.erase(std::unique(entries.begin(), entries.end(),
                              [](const TPicEntry& a, const TPicEntry& b) { return a.Key == b.Key; }),
                  entries.end());
}

int TPicDBObj::DropBadBlocks(std::vector<TPicEntry>& entries)
{
    // The data file the blocks must lie in: the open one, or the file on disk. One that
    // cannot be read is left unchecked: nothing can be read from or written to it either.
    QIODevice* data = nullptr;
    int fd = -1;
    QFile own;
    int ownFd = -1;
    int heldFd = -1;
    FBlocksUnchecked = false;
    if (FData && FData->isOpen()) {
        data = FData.get();
        fd = FDataFd;
        if (FHoldDepth == 0 && FDataFd >= 0 && HoldFile(FDataFd, TFileHold::Shared, ReadWaitMs))
            heldFd = FDataFd;
    } else if (!FileStampOf(DataFileName).Exists) {
        // Checked against the data file once there is one (the first read or store).
        FBlocksUnchecked = true;
        return 0;
    } else {
        ownFd = OpenSharedFileForReading(DataFileName);
        if (ownFd < 0
            || !own.open(ownFd, QIODevice::ReadOnly | QIODevice::Unbuffered,
                         QFileDevice::DontCloseHandle)) {
            CloseSharedFile(ownFd);
            return 0;
        }
        data = &own;
        fd = ownFd;
        if (HoldFile(ownFd, TFileHold::Shared, ReadWaitMs))
            heldFd = ownFd;
    }
    const qint64 size = data->size();
    // Length words read at an earlier check of this same file stay good: a block is only
    // ever rewritten shorter in place, and what it had beyond is never handed out again.
    const TFileStamp file = fd >= 0 ? FileStampOf(fd) : TFileStamp();
    if (!file.SameFile(FKnownLengthsFile))
        FKnownLengths.clear();
    FKnownLengthsFile = file;
    const auto known = [this](qint32 offset) -> qint64 {
        const auto it = std::lower_bound(
            FKnownLengths.begin(), FKnownLengths.end(), offset,
            [](const std::pair<qint32, qint32>& p, qint32 o) { return p.first < o; });
        return it != FKnownLengths.end() && it->first == offset ? it->second : -1;
    };

    std::vector<char> bad(entries.size(), 0);
    std::vector<TBlockSpan> spans;
    spans.reserve(entries.size());
    std::vector<size_t> unread;  // records whose length word is still to be read
    for (size_t i = 0; i < entries.size(); ++i) {
        const TPicEntry& e = entries[i];
        if (e.Info) {
            const qint64 offset = e.Info->Offset;
            if (offset == -1)
                continue;  // a record without a block
            if (offset < 4 || offset > size) {
                bad[i] = 1;
                continue;
            }
            const qint64 length = known(qint32(offset));
            if (length < 0)
                unread.push_back(i);
            else
                spans.push_back(TBlockSpan{offset - 4, offset + length, i});
        } else if (IsFreeBlockLine(e.Key)) {
            spans.push_back(TBlockSpan{FreeLineField(e.Key, 2) - 4,
                                       FreeLineField(e.Key, 2) + FreeLineField(e.Key, 3), i});
        }
    }
    // In file order, so the reads go one way through the file.
    std::sort(unread.begin(), unread.end(), [&entries](size_t a, size_t b) {
        return entries[a].Info->Offset < entries[b].Info->Offset;
    });
    for (size_t i : unread) {
        const qint64 offset = entries[i].Info->Offset;
        char word[4];
        const bool read = fd >= 0 ? ReadFileAt(fd, offset - 4, word, 4)
                                  : data->seek(offset - 4) && data->read(word, 4) == 4;
        if (!read) {
            bad[i] = 1;
            continue;
        }
        spans.push_back(TBlockSpan{offset - 4, offset + qFromLittleEndian<qint32>(word), i});
    }
    if (heldFd >= 0)
        ReleaseFile(heldFd);
    if (ownFd >= 0) {
        own.close();
        CloseSharedFile(ownFd);
    }

    // Each span must lie in the file; then one sweep in file order: a span that begins
    // before the furthest end so far overlaps the span that reaches there, and both go.
    for (TBlockSpan& span : spans) {
        if (span.Begin < 0 || span.Begin + 4 > size || span.End < span.Begin + 4 || span.End > size)
            bad[span.Entry] = 1;
    }
    spans.erase(std::remove_if(spans.begin(), spans.end(),
                               [&bad](const TBlockSpan& span) { return bad[span.Entry] != 0; }),
                spans.end());
    std::sort(spans.begin(), spans.end(),
              [](const TBlockSpan& a, const TBlockSpan& b) { return a.Begin < b.Begin; });
    qint64 reach = -1;
    size_t reacher = 0;
    for (const TBlockSpan& span : spans) {
        if (span.Begin < reach) {
            bad[span.Entry] = 1;
            bad[reacher] = 1;
        }
        if (span.End > reach) {
            reach = span.End;
            reacher = span.Entry;
        }
    }

    if (fd >= 0) {
        FKnownLengths.clear();
        FKnownLengths.reserve(spans.size());
        for (const TBlockSpan& span : spans) {
            if (!bad[span.Entry] && entries[span.Entry].Info)
                FKnownLengths.emplace_back(qint32(span.Begin + 4), qint32(span.End - span.Begin - 4));
        }
    }

    int dropped = 0;
    size_t out = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (bad[i]) {
            ++dropped;
            continue;
        }
        if (out != i)
            entries[out] = std::move(entries[i]);
        ++out;
    }
    entries.resize(out);
    return dropped;
}

bool TPicDBObj::SaveIndex(bool flush)
{
    // Without a data file nobody stores blocks, so there is nothing to keep in step with.
    THold hold(*this, TFileHold::Exclusive, SaveWaitMs, false);
    if (hold.Result() == THoldResult::Busy)
        return false;
    std::exception_ptr damage;
    try {
        SyncIndex();
    } catch (const EPlatformError&) {
        damage = std::current_exception();  // saved clean below, then reported
    }
    if (FIndexUnreadable)
        return false;
    const bool saved = WriteIndexFile(true, flush);
    if (damage)
        std::rethrow_exception(damage);
    return saved;
}

QByteArray PicCacheFiles::IndexText(const std::vector<TPicEntry>& entries, bool withFreeBlocks)
{
    QByteArray out;
    out.reserve(qsizetype(entries.size()) * 96);
    for (const TPicEntry& entry : entries) {
        if (!withFreeBlocks && TPicDBObj::IsFreeBlockLine(entry.Key))
            continue;
        out += entry.Key.toUtf8();
        if (entry.Info && !TPicDBObj::IsFreeBlockLine(entry.Key)) {
            out += FieldSeparator;
            out += entry.Info->Description.toUtf8();
            out += FieldSeparator;
            out += QByteArray::number(entry.Info->Offset);
        }
        out += "\r\n";
    }
    return out;
}

bool TPicDBObj::WriteIndexFile(bool withFreeBlocks, bool flush)
{
    const QByteArray out = IndexText(Entries, withFreeBlocks);

    // Written beside the old file and renamed over it, so a crash leaves either index whole.
    if (flush ? !SaveFileFlushed(IndexFileName, out) : !ReplaceFileQuickly(IndexFileName, out))
        return false;
    // Nobody else writes the index while we hold the data file alone, so this is our file.
    FIndexStamp = FileStampOf(IndexFileName);
    FIndexUnreadable = false;
    FPending.clear();
    FPendingFree.clear();
    Dirty = false;
    return true;
}

// ---- data file ---------------------------------------------------------------------------

bool TPicDBObj::DataOpen() const
{
    return FData && FData->isOpen();
}

bool TPicDBObj::OpenData()
{
    return OpenDataFile(true);
}

bool TPicDBObj::OpenDataFile(bool create)
{
    if (DataOpen())
        return true;
    CloseData();
    bool writable = false;
    const int fd = OpenSharedFile(DataFileName, create, &writable);
    if (fd < 0)
        return false;
    auto file = std::make_unique<QFile>();
    // The descriptor carries the holds; it is closed by CloseData, after the QFile.
    const QIODevice::OpenMode mode = writable ? QIODevice::ReadWrite : QIODevice::ReadOnly;
    if (!file->open(fd, mode | QIODevice::Unbuffered, QFileDevice::DontCloseHandle)) {
        CloseSharedFile(fd);
        return false;
    }
    FData = std::move(file);
    FDataFd = fd;
    FDataWritable = writable;
    return true;
}

void TPicDBObj::CloseData()
{
    if (FData) {
        FData->close();
        FData.reset();
    }
    CloseSharedFile(FDataFd);
    FDataFd = -1;
    FDataWritable = false;
    FDataSize = -1;
    FHoldDepth = 0;
    FIndexChecked = false;
    FIndexMatchesData = false;
}

void TPicDBObj::AttachData(std::unique_ptr<QIODevice> device)
{
    CloseData();
    if (device && !device->isOpen())
        device->open(QIODevice::ReadWrite);
    FDataWritable = device && device->isWritable();
    FData = std::move(device);
    FDataSize = -1;
}

void TPicDBObj::ThrowDamaged(qint64 position) const
{
    throw EReadError(QStringLiteral("Die Datei \"%1\" ist beschädigt: der Block an Position %2 "
                                    "liegt nicht vollständig in der Datei.")
                         .arg(QDir::toNativeSeparators(DataFileName))
                         .arg(position));
}

qint64 TPicDBObj::DataSize()
{
    FDataSize = FData->size();
    return FDataSize;
}

bool TPicDBObj::ReadData(qint64 position, char* buffer, qint64 size)
{
    if (FDataFd >= 0)
        return ReadFileAt(FDataFd, position, buffer, size);
    return FData->seek(position) && FData->read(buffer, size) == size;
}

qint32 TPicDBObj::ReadLengthWord(qint32 offset)
{
    // The size seen last bounds what fits in it; the file is asked again only for what does
    // not. Had it shrunk since, the read of the word or of the block comes up short, which
    // counts as damage as the size check would.
    qint64 size = FDataSize >= 0 && offset <= FDataSize ? FDataSize : DataSize();
    if (offset < 4 || offset > size)
        ThrowDamaged(offset);
    char word[4];
    if (!ReadData(offset - 4, word, 4))
        ThrowDamaged(offset);
    const qint32 length = qFromLittleEndian<qint32>(word);
    if (length >= 0 && length > size - offset)
        size = DataSize();
    // Checked against the file before anything is allocated or overwritten for it.
    if (length < 0 || length > size - offset)
        ThrowDamaged(offset);
    return length;
}

qint32 TPicDBObj::CheckedLengthWord(const QString& key, qint32 offset)
{
    try {
        return ReadLengthWord(offset);
    } catch (const EReadError&) {
        // A record pointing outside the file is of no use; without it the picture is made
        // anew next time instead of failing on every run.
        const int i = IndexOf(key);
        if (i >= 0) {
            NoteChange(key);
            RemoveAt(i);
        }
        throw;
    }
}

void TPicDBObj::DropDamagedRecord(const QString& fileName)
{
    // The block's space is not listed as free: a record that points at the wrong place would
    // hand another picture's block out to be overwritten.
    const int i = IndexOf(KeyOf(fileName));
    const qint64 position =
        i >= 0 && Entries[size_t(i)].Info ? Entries[size_t(i)].Info->Offset : -1;
    if (i >= 0) {
        NoteChange(KeyOf(fileName));
        RemoveAt(i);
    }
    throw EReadError(QStringLiteral("Die Datei \"%1\" ist beschädigt: der Block an Position %2 "
                                    "enthält kein vollständiges Bild.")
                         .arg(QDir::toNativeSeparators(DataFileName))
                         .arg(position));
}

bool TPicDBObj::WriteBlock(qint32 offset, const QByteArray& jpeg)
{
    FDataSize = -1;
    // The bytes first, the length word last: a program killed in between leaves a block
    // rewritten in place with its old length, which still ends after a whole JPEG.
    char word[4];
    qToLittleEndian<qint32>(qint32(jpeg.size()), word);
    if (offset - 4 == FData->size()) {
        // Appended: one write, and nothing lists the block until it is whole.
        if (!FData->seek(offset - 4))
            return false;
        const QByteArray block = QByteArray(word, 4) + jpeg;
        return FData->write(block) == block.size();
    }
    if (!jpeg.isEmpty() && (!FData->seek(offset) || FData->write(jpeg) != jpeg.size()))
        return false;
    return FData->seek(offset - 4) && FData->write(word, 4) == 4;
}

// ---- records -----------------------------------------------------------------------------

bool TPicDBObj::FindPicture(const QString& fileName, TPicInfo** info)
{
    if (info)
        *info = nullptr;
    SyncIndex();
    if (Entries.empty())
        return false;
    const int i = IndexOf(KeyOf(fileName));
    if (i < 0 || !Entries[size_t(i)].Info)
        return false;
    if (info)
        *info = Entries[size_t(i)].Info.get();
    return true;
}

QByteArray TPicDBObj::ReadPictureBytes(const QString& fileName, bool closeAfter)
{
    TCloseAfter closer(*this, closeAfter);
    THold hold(*this, TFileHold::Shared, ReadWaitMs);
    if (!hold.Held())
        return {};
    // Under the hold no store can change the index file: the record read is the one on disk.
    SyncIndex();
    const QString key = KeyOf(fileName);
    const int i = IndexOf(key);
    if (i < 0 || !Entries[size_t(i)].Info || Entries[size_t(i)].Info->Offset == -1)
        return {};
    const qint32 offset = Entries[size_t(i)].Info->Offset;
    const qint32 length = CheckedLengthWord(key, offset);
    if (length <= 0)
        return {};
    QByteArray bytes(length, Qt::Uninitialized);
    if (!ReadData(offset, bytes.data(), length)) {
        const int j = IndexOf(key);
        if (j >= 0) {
            NoteChange(key);
            RemoveAt(j);
        }
        ThrowDamaged(offset);
    }
    return bytes;
}

QByteArray TPicDBObj::ReadCurrentPictureBytes(const QString& fileName,
                                              const QString& description, bool* current)
{
    *current = false;
    THold hold(*this, TFileHold::Shared, ReadWaitMs);
    if (!hold.Held())
        return {};  // as a read would give: the picture is made anew
    TPicInfo* info = nullptr;
    *current = FindPicture(fileName, &info) && info && info->Description == description;
    return *current ? ReadPictureBytes(fileName, false) : QByteArray();
}

void TPicDBObj::RemovePicture(const QString& fileName, bool closeAfter)
{
    TCloseAfter closer(*this, closeAfter);
    THold hold(*this, TFileHold::Exclusive, StoreWaitMs);
    if (!hold.BeginStore())
        return;
    const QString key = KeyOf(fileName);
    const int i = IndexOf(key);
    if (i < 0 || !Entries[size_t(i)].Info || Entries[size_t(i)].Info->Offset == -1)
        return;  // a blockless record stays
    const qint32 offset = Entries[size_t(i)].Info->Offset;
    const qint32 length = CheckedLengthWord(key, offset);
    NoteChange(key);
    TPendingRecord& pending = FPending[key];
    const bool fresh = pending.Fresh;
    pending.Fresh = false;
    RemoveAt(IndexOf(key));
    // Small blocks are not worth a line in the index.
    if (length > 300) {
        const QString line = QStringLiteral("@@Free,%1,%2").arg(offset).arg(length);
        AddEntry(line, nullptr);
        FPendingFree.push_back(TPendingFree{line, key, fresh});
    }
}

int TPicDBObj::FirstFitFreeBlock(qint64 size)
{
    const qint64 fileSize = FData->size();
    size_t i = 0;
    while (i < Entries.size() && IsFreeBlockLine(Entries[i].Key)) {
        const qint64 offset = FreeLineField(Entries[i].Key, 2);
        const qint64 length = FreeLineField(Entries[i].Key, 3);
        if (offset < 4 || offset > MaxDataPosition || length < 0 || offset + length > fileSize) {
            // Not a block of this file: writing there would land outside it or on nothing.
            RemoveAt(int(i));
            continue;
        }
        if (length >= size)
            return int(i);
        ++i;
    }
    return -1;
}

bool TPicDBObj::OwnFreeBlock(const QString& line) const
{
    return std::any_of(FPendingFree.begin(), FPendingFree.end(),
                       [&line](const TPendingFree& f) { return f.Fresh && f.Line == line; });
}

bool TPicDBObj::ReserveFreeBlocks()
{
    if (!WriteIndexFile(false))
        return false;
    for (const TPicEntry& entry : Entries) {
        if (IsFreeBlockLine(entry.Key))
            FPendingFree.push_back(TPendingFree{entry.Key, QString(), true});
    }
    Dirty = !FPendingFree.empty();  // the next save lists the ones left over again
    return true;
}

void TPicDBObj::StoreBytes(const QString& key, const QString& description,
                           const QByteArray& jpeg)
{
    // Such a key or stamp could not be written as one index line (a file name may hold a
    // line break on this system): the picture simply goes uncached.
    if (key.isEmpty() || IsFreeBlockLine(key) || HasLineBreakers(key)
        || HasLineBreakers(description))
        return;
    // A name that is not valid UTF-8 keeps its bad bytes as lone surrogates, which the UTF-8
    // index cannot hold: such a picture goes uncached too.
    if (!QStringView(key).isValidUtf16())
        return;
    THold hold(*this, TFileHold::Exclusive, StoreWaitMs);
    if (!hold.BeginStore())
        return;

    int i = IndexOf(key);
    TPicInfo* record = i >= 0 ? Entries[size_t(i)].Info.get() : nullptr;
    // Puts the thumbnail into the first free block that holds it (the record, if any, moves
    // there; its old block is not listed as free).
    const auto reuse = [&](TPicInfo* target) {
        const int fit = FirstFitFreeBlock(jpeg.size());
        if (fit < 0)
            return false;
        const QString line = Entries[size_t(fit)].Key;
        // A free block the index file lists may be handed out by another program too, and
        // one freed here may still be read there as the picture it held. Once the index is
        // written without them, every free block is this program's alone until its next
        // save, and is filled without writing the index each time.
        if (!OwnFreeBlock(line) && !ReserveFreeBlocks())
            return false;
        const qint64 offset = FreeLineField(line, 2);
        if (!WriteBlock(qint32(offset), jpeg))
            return false;
        RemoveAt(IndexOf(line));
        FPendingFree.erase(std::remove_if(FPendingFree.begin(), FPendingFree.end(),
                                          [&line](const TPendingFree& f) { return f.Line == line; }),
                           FPendingFree.end());
        NoteChange(key);
        if (target) {
            target->Offset = qint32(offset);
            target->Description = description;
        } else {
            auto info = std::make_unique<TPicInfo>();
            info->Description = description;
            info->Offset = qint32(offset);
            AddEntry(key, std::move(info));
        }
        FPending[key].Fresh = true;
        Dirty = true;
        return true;
    };

    bool append = true;
    if (record && record->Offset != -1) {
        const qint32 oldLength = CheckedLengthWord(key, record->Offset);
        if (jpeg.size() <= oldLength) {
            NoteChange(key);
            if (WriteBlock(record->Offset, jpeg)) {
                record->Description = description;
                Dirty = true;
            }
            append = false;
        } else if (reuse(record)) {
            append = false;
        } else {
            RemovePicture(key, false);  // the old block may become a free block
        }
    } else if (!record && !Entries.empty() && IsFreeBlockLine(Entries.front().Key)) {
        if (reuse(nullptr))
            append = false;
    }
    if (!append)
        return;

    const qint64 position = FData->size();
    // Offsets are signed 32-bit: a block ending beyond that is not stored at all.
    if (position + 4 + jpeg.size() > MaxDataPosition)
        return;
    if (!WriteBlock(qint32(position + 4), jpeg))
        return;
    NoteChange(key);
    FPending[key].Fresh = true;
    i = IndexOf(key);
    if (i >= 0 && Entries[size_t(i)].Info) {
        // A blockless record gets the block instead of a second, unreachable one.
        Entries[size_t(i)].Info->Offset = qint32(position + 4);
        Entries[size_t(i)].Info->Description = description;
        Dirty = true;
        return;
    }
    auto info = std::make_unique<TPicInfo>();
    info->Description = description;
    info->Offset = qint32(position + 4);
    AddEntry(key, std::move(info));
}

void TPicDBObj::DropVanishedPictures(const QString& folder, const QStringList& listed)
{
    if (folder.isEmpty())
        return;
    THold hold(*this, TFileHold::Exclusive, StoreWaitMs);
    if (!hold.BeginStore())
        return;
    const QString prefix =
        KeyOf(folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/'));
    std::vector<QString> names;
    names.reserve(size_t(listed.size()));
    for (const QString& name : listed)
        names.push_back(KeyOf(name));
    std::sort(names.begin(), names.end());

    std::vector<QString> gone;
    for (const TPicEntry& entry : Entries) {
        if (!entry.Info || !entry.Key.startsWith(prefix))
            continue;
        const QString name = entry.Key.mid(prefix.size());
        // A picture of a sub folder was not listed here, and says nothing about this one.
        if (name.isEmpty() || name.contains(QLatin1Char('/')))
            continue;
        if (std::binary_search(names.begin(), names.end(), name))
            continue;
        // Left out of the listing, perhaps only by the mask: the file system decides.
        if (PathIsGone(entry.Key))
            gone.push_back(entry.Key);
    }

    std::exception_ptr damage;
    for (const QString& key : gone) {
        const int i = IndexOf(key);
        if (i < 0 || !Entries[size_t(i)].Info)
            continue;
        if (Entries[size_t(i)].Info->Offset == -1) {
            NoteChange(key);
            RemoveAt(i);
            continue;
        }
        try {
            RemovePicture(key, false);
        } catch (const EReadError&) {
            if (!damage)
                damage = std::current_exception();  // the record is gone all the same
        }
    }
    if (damage)
        std::rethrow_exception(damage);
}
