#include "platform/FileFinder.h"

#include "platform/FileDescriptor.h"
#include "platform/Paths.h"
#include "platform/SystemInfo.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// One folding rule for pattern and names, per UTF-16 unit so that the matcher never allocates.
inline char16_t Fold(char16_t c)
{
    if (c < 0x80)
        return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
    return QChar(c).toCaseFolded().unicode();
}

bool HasWildcards(const QString& pattern)
{
    return pattern.contains(u'*') || pattern.contains(u'?');
}

// Whether another name could match `pattern` under the case folding. Only letters have case
// variants, and only ASCII letters and characters beyond ASCII fold to or from one; a name
// of digits and punctuation needs no look at the rest of the folder.
bool HasCaseVariants(const QString& pattern)
{
    for (const QChar c : pattern) {
        const char16_t u = c.unicode();
        if (u >= 0x80 || (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z'))
            return true;
    }
    return false;
}

// Mount points of virtual file systems, read once: they are set up at boot and stay put.
const std::vector<QByteArray>& VirtualMountPoints()
{
    static const std::vector<QByteArray> points = [] {
        std::vector<QByteArray> result;
        for (const TMountEntry& e : ReadMountTable())
            if (IsVirtualFileSystemType(e.FsType))
                result.push_back(e.MountPoint);
        return result;
    }();
    return points;
}

// Names of the entries of `folder` that are virtual file system mount points; usually none.
std::vector<QByteArray> VirtualMountNamesIn(const QByteArray& folder)
{
    std::vector<QByteArray> names;
    const std::vector<QByteArray>& points = VirtualMountPoints();
    if (points.empty())
        return names;
    char resolved[PATH_MAX];
    if (!realpath(folder.constData(), resolved))
        return names;
    QByteArray real(resolved);
    if (!real.endsWith('/'))
        real.append('/');
    for (const QByteArray& mp : points) {
        const qsizetype slash = mp.lastIndexOf('/');
        if (slash < 0 || slash + 1 >= mp.size())
            continue;
        if (mp.left(slash + 1) == real)
            names.push_back(mp.mid(slash + 1));
    }
    return names;
}

struct TDirCloser
{
    void operator()(DIR* d) const { closedir(d); }
};

// Fills everything but the name; false when the entry vanished meanwhile.
bool StatEntry(int dirFd, const char* name, const std::vector<QByteArray>& virtualNames,
               TFoundFile& found)
{
    struct stat st;
    bool brokenLink = false;
    if (fstatat(dirFd, name, &st, 0) != 0) {
        if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return false;
        brokenLink = true;
    }
    found.IsDir = !brokenLink && S_ISDIR(st.st_mode);
    found.Size = found.IsDir ? 0 : qint64(st.st_size);
    found.MTime = qint64(st.st_mtim.tv_sec);
    const time_t stamp = st.st_mtim.tv_sec;
    found.LocalValid = localtime_r(&stamp, &found.Local) != nullptr;
    found.Hidden = name[0] == '.';
    // A dangling link is still a file the user made; it is not a system object.
    found.System = !brokenLink && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
    if (found.IsDir && !virtualNames.empty()) {
        for (const QByteArray& v : virtualNames)
            if (v == name)
                found.System = true;
    }
    return true;
}

// ---- a large folder's stats on two threads ----
//
// The calling thread reads the names in runs; a helper stats the runs from the first on
// while the rest are read, and between runs the caller hands out the entries of those
// statted so far. Once every name is read, the caller hands out the rest run by run in
// directory order, stat'ing itself a run nobody has taken yet, from the last one back while
// it waits for the helper. Whatever the helper allocates is freed before it ends, so the
// entries' records all come from the caller's allocator, as without a helper.

// Names taken at a time: the two threads take turns with the runs, so a thread the system
// lets wait leaves more of them to the other.
constexpr size_t SplitRun = 512;

// One entry after its stat, with the fields of its local time that are kept.
struct TStatted
{
    qint64 Size;
    qint64 MTime;
    qint32 Year;
    qint32 UtcOffset;
    uint16_t YearDay;
    uint8_t Month, Day, Hour, Minute, Second, WeekDay;
    int8_t Dst;
    uint8_t Flags;
};
enum : uint8_t { ListedFlag = 1, DirFlag = 2, HiddenFlag = 4, SystemFlag = 8, LocalFlag = 16 };

struct TNameRun
{
    enum class TState { Waiting, Claimed, Statted };
    std::vector<char> Bytes;     // the names one after another, each with its zero end
    std::vector<uint32_t> Starts;
    std::vector<TStatted> Statted;
    TState State = TState::Waiting;  // guarded by TSharedListing::Lock
};

struct TSharedListing
{
    int DirFd = -1;
    const TWildcard* Wildcard = nullptr;
    const std::vector<QByteArray>* VirtualNames = nullptr;

    std::mutex Lock;
    std::condition_variable Changed;
    std::vector<std::unique_ptr<TNameRun>> Runs;  // grows while read, under Lock
    bool ReadDone = false;
    bool Stop = false;

    void StatRun(TNameRun& run) const
    {
        const bool all = Wildcard->MatchesAll();
        TFoundFile found;
        for (size_t i = 0; i < run.Starts.size(); ++i) {
            const char* raw = run.Bytes.data() + run.Starts[i];
            TStatted& out = run.Statted[i];
            out.Flags = 0;
            if (!all && !Wildcard->Matches(DecodeFileName(
                            QByteArrayView(raw, qsizetype(std::strlen(raw))))))
                continue;
            if (!StatEntry(DirFd, raw, *VirtualNames, found))
                continue;
            out.Size = found.Size;
            out.MTime = found.MTime;
            const struct tm& local = found.Local;
            out.Year = local.tm_year;
            out.UtcOffset = qint32(local.tm_gmtoff);
            out.YearDay = uint16_t(local.tm_yday);
            out.Month = uint8_t(local.tm_mon);
            out.Day = uint8_t(local.tm_mday);
            out.Hour = uint8_t(local.tm_hour);
            out.Minute = uint8_t(local.tm_min);
            out.Second = uint8_t(local.tm_sec);
            out.WeekDay = uint8_t(local.tm_wday);
            out.Dst = int8_t(local.tm_isdst > 0 ? 1 : local.tm_isdst < 0 ? -1 : 0);
            out.Flags = uint8_t(ListedFlag | (found.IsDir ? DirFlag : 0)
                                | (found.Hidden ? HiddenFlag : 0)
                                | (found.System ? SystemFlag : 0)
                                | (found.LocalValid ? LocalFlag : 0));
        }
    }

    // The helper's part: the runs in order, as far as they are read and nobody took them.
    void Help()
    {
        std::unique_lock<std::mutex> lock(Lock);
        size_t next = 0;
        while (!Stop) {
            while (next < Runs.size() && Runs[next]->State != TNameRun::TState::Waiting)
                ++next;
            if (next < Runs.size()) {
                TNameRun& run = *Runs[next];
                run.State = TNameRun::TState::Claimed;
                lock.unlock();
                bool done = true;
                try {
                    StatRun(run);
                } catch (...) {
                    // Short of memory: the run goes back to the caller, who does the rest.
                    done = false;
                }
                lock.lock();
                run.State = done ? TNameRun::TState::Statted : TNameRun::TState::Waiting;
                Changed.notify_all();
                if (!done)
                    return;
                continue;
            }
            if (ReadDone)
                return;
            Changed.wait(lock);
        }
    }

    // Waits until run `k` is statted, stat'ing it, or runs after it, meanwhile.
    void AwaitRun(size_t k, size_t& back)
    {
        std::unique_lock<std::mutex> lock(Lock);
        TNameRun& run = *Runs[k];
        while (run.State != TNameRun::TState::Statted) {
            TNameRun* own = nullptr;
            if (run.State == TNameRun::TState::Waiting) {
                own = &run;
            } else {
                while (back > k + 1 && Runs[back - 1]->State != TNameRun::TState::Waiting)
                    --back;
                if (back > k + 1)
                    own = Runs[--back].get();
            }
            if (!own) {
                Changed.wait(lock);
                continue;
            }
            own->State = TNameRun::TState::Claimed;
            lock.unlock();
            StatRun(*own);
            lock.lock();
            own->State = TNameRun::TState::Statted;
        }
    }
};

// FindFiles' listing by wildcard of an open folder, for a large one with a helper thread.
template <typename Callback>
void ListShared(DIR* dir, const TWildcard& wildcard, const std::vector<QByteArray>& virtualNames,
                Callback&& onFound)
{
    TSharedListing shared;
    shared.DirFd = dirfd(dir);
    shared.Wildcard = &wildcard;
    shared.VirtualNames = &virtualNames;
    std::thread helper;
    // On every way out, an exception from `onFound` too, the helper is stopped first.
    struct THelperStop
    {
        TSharedListing& Shared;
        std::thread& Helper;
        ~THelperStop()
        {
            {
                std::lock_guard<std::mutex> lock(Shared.Lock);
                Shared.Stop = true;
            }
            Shared.Changed.notify_all();
            if (Helper.joinable())
                Helper.join();
        }
    } stopHelper{shared, helper};

    bool helperTried = std::thread::hardware_concurrency() < 2;
    size_t names = 0;
    auto run = std::make_unique<TNameRun>();
    const auto publish = [&] {
        names += run->Starts.size();
        run->Statted.resize(run->Starts.size());
        {
            std::lock_guard<std::mutex> lock(shared.Lock);
            shared.Runs.push_back(std::move(run));
        }
        shared.Changed.notify_all();
        run = std::make_unique<TNameRun>();
        if (!helperTried && names >= FindFilesSplitFrom) {
            helperTried = true;
            try {
                helper = std::thread([&shared] { shared.Help(); });
            } catch (const std::system_error&) {
                // No thread to be had: this one stats every run.
            }
        }
    };
    // Hands out one statted run's entries and lets its memory go at once.
    TFoundFile found;
    const auto handOut = [&](TNameRun& r) {
        for (size_t i = 0; i < r.Starts.size(); ++i) {
            const TStatted& s = r.Statted[i];
            if (!(s.Flags & ListedFlag))
                continue;
            const char* raw = r.Bytes.data() + r.Starts[i];
            found.Name = DecodeFileName(QByteArrayView(raw, qsizetype(std::strlen(raw))));
            found.Size = s.Size;
            found.MTime = s.MTime;
            found.IsDir = s.Flags & DirFlag;
            found.Hidden = s.Flags & HiddenFlag;
            found.System = s.Flags & SystemFlag;
            found.LocalValid = s.Flags & LocalFlag;
            found.Local = {};
            if (found.LocalValid) {
                found.Local.tm_year = s.Year;
                found.Local.tm_gmtoff = s.UtcOffset;
                found.Local.tm_yday = s.YearDay;
                found.Local.tm_mon = s.Month;
                found.Local.tm_mday = s.Day;
                found.Local.tm_hour = s.Hour;
                found.Local.tm_min = s.Minute;
                found.Local.tm_sec = s.Second;
                found.Local.tm_wday = s.WeekDay;
                found.Local.tm_isdst = s.Dst;
            }
            onFound(found);
        }
        std::vector<char>().swap(r.Bytes);
        std::vector<uint32_t>().swap(r.Starts);
        std::vector<TStatted>().swap(r.Statted);
    };
    // While the names are read, the runs the helper has statted go out in order: the entries
    // reach the caller meanwhile, and the runs' memory is not all held at once. Only this
    // thread adds runs, so it may look at the list without the lock; their states need it.
    size_t handedOut = 0;
    const auto handOutStatted = [&] {
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(shared.Lock);
                if (handedOut >= shared.Runs.size()
                    || shared.Runs[handedOut]->State != TNameRun::TState::Statted)
                    return;
            }
            handOut(*shared.Runs[handedOut++]);
        }
    };
    while (const dirent* entry = readdir(dir)) {
        const char* raw = entry->d_name;
        if (raw[0] == '.' && (raw[1] == 0 || (raw[1] == '.' && raw[2] == 0)))
            continue;
        run->Starts.push_back(uint32_t(run->Bytes.size()));
        run->Bytes.insert(run->Bytes.end(), raw, raw + std::strlen(raw) + 1);
        if (run->Starts.size() == SplitRun) {
            publish();
            handOutStatted();
        }
    }
    if (!run->Starts.empty())
        publish();
    {
        std::lock_guard<std::mutex> lock(shared.Lock);
        shared.ReadDone = true;
    }
    shared.Changed.notify_all();

    // Read once more, not changed any more: the runs need no lock, their states do.
    size_t back = shared.Runs.size();
    for (size_t k = handedOut; k < shared.Runs.size(); ++k) {
        shared.AwaitRun(k, back);
        handOut(*shared.Runs[k]);
    }
}

