// The picture cache's two files at byte level: the index lines, the blocks of the data file
// with their length words, and the free-block bookkeeping. QtCore only.
#include "frames/nv_FrameImageDB.h"

#include "platform/Errors.h"
#include "platform/LockedFile.h"
#include "platform/Paths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

const QLatin1String FreePrefix("@@Free");
constexpr char FieldSeparator = '\x01';
constexpr qint64 MaxDataPosition = std::numeric_limits<qint32>::max();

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

// A plain decimal number: an optional sign and at least one digit, nothing else, within
// [min, max]. Anything else (blanks, hex, overflow) is refused.
template <typename Char>
bool ParseDecimal(const Char* begin, const Char* end, qint64 min, qint64 max, qint64& value)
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
qint64 FreeLineField(const QString& line, int n)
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

} // namespace

TPicDBObj::TPicDBObj(const QString& baseName, int thumbSize, bool halftone)
    : IndexFileName(ChangeExt(baseName, QStringLiteral(".index"))),
      DataFileName(ChangeExt(baseName, QStringLiteral(".data"))),
      ThumbSize(thumbSize),
      Halftone(halftone)
{
}

TPicDBObj::~TPicDBObj()
{
    CloseData();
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

// ---- index file --------------------------------------------------------------------------

void TPicDBObj::EnsureIndex()
{
    // A Dirty, empty index holds changes of its own (or comes from a damaged file already
    // reported): reading the file again would undo them or report the damage once more.
    if (Entries.empty() && !Dirty)
        LoadIndex();
}

void TPicDBObj::ReloadIndexIfChanged()
{
    const QFileInfo info(IndexFileName);
    if (!info.exists())
        return;
    const QDateTime modified = info.lastModified();
    if (!HasIndexTime || !modified.isValid() || modified.toMSecsSinceEpoch() != FIndexStampMs
        || info.size() != FIndexStampSize)
        LoadIndex();
}

void TPicDBObj::LoadIndex()
{
    Entries.clear();
    Dirty = false;
    QFile file(IndexFileName);
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return;  // the cache starts empty; the first SaveIndex creates the file
    // The stamp of the very file read, so that a newer one written meanwhile is noticed.
    const QDateTime modified = file.fileTime(QFileDevice::FileModificationTime);
    FIndexStampMs = modified.isValid() ? modified.toMSecsSinceEpoch() : -1;
    FIndexStampSize = file.size();
    const QByteArray data = file.readAll();
    file.close();

    std::vector<TPicEntry> entries;
    entries.reserve(size_t(data.count('\n') + 1));
    int lineNo = 0;
    int firstBadLine = 0;
    const char* p = data.constData();
    const char* const end = p + data.size();
    while (p < end) {
        const char* eol = p;
        while (eol < end && *eol != '\r' && *eol != '\n')
            ++eol;
        ++lineNo;

        if (eol - p >= 6 && std::memcmp(p, "@@Free", 6) == 0) {
            entries.push_back(TPicEntry{QString::fromUtf8(p, eol - p), nullptr});
        } else {
            const char* sep1 = static_cast<const char*>(std::memchr(p, FieldSeparator, eol - p));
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
        }

        p = eol;
        if (p < end)
            p += (*p == '\r' && p + 1 < end && p[1] == '\n') ? 2 : 1;
    }

    // Sorting once after reading keeps a big index fast to load; the stable sort lets the
    // first of several equal lines win. Files we wrote ourselves are already in order.
    const auto less = [](const TPicEntry& a, const TPicEntry& b) { return KeyLess(a.Key, b.Key); };
    if (!std::is_sorted(entries.begin(), entries.end(), less))
        std::stable_sort(entries.begin(), entries.end(), less);
    entries.erase(std::unique(entries.begin(), entries.end(),
                              [](const TPicEntry& a, const TPicEntry& b) { return a.Key == b.Key; }),
                  entries.end());
    Entries = std::move(entries);

    if (modified.isValid()) {
        // Local wall-clock seconds, as the file scan stamps Modified (mtime + UTC offset).
        const QDateTime local = modified.toLocalTime();
        IndexTime = local.toSecsSinceEpoch() + local.offsetFromUtc();
        HasIndexTime = true;
    }
    if (firstBadLine != 0) {
        // The rest of the index is kept; the next SaveIndex writes it without the bad lines.
        Dirty = true;
        throw EConvertError(
            QStringLiteral("Die Indexdatei \"%1\" ist beschädigt: Zeile %2 ist kein gültiger "
                           "Eintrag. Beschädigte Zeilen wurden übergangen.")
                .arg(QDir::toNativeSeparators(IndexFileName))
                .arg(firstBadLine));
    }
}

QByteArray TPicDBObj::IndexText() const
{
    QByteArray out;
    out.reserve(qsizetype(Entries.size()) * 96);
    for (const TPicEntry& entry : Entries) {
        out += entry.Key.toUtf8();
        if (entry.Info && !IsFreeBlockLine(entry.Key)) {
            out += FieldSeparator;
            out += entry.Info->Description.toUtf8();
            out += FieldSeparator;
            out += QByteArray::number(entry.Info->Offset);
        }
        out += "\r\n";
    }
    return out;
}

bool TPicDBObj::SaveIndex()
{
    const QByteArray out = IndexText();

    // Written beside the old file and renamed over it, so a crash leaves either index whole.
    QSaveFile file(IndexFileName);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(out) != out.size()) {
        file.cancelWriting();
        return false;
    }
    if (!file.commit())
        return false;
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
    if (DataOpen())
        return true;
    CloseData();
    const int fd = OpenLockedFile(DataFileName);
    if (fd < 0)
        return false;
    auto file = std::make_unique<QFile>();
    // The descriptor carries the hold; it is closed by CloseData, after the QFile.
    if (!file->open(fd, QIODevice::ReadWrite | QIODevice::Unbuffered,
                    QFileDevice::DontCloseHandle)) {
        CloseLockedFile(fd);
        return false;
    }
    FData = std::move(file);
    FLockFd = fd;
    return true;
}

