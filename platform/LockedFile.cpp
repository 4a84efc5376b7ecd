/*
 * Wraps POSIX open, flock, pread, fstat, fsync and faccessat for files that several programs
 * share. Opens use O_NONBLOCK so a FIFO of that name cannot stall them, keep only regular files,
 * and then switch back to blocking. Reads go through pread, so the descriptor's offset never
 * moves. Holds are flock locks polled with a growing pause until a deadline, and stamps come from
 * stat fields with nanosecond times. Every system call that a signal can interrupt (EINTR) is
 * repeated.
 */
#include "platform/LockedFile.h"

#include "platform/Paths.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Repeats the open while a signal interrupts it. O_CLOEXEC keeps the descriptor out of programs
// started through exec, and 0666 is the mode a created file gets before the umask.
int OpenRetrying(const QByteArray& name, int flags)
{
    int fd;
    do
        fd = ::open(name.constData(), flags | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// A folder (or a device, a FIFO) of the file's name is no file to keep blocks in.
int KeepRegular(int fd)
{
    struct stat st;
    // A failed fstat counts like a file that is not regular: the descriptor is closed and -1
    // returned, so callers see one failure value. A negative fd passes through unchanged.
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TFileStamp StampOf(const struct stat& st)
{
    TFileStamp stamp;
    stamp.Exists = true;
    stamp.Device = quint64(st.st_dev);
    stamp.Inode = quint64(st.st_ino);
    stamp.Size = qint64(st.st_size);
    // Seconds and nanoseconds are joined into one nanosecond count, so two writes within the same
    // second still give different stamps; e.g. 3 s and 250 ns give 3000000250.
    stamp.ModifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    stamp.ChangedNs = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return stamp;
}

} // namespace

int OpenSharedFile(const QString& path, bool create, bool* writable)
{
    const QByteArray name = EncodeFileName(path);
    // O_NONBLOCK keeps a FIFO of that name from stalling the open; it is refused below.
    int fd = KeepRegular(OpenRetrying(name, O_RDWR | O_NONBLOCK | (create ? O_CREAT : 0)));
    // Taken before the fallback below, so a file that only the read-only second try opens reports
    // not writable.
    bool canWrite = fd >= 0;
    // A folder of that name fails with EISDIR and is not tried again; any other failure, such as
    // missing write permission, gets a read-only try.
    if (fd < 0 && errno != EISDIR)
        fd = KeepRegular(OpenRetrying(name, O_RDONLY | O_NONBLOCK));
    if (fd >= 0) {
        // Clearing O_NONBLOCK makes later reads and writes block as usual; a failed F_GETFL leaves
        // the flags as they were.
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags != -1)
            ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    if (writable)
        *writable = fd >= 0 && canWrite;
    return fd;
}

int OpenSharedFileForReading(const QString& path)
{
    const int fd = KeepRegular(OpenRetrying(EncodeFileName(path), O_RDONLY | O_NONBLOCK));
    if (fd >= 0) {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags != -1)
            ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    return fd;
}

bool ReadFileAt(int fd, qint64 position, char* buffer, qint64 size)
{
    while (size > 0) {
        // pread may return fewer bytes than asked, so the loop moves buffer and position on and
        // asks for the rest. End of file (0) or any error other than EINTR returns false, even
        // after part was read.
        const ssize_t got = ::pread(fd, buffer, size_t(size), off_t(position));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        buffer += got;
        position += got;
        size -= got;
    }
    return true;
}

void CloseSharedFile(int fd)
{
    if (fd >= 0)
        ::close(fd);  // closing the last descriptor of the description drops its hold
}

bool HoldFile(int fd, TFileHold kind, int waitMs)
{
    if (fd < 0)
        return false;
    // LOCK_NB makes each try return at once; the loop below does the waiting.
    const int operation = (kind == TFileHold::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    // Holders keep the file for one block or one index save, so a short poll is enough; a
    // blocking wait could stall the user-interface thread behind a slow disk.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    auto pause = std::chrono::microseconds(200);
    for (;;) {
        if (::flock(fd, operation) == 0)
            return true;
        if (errno == EINTR)
            continue;
        // Any error other than contention ends the wait at once. Contention ends it only after the
        // deadline, so waitMs 0 still makes exactly one try.
        if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(pause);
        // The pause doubles from 200 µs and stops growing at 2 ms: 200, 400, 800, 1600, 2000, 2000
        // and so on.
        pause = std::min(pause * 2, std::chrono::microseconds(2000));
    }
}

void ReleaseFile(int fd)
{
    if (fd >= 0)
        ::flock(fd, LOCK_UN);
}

TFileStamp FileStampOf(const QString& path)
{
    struct stat st;
    // A missing or unreadable path gives the default stamp, whose Exists is false.
    if (::stat(EncodeFileName(path).constData(), &st) != 0)
        return {};
    return StampOf(st);
}

TFileStamp FileStampOf(int fd)
{
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return {};
    return StampOf(st);
}

bool CanReplaceFile(const QString& path)
{
    const QByteArray name = EncodeFileName(path);
    const qsizetype slash = name.lastIndexOf('/');
    // The folder is the part before the last slash. A name with no slash means the current folder,
    // and a slash at position 0 keeps "/" itself; e.g. "/a/b.txt" gives "/a" and "/b" gives "/".
    const QByteArray folder = slash < 0 ? QByteArray(".") : name.left(std::max<qsizetype>(slash, 1));
    // Asked with the effective ids, as the open and rename will be.
    if (::faccessat(AT_FDCWD, folder.constData(), W_OK | X_OK, AT_EACCESS) != 0)
        return false;
    // Once the folder check has passed, a file that does not exist yet can be created; an existing
    // one must itself be writable.
    return ::faccessat(AT_FDCWD, name.constData(), F_OK, AT_EACCESS) != 0
           || ::faccessat(AT_FDCWD, name.constData(), W_OK, AT_EACCESS) == 0;
}

bool SyncFileToDisk(int fd)
{
    if (fd < 0)
        return false;
    int result;
    do
        result = ::fsync(fd);
    while (result != 0 && errno == EINTR);
    return result == 0;
}

bool SyncFolderOf(const QString& path)
{
    const QByteArray name = EncodeFileName(path);
    const qsizetype slash = name.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray(".") : name.left(std::max<qsizetype>(slash, 1));
    // O_DIRECTORY makes the open fail for anything but a folder; fsync on the folder's descriptor
    // flushes its entries.
    const int fd = OpenRetrying(folder, O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return false;
    const bool synced = SyncFileToDisk(fd);
    ::close(fd);
    return synced;
}
