#include "platform/LockedFile.h"

#include "platform/Paths.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

int OpenLockedFile(const QString& path)
{
    const QByteArray name = EncodeFileName(path);
    int fd;
    do
        fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    // flock belongs to the open file description, so a second open() in this same process
    // is refused just like another process.
    int rc;
    do
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void CloseLockedFile(int fd)
{
    if (fd >= 0)
        ::close(fd);  // closing the last descriptor of the description drops the flock
}
