#pragma once
// Listing the subfolders of a folder, for the directory tree. Fast on folders with many
// thousands of entries: the directory entry's own type answers where it can, only links and
// entries of unknown type cost a stat, and the level below is opened relative to its parent.

#include <QByteArray>
#include <QString>
#include <vector>

class TSystemFolders;

struct TSubFolder
{
    QString Name;        // decoded with DecodeFileName: round-trips through EncodeFileName
    bool Hidden = false; // the name begins with '.'
    bool System = false; // the mount point of a virtual file system
    // With the level below: this folder's own subfolders (their Below stays empty).
    std::vector<TSubFolder> Below;
};

struct TSubFolderFilter
{
    bool ShowHidden = false;
    bool ShowSystem = false;  // a folder that is both needs both
};

// Appends the subfolders of `folder` that pass `filter` to `out`, in directory order; links
// to folders count as folders, "." and ".." never do. With `levelBelow`, each one's own
// subfolders are listed into its Below as well. False when the folder cannot be listed;
// what was found before a read error stays in `out`, and a subfolder that cannot be listed
// simply has nothing below.
bool ListSubFolders(const QString& folder, const TSubFolderFilter& filter,
                    const TSystemFolders& system, std::vector<TSubFolder>& out,
                    bool levelBelow = false);

// Counters of the work done by ListSubFolders, for the benchmark.
struct TSubFolderCounters
{
    quint64 Folders = 0;   // folders opened
    quint64 Entries = 0;   // entries read
    quint64 Stats = 0;     // entries whose type needed a stat
};
TSubFolderCounters& SubFolderCounters();
