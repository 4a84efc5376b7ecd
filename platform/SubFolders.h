#pragma once
// Listing the subfolders of a folder, for the directory tree. Fast on folders with many
// thousands of entries: the directory entry's own type answers where it can, and only links
// and entries of unknown type cost a stat.

#include <QByteArray>
#include <QString>
#include <vector>

class TSystemFolders;

struct TSubFolder
{
    QString Name;        // decoded with DecodeFileName: round-trips through EncodeFileName
    bool Hidden = false; // the name begins with '.'
    bool System = false; // the mount point of a virtual file system
};

struct TSubFolderFilter
{
    bool ShowHidden = false;
    bool ShowSystem = false;  // a folder that is both needs both
};

// Appends the subfolders of `folder` that pass `filter` to `out`, in directory order; links
// to folders count as folders, "." and ".." never do. False when the folder cannot be
// listed; what was found before a read error stays in `out`.
bool ListSubFolders(const QString& folder, const TSubFolderFilter& filter,
                    const TSystemFolders& system, std::vector<TSubFolder>& out);

// Counters of the work done by ListSubFolders since the last reset, for the benchmark.
struct TSubFolderCounters
{
    quint64 Folders = 0;   // folders opened
    quint64 Entries = 0;   // entries read
    quint64 Stats = 0;     // entries whose type needed a stat
};
TSubFolderCounters& SubFolderCounters();
