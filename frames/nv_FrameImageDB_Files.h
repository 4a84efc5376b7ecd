#pragma once
// What the picture cache's file code shares between its files: the byte-level helpers of the
// index and the data file, and the hold on the data file for one call. QtCore only.

#include "frames/nv_FrameImageDB.h"
#include "platform/LockedFile.h"

#include <QByteArray>
#include <QString>

#include <limits>
#include <vector>

namespace PicCacheFiles {

inline constexpr qint64 MaxDataPosition = std::numeric_limits<qint32>::max();

// How long a call waits for another program that holds the data file. Holders keep it for
// one block or one index save; a reader that gives up shows no thumbnail until the cell is
// drawn again, a store that gives up leaves the thumbnail uncached until the next run. A
// save waits longer: what it writes down would otherwise be made again.
inline constexpr int ReadWaitMs = 20;
inline constexpr int StoreWaitMs = 50;
inline constexpr int SaveWaitMs = 1000;

// A plain decimal number: an optional sign and at least one digit, nothing else, within
// [min, max]. Anything else (blanks, hex, overflow) is refused.
template <typename Char>
inline bool ParseDecimal(const Char* begin, const Char* end, qint64 min, qint64 max, qint64& value)
{
    bool negative = false;
    if (begin < end && (*begin == Char('-') || *begin == Char('+'))) {
        negative = *begin == Char('-');
        ++begin;
    }
    if (begin == end)
        return false;
    qint64 v = 0;
    for (; begin < end; ++begin) {
        if (*begin < Char('0') || *begin > Char('9'))
            return false;
        v = v * 10 + (*begin - Char('0'));
        if (v > max + 1)  // also keeps v far from overflowing
            return false;
    }
    if (negative)
        v = -v;
    if (v < min || v > max)
        return false;
    value = v;
    return true;
}

// Field `n` (1-based) of a free-block line split at ',', as a decimal; 0 when it is missing
// or not a number.
qint64 FreeLineField(const QString& line, int n);

// The index file's text for `entries`, free-block lines left out unless `withFreeBlocks`.
QByteArray IndexText(const std::vector<TPicEntry>& entries, bool withFreeBlocks);

} // namespace PicCacheFiles

// Holds the data file for one call: shared for a read, alone for a store. Calls made inside
// a held call (a store that frees the old block) go on under the same hold.
class TPicDBObj::THold
{
public:
    THold(TPicDBObj& db, TFileHold kind, int waitMs, bool create = true) : FDb(db)
    {
        FResult = db.BeginHold(kind, waitMs, create);
    }
    ~THold()
    {
        if (FResult == THoldResult::Held)
            FDb.EndHold();
    }
    THold(const THold&) = delete;
    THold& operator=(const THold&) = delete;
    bool Held() const { return FResult == THoldResult::Held; }
    THoldResult Result() const { return FResult; }
    // For a change under an exclusive hold: true when the hold was got and, after reading the
    // index again if it changed on disk, a block may be written. Blocks are handed out from
    // the index as it is on disk now, never from an older copy.
    bool BeginStore()
    {
        if (!Held())
            return false;
        FDb.SyncIndex();
        return FDb.CanStore();
    }

private:
    TPicDBObj& FDb;
    THoldResult FResult;
};