void TPicDBObj::CloseData()
{
    if (FData) {
        FData->close();
        FData.reset();
    }
    CloseLockedFile(FLockFd);
    FLockFd = -1;
}

void TPicDBObj::AttachData(std::unique_ptr<QIODevice> device)
{
    CloseData();
    if (device && !device->isOpen())
        device->open(QIODevice::ReadWrite);
    FData = std::move(device);
}

void TPicDBObj::ThrowDamaged(qint64 position) const
{
    throw EReadError(QStringLiteral("Die Datei \"%1\" ist beschädigt: der Block an Position %2 "
                                    "liegt nicht vollständig in der Datei.")
                         .arg(QDir::toNativeSeparators(DataFileName))
                         .arg(position));
}

qint32 TPicDBObj::ReadLengthWord(qint32 offset)
{
    const qint64 size = FData->size();
    if (offset < 4 || offset > size)
        ThrowDamaged(offset);
    char word[4];
    if (!FData->seek(offset - 4) || FData->read(word, 4) != 4)
        ThrowDamaged(offset);
    const qint32 length = qFromLittleEndian<qint32>(word);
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
        if (i >= 0)
            RemoveAt(i);
        throw;
    }
}

bool TPicDBObj::WriteBlock(qint32 offset, const QByteArray& jpeg)
{
    char word[4];
    qToLittleEndian<qint32>(qint32(jpeg.size()), word);
    if (!FData->seek(offset - 4) || FData->write(word, 4) != 4)
        return false;
    return jpeg.isEmpty() || FData->write(jpeg) == jpeg.size();
}

// ---- records -----------------------------------------------------------------------------

bool TPicDBObj::FindPicture(const QString& fileName, TPicInfo** info)
{
    if (info)
        *info = nullptr;
    EnsureIndex();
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
    EnsureIndex();
    if (!OpenData())
        return {};
    TCloseAfter closer(*this, closeAfter);
    const QString key = KeyOf(fileName);
    const int i = IndexOf(key);
    if (i < 0 || !Entries[size_t(i)].Info || Entries[size_t(i)].Info->Offset == -1)
        return {};
    const qint32 offset = Entries[size_t(i)].Info->Offset;
    const qint32 length = CheckedLengthWord(key, offset);
    if (length <= 0)
        return {};
    QByteArray bytes;
    if (FData->seek(offset))
        bytes = FData->read(length);
    if (bytes.size() != length) {
        const int j = IndexOf(key);
        if (j >= 0)
            RemoveAt(j);
        ThrowDamaged(offset);
    }
    return bytes;
}

