#pragma once
// Folder listing with wildcard patterns, the stand-in for the platform's directory search.

#include <QString>
#include <cstddef>
#include <ctime>
#include <functional>

struct TFoundFile
{
    // Decoded with DecodeFileName: a name that is not valid UTF-8 keeps its bad bytes as
    // escapes, so EncodeFileName gives the entry's real name back and it opens.
    QString Name;
    qint64 Size = 0;     // bytes; 0 for folders
    qint64 MTime = 0;    // last write, seconds since the epoch (UTC)
    bool IsDir = false;
    bool Hidden = false; // name begins with '.'
    bool System = false; // neither regular file nor folder, or a virtual file system's mount point
    // MTime as localtime_r gives it, worked out beside the stat, which in a large folder is
    // on another thread; false in LocalValid where MTime has no local time.
    bool LocalValid = false;
    struct tm Local = {};
};

// A wildcard pattern compiled once: '*' and '?', matched case-insensitively; "*.*" matches
// every name, also names without a dot.
class TWildcard
{
public:
    explicit TWildcard(const QString& pattern);
    bool Matches(const QString& name) const;
    // Whether every name matches, so that no name need be looked at.
    bool MatchesAll() const { return FAll; }
private:
    QString FPattern;  // case-folded
    bool FAll = false;
};

// Lists the entries of the folder part of `patternPath` whose names match its last component,
// in directory order, following symbolic links (a broken link is reported with its own data,
// as a plain file). "." and ".." are never reported. A last component without '*' or '?'
// matches names that differ from it in letter case only, like every other pattern; the entry
// spelled exactly as given comes first. An empty one matches nothing. A path without '/' is
// looked up in the current folder.
// A folder of FindFilesSplitFrom names or more has its entries stat'ed on this thread and one
// more at once; `onFound` is still called on this thread only, in the order above.
// Returns false when the folder cannot be listed.
bool FindFiles(const QString& patternPath, const std::function<void(const TFoundFile&)>& onFound);
// Below this many names a second thread would cost more than it saves.
inline constexpr size_t FindFilesSplitFrom = 2000;
// The first entry FindFiles would report, without reading the rest of the folder.
bool FindFirstMatch(const QString& patternPath, TFoundFile& found);
// Whether `folder` can be opened and read (an empty folder can); never prompts.
bool CanListFolder(const QString& folder);
