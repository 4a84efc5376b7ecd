#include "platform/FolderWatcher.h"

#include <QFileInfo>
#include <QPointer>
#include <QSocketNotifier>
#include <cerrno>
#include <cstring>
#include <map>
#include <unistd.h>
#include <utility>
#include <vector>

#include <sys/inotify.h>

#include "platform/Paths.h"

namespace {

// Entries added, removed, renamed, written and closed, or touched; the folder itself removed
// or moved. A bare write (IN_MODIFY) is left out: a copy in progress would report every
// block, and the file is reported once it is closed.
constexpr uint32_t WatchedEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO
                                   | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF
                                   | IN_ONLYDIR;

std::function<bool(const QString&)>& Refusal()
{
    static std::function<bool(const QString&)> refuse;
    return refuse;
}

} // namespace

// The program's one inotify instance. Many panels may watch folders at once; the system
// allows a user only a few instances (128 by default), so they share this one. Two watchers
// of the same folder share its watch descriptor, which goes when the last of them stops.
class TInotify
{
public:
    static TInotify* Existing() { return Instance; }
    // The instance, made on first use; none when the system gives no inotify instance.
    static TInotify* Get()
    {
        if (!Instance) {
            const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
            if (fd < 0)
                return nullptr;
            Instance = new TInotify(fd);
        }
        return Instance;
    }

    int Add(const QString& folder, TFolderWatcher* watcher)
    {
        const int wd = inotify_add_watch(FFd, EncodeFileName(folder).constData(), WatchedEvents);
        if (wd >= 0)
            FWatchers.emplace(wd, watcher);
        return wd;
    }

    void Remove(int wd, TFolderWatcher* watcher)
    {
        const auto [first, last] = FWatchers.equal_range(wd);
        for (auto it = first; it != last; ++it) {
            if (it->second == watcher) {
                FWatchers.erase(it);
                break;
            }
        }
        if (FWatchers.count(wd) == 0)
            inotify_rm_watch(FFd, wd);
        ReleaseIfUnused();
    }

    // Closes the instance when no watch is left; events still queued for removed watches
    // have no one to go to. Inside a read it goes once the read is over.
    void ReleaseIfUnused()
    {
        if (!FWatchers.empty())
            return;
        if (Instance == this)
            Instance = nullptr;
        if (!FReading)
            delete this;
    }

private:
    explicit TInotify(int fd) : FFd(fd), FNotifier(fd, QSocketNotifier::Read)
    {
        QObject::connect(&FNotifier, &QSocketNotifier::activated, [this] { ReadEvents(); });
    }
    ~TInotify() { close(FFd); }

    struct TBatch
    {
        QStringList Names;
        bool Unknown = false;
        bool Gone = false;
    };

    void ReadEvents()
    {
        FReading = true;
        Dispatch(ReadBatches());
        FReading = false;
        if (Instance != this)
            delete this;  // the last watcher stopped while its handler ran
    }

    std::map<int, TBatch> ReadBatches()
    {
        std::map<int, TBatch> batches;
        bool overflow = false;
        alignas(inotify_event) char buffer[64 * 1024];
        // Bounded: a folder that changes without pause must not keep the event loop here.
        for (int reads = 0; reads < 16; ++reads) {
            const ssize_t got = read(FFd, buffer, sizeof buffer);
            if (got <= 0)
                break;
            for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += ssize_t(sizeof(inotify_event)) + event->len;
                if (event->mask & IN_Q_OVERFLOW) {
                    overflow = true;
                    continue;
                }
                if (FWatchers.count(event->wd) == 0)
                    continue;  // a watch we removed; its last events come after
                TBatch& batch = batches[event->wd];
                if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED)) {
                    batch.Gone = true;
                    continue;
                }
                if (event->len > 0)
                    batch.Names.append(DecodeFileName(QByteArrayView(event->name, qsizetype(strnlen(event->name, event->len)))));
                else
                    batch.Names.append(QString());
            }
        }
        if (overflow) {
            for (const auto& watch : FWatchers)
                batches[watch.first].Unknown = true;
        }
        return batches;
    }

    void Dispatch(const std::map<int, TBatch>& batches)
    {
        // The watchers' handlers may stop or destroy any watcher, and with the last one this
        // object: everything needed is taken first.
        std::vector<std::pair<QPointer<TFolderWatcher>, TBatch>> deliveries;
        for (const auto& [wd, batch] : batches) {
            const auto [first, last] = FWatchers.equal_range(wd);
            for (auto it = first; it != last; ++it)
                deliveries.emplace_back(QPointer<TFolderWatcher>(it->second), batch);
        }
        for (auto& [watcher, batch] : deliveries) {
            if (!watcher)
                continue;
            if (batch.Gone)
                watcher->DeliverGone();
            else
                watcher->Deliver(batch.Names, batch.Unknown);
        }
    }

    static inline TInotify* Instance = nullptr;
    int FFd;
    bool FReading = false;
    QSocketNotifier FNotifier;
    std::multimap<int, TFolderWatcher*> FWatchers;
};

TFolderWatcher::TFolderWatcher(QObject* parent) : QObject(parent) {}

TFolderWatcher::~TFolderWatcher()
{
    Stop();
}

bool TFolderWatcher::Watch(const QString& folder)
{
    Stop();
    FFolder = folder;
    if (folder.isEmpty() || (Refusal() && Refusal()(folder)))
        return false;
    TInotify* inotify = TInotify::Get();
    if (!inotify)
        return false;
    FWd = inotify->Add(folder, this);
    if (FWd < 0) {
        FWd = -1;
        inotify->ReleaseIfUnused();
        return false;
    }
    return true;
}

void TFolderWatcher::Stop()
{
    if (FWd < 0)
        return;
    const int wd = std::exchange(FWd, -1);
    if (TInotify* inotify = TInotify::Existing())
        inotify->Remove(wd, this);
}

void TFolderWatcher::SetRefusal(std::function<bool(const QString&)> refuse)
{
    Refusal() = std::move(refuse);
}

void TFolderWatcher::Deliver(const QStringList& names, bool unknown)
{
    if (OnChange)
        OnChange(names, unknown);
}

void TFolderWatcher::DeliverGone()
{
    // The system has ended the watch (or will with IN_IGNORED); a folder moved away would
    // otherwise go on being watched where it went.
    Stop();
    if (OnGone)
        OnGone();
}
