#pragma once
// Tells when the entries of one folder change on disk, whoever changes them: added, removed,
// renamed, written and closed, or given new attributes (a touch). Unlike QFileSystemWatcher,
// which is silent when a file inside a watched folder is written in place, it also reports
// content changes, and it names the entries that changed.
//
// Linux: one inotify instance for the whole program, read on the event loop of the thread
// that made the first watch (the user-interface thread).

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

class TFolderWatcher : public QObject
{
public:
    explicit TFolderWatcher(QObject* parent = nullptr);
    ~TFolderWatcher() override;

    // Watches `folder` instead of whatever was watched before. False, and nothing is watched,
    // when the folder is missing or the system refuses (no inotify, the user's limit of
    // watches reached, a file system that cannot be watched).
    bool Watch(const QString& folder);
    void Stop();
    bool Watching() const { return FWd >= 0; }
    QString Folder() const { return FFolder; }

    // One call per batch of events read together. `names` are the changed entries' names
    // (no folder, decoded with DecodeFileName); an empty name stands for the folder's own
    // attributes. `unknown`: events were lost (the system's queue overflowed), so anything
    // may have changed.
    std::function<void(const QStringList& names, bool unknown)> OnChange;
    // The folder itself was removed, moved away or unmounted. The watch has ended.
    std::function<void()> OnGone;

    // Tests stand in a file system that refuses watches: Watch fails for every folder the
    // predicate accepts. An empty function restores the real behaviour.
    static void SetRefusal(std::function<bool(const QString& folder)> refuse);

private:
    friend class TInotify;
    void Deliver(const QStringList& names, bool unknown);
    void DeliverGone();

    QString FFolder;
    int FWd = -1;
};
