#include "platform/SubFolders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/Paths.h"
#include "platform/Volumes.h"

TSubFolderCounters& SubFolderCounters()
{
    static TSubFolderCounters counters;
    return counters;
}

bool ListSubFolders(const QString& folder, const TSubFolderFilter& filter,
                    const TSystemFolders& system, std::vector<TSubFolder>& out)
{
    if (folder.isEmpty())
        return false;
    const QByteArray path = EncodeFileName(folder);
    const int fd = open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    DIR* dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return false;
    }
    TSubFolderCounters& counters = SubFolderCounters();
    ++counters.Folders;
    bool ok = true;
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(dir);
        if (!entry) {
            // A folder removed while it is read, or a medium pulled, ends the listing early.
            ok = errno == 0;
            break;
        }
        const char* raw = entry->d_name;
        if (raw[0] == '.' && (raw[1] == 0 || (raw[1] == '.' && raw[2] == 0)))
            continue;
        ++counters.Entries;
        const bool hidden = raw[0] == '.';
        if (hidden && !filter.ShowHidden)
            continue;
        bool isDir = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
            ++counters.Stats;
            struct stat st;
            // Links are followed: a link to a folder is a folder. One that loops fails here.
            isDir = fstatat(fd, raw, &st, 0) == 0 && S_ISDIR(st.st_mode);
        }
        if (!isDir)
            continue;
        const qsizetype length = qsizetype(std::strlen(raw));
        const bool sys = !system.Empty()
            && system.IsSystemEntry(path, QByteArray::fromRawData(raw, length));
        if (sys && !filter.ShowSystem)
            continue;
        out.push_back({DecodeFileName(QByteArrayView(raw, length)), hidden, sys});
    }
    closedir(dir);
    return ok;
}