// The listing behind FindFiles and FindFirstMatch; `onFound` returns false to stop. A
// listing that never stops early may share a large folder's stats with a helper thread.
template <typename Callback>
bool ListMatches(const QString& patternPath, bool mayShare, Callback&& onFound)
{
    const qsizetype slash = patternPath.lastIndexOf(u'/');
    const QString pattern = patternPath.mid(slash + 1);
    const QByteArray folder =
        slash >= 0 ? EncodeFileName(patternPath.left(slash + 1)) : QByteArray("./");

    TFd dirFd(open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd.Get() < 0)
        return false;
    if (pattern.isEmpty())
        return true;

    const std::vector<QByteArray> virtualNames = VirtualMountNamesIn(folder);
    TFoundFile found;

    // A name without wildcards is looked up directly first, so that the entry spelled as
    // asked comes first and a lookup of one file's path needs no read of the folder.
    QByteArray exact;
    const bool literal = !HasWildcards(pattern);
    if (literal) {
        if (pattern == QLatin1String(".") || pattern == QLatin1String(".."))
            return true;
        exact = EncodeFileName(pattern);
        if (StatEntry(dirFd.Get(), exact.constData(), virtualNames, found)) {
            found.Name = pattern;
            if (!onFound(found))
                return true;
        }
        if (!HasCaseVariants(pattern))
            return true;
    }

    std::unique_ptr<DIR, TDirCloser> dir(fdopendir(dirFd.Get()));
    if (!dir)
        return false;
    dirFd.Release();  // owned by `dir` now
    const int fd = dirfd(dir.get());
    const TWildcard wildcard(pattern);
    if (mayShare && !literal) {
        ListShared(dir.get(), wildcard, virtualNames, onFound);
        return true;
    }

    // A name matches a literal only with as many UTF-16 units as the literal has, and each
    // unit takes one to three bytes of UTF-8 (an escaped bad byte one, a surrogate pair four
    // for two units): names of any other byte length are passed over without decoding.
    const qsizetype minBytes = pattern.size();
    const qsizetype maxBytes = 3 * pattern.size();

    while (const dirent* entry = readdir(dir.get())) {
        const char* raw = entry->d_name;
        if (raw[0] == '.' && (raw[1] == 0 || (raw[1] == '.' && raw[2] == 0)))
            continue;
        const qsizetype rawSize = qsizetype(std::strlen(raw));
        if (literal) {
            if (rawSize < minBytes || rawSize > maxBytes)
                continue;
            if (rawSize == exact.size() && std::memcmp(raw, exact.constData(), rawSize) == 0)
                continue; // reported above
        }
        found.Name = DecodeFileName(QByteArrayView(raw, rawSize));
        if (!wildcard.Matches(found.Name))
            continue;
        if (!StatEntry(fd, raw, virtualNames, found))
            continue;
        if (!onFound(found))
            break;
    }
    return true;
}

} // namespace