void TPicDBObj::RemovePicture(const QString& fileName, bool closeAfter)
{
    if (!OpenData())
        return;
    TCloseAfter closer(*this, closeAfter);
    EnsureIndex();
    const QString key = KeyOf(fileName);
    const int i = IndexOf(key);
    if (i < 0 || !Entries[size_t(i)].Info || Entries[size_t(i)].Info->Offset == -1)
        return;  // a blockless record stays
    const qint32 offset = Entries[size_t(i)].Info->Offset;
    const qint32 length = CheckedLengthWord(key, offset);
    RemoveAt(IndexOf(key));
    // Small blocks are not worth a line in the index.
    if (length > 300)
        AddEntry(QStringLiteral("@@Free,%1,%2").arg(offset).arg(length), nullptr);
}

bool TPicDBObj::ReuseFreeBlock(const QString& key, const QString& description,
                               const QByteArray& jpeg, TPicInfo* record)
{
    if (Entries.empty())
        return false;
    const qint64 size = FData->size();
    size_t i = 0;
    while (i < Entries.size() && IsFreeBlockLine(Entries[i].Key)) {
        const qint64 offset = FreeLineField(Entries[i].Key, 2);
        const qint64 length = FreeLineField(Entries[i].Key, 3);
        if (offset < 4 || offset > MaxDataPosition || length < 0 || offset + length > size) {
            // Not a block of this file: writing there would land outside it or on nothing.
            RemoveAt(int(i));
            continue;
        }
        if (length >= jpeg.size()) {
            if (!WriteBlock(qint32(offset), jpeg))
                return false;
            RemoveAt(int(i));
            if (record) {
                record->Offset = qint32(offset);
            } else {
                auto info = std::make_unique<TPicInfo>();
                info->Description = description;
                info->Offset = qint32(offset);
                AddEntry(key, std::move(info));
            }
            Dirty = true;
            return true;
        }
        ++i;
    }
    return false;
}

void TPicDBObj::StoreBytes(const QString& key, const QString& description,
                           const QByteArray& jpeg, const QByteArray& appendJpeg)
{
    if (!OpenData())
        return;
    EnsureIndex();
    // Such a key or stamp could not be written as one index line (a file name may hold a
    // line break on this system): the picture simply goes uncached.
    if (key.isEmpty() || IsFreeBlockLine(key) || HasLineBreakers(key)
        || HasLineBreakers(description))
        return;
    // A name that is not valid UTF-8 keeps its bad bytes as lone surrogates, which the UTF-8
    // index cannot hold: such a picture goes uncached too.
    if (!QStringView(key).isValidUtf16())
        return;

    int i = IndexOf(key);
    TPicInfo* record = i >= 0 ? Entries[size_t(i)].Info.get() : nullptr;
    bool append = true;
    if (record && record->Offset != -1) {
        const qint32 oldLength = CheckedLengthWord(key, record->Offset);
        if (jpeg.size() <= oldLength) {
            if (WriteBlock(record->Offset, jpeg)) {
                record->Description = description;
                Dirty = true;
            }
            append = false;
        } else if (ReuseFreeBlock(key, description, jpeg, record)) {
            record->Description = description;
            append = false;
        } else {
            RemovePicture(key, false);  // the old block may become a free block
        }
    } else if (!record && !Entries.empty() && IsFreeBlockLine(Entries.front().Key)) {
        if (ReuseFreeBlock(key, description, jpeg, nullptr))
            append = false;
    }
    if (!append)
        return;

    const qint64 position = FData->size();
    // Offsets are signed 32-bit: a block ending beyond that is not stored at all.
    if (position + 4 + appendJpeg.size() > MaxDataPosition)
        return;
    if (!WriteBlock(qint32(position + 4), appendJpeg))
        return;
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
