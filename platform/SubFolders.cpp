#include "platform/SubFolders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "platform/FileDescriptor.h"
#include "platform/Paths.h"
#include "platform/Volumes.h"

namespace {

// The kernel's directory record, as getdents64(2) describes it.
struct TDirent64
{
    quint64 Inode;
    qint64 Offset;
    unsigned short Length;
    unsigned char Type;
    char Name[1];
};

// Calls `onFolder(name, length, hidden)` for every subfolder of the open folder `fd` that
// passes the hidden filter. Straight from the kernel's records: no directory stream, no
// buffer allocated per folder. False on a read error.
template <typename OnFolder>
bool ReadFolders(int fd, bool showHidden, OnFolder&& onFolder)
{
    TSubFolderCounters& counters = SubFolderCounters();
    ++counters.Folders;
    alignas(TDirent64) char buffer[32768];
    for (;;) {
        const long got = syscall(SYS_getdents64, fd, buffer, sizeof buffer);
        if (got == 0)
            return true;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        for (long at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const TDirent64*>(buffer + at);
            at += entry->Length;
            const char* raw = entry->Name;
            if (raw[0] == '.' && (raw[1] == 0 || (raw[1] == '.' && raw[2] == 0)))
                continue;
            ++counters.Entries;
            const bool hidden = raw[0] == '.';
            if (hidden && !showHidden)
                continue;
            bool isDir = entry->Type == DT_DIR;
            if (entry->Type == DT_UNKNOWN || entry->Type == DT_LNK) {
                ++counters.Stats;
                struct stat st;
                // Links are followed: a link to a folder is a folder. One that loops fails.
                isDir = fstatat(fd, raw, &st, 0) == 0 && S_ISDIR(st.st_mode);
            }
            if (isDir)
                onFolder(raw, qsizetype(std::strlen(raw)), hidden);
        }
    }
}

} // namespace

TSubFolderCounters& SubFolderCounters()
{
    static TSubFolderCounters counters;
    return counters;
}

bool ListSubFolders(const QString& folder, const TSubFolderFilter& filter,
                    const TSystemFolders& system, std::vector<TSubFolder>& out, bool levelBelow)
{
    if (folder.isEmpty())
        return false;
    QByteArray path = EncodeFileName(folder);
    if (!path.endsWith('/'))
        path.append('/');
    const TFd fd(open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.Get() < 0)
        return false;

    const auto isSystem = [&](const QByteArray& in, const char* raw, qsizetype length) {
        return system.IsMountName(QByteArrayView(raw, length))
            && system.IsSystemEntry(in, QByteArray::fromRawData(raw, length));
    };
    return ReadFolders(fd.Get(), filter.ShowHidden, [&](const char* raw, qsizetype length,
                                                        bool hidden) {
        const bool sys = isSystem(path, raw, length);
        if (sys && !filter.ShowSystem)
            return;
        TSubFolder sub{DecodeFileName(QByteArrayView(raw, length)), hidden, sys, {}};
        if (levelBelow) {
            // Opened by name within its parent: no walk of the whole path per folder.
            const TFd inner(openat(fd.Get(), raw, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (inner.Get() >= 0) {
                QByteArray innerPath;   // made only when a name could be a system folder
                ReadFolders(inner.Get(), filter.ShowHidden, [&](const char* name, qsizetype len,
                                                                bool innerHidden) {
                    bool innerSys = false;
                    if (system.IsMountName(QByteArrayView(name, len))) {
                        if (innerPath.isEmpty()) {
                            innerPath = path;
                            innerPath.append(raw, length).append('/');
                        }
                        innerSys = isSystem(innerPath, name, len);
                    }
                    if (innerSys && !filter.ShowSystem)
                        return;
                    sub.Below.push_back(
                        {DecodeFileName(QByteArrayView(name, len)), innerHidden, innerSys, {}});
                });
            }
        }
        out.push_back(std::move(sub));
    });
}