TWildcard::TWildcard(const QString& pattern)
{
    FPattern.resize(pattern.size());
    bool onlyStars = !pattern.isEmpty();
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const char16_t c = pattern.at(i).unicode();
        FPattern[i] = QChar(Fold(c));
        if (c != u'*')
            onlyStars = false;
    }
    FAll = onlyStars || pattern == QLatin1String("*.*");
}

bool TWildcard::Matches(const QString& name) const
{
    if (FAll)
        return true;
    const char16_t* p = reinterpret_cast<const char16_t*>(FPattern.constData());
    const char16_t* n = reinterpret_cast<const char16_t*>(name.constData());
    const qsizetype plen = FPattern.size();
    const qsizetype nlen = name.size();
    qsizetype pi = 0, ni = 0, star = -1, mark = 0;
    while (ni < nlen) {
        if (pi < plen && p[pi] == u'*') {
            star = pi++;
            mark = ni;
        } else if (pi < plen && (p[pi] == u'?' || p[pi] == Fold(n[ni]))) {
            ++pi;
            ++ni;
        } else if (star >= 0) {
            pi = star + 1;
            ni = ++mark;
        } else {
            return false;
        }
    }
    while (pi < plen && p[pi] == u'*')
        ++pi;
    return pi == plen;
}

bool FindFiles(const QString& patternPath, const std::function<void(const TFoundFile&)>& onFound)
{
    return ListMatches(patternPath, true, [&](const TFoundFile& f) {
        onFound(f);
        return true;
    });
}

bool FindFirstMatch(const QString& patternPath, TFoundFile& found)
{
    bool any = false;
    ListMatches(patternPath, false, [&](const TFoundFile& f) {
        found = f;
        any = true;
        return false;
    });
    return any;
}

bool CanListFolder(const QString& folder)
{
    const QByteArray path = folder.isEmpty() ? QByteArray("./") : EncodeFileName(folder);
    TFd fd(open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.Get() < 0)
        return false;
    std::unique_ptr<DIR, TDirCloser> dir(fdopendir(fd.Get()));
    if (!dir)
        return false;
    fd.Release();
    // A medium that went away fails on the first read, not on the open.
    errno = 0;
    if (!readdir(dir.get()) && errno != 0)
        return false;
    return true;
}
