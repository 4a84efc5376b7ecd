#pragma once
// File permissions as a user meets them, also when the tests run as root (as in a container):
// there root passes every permission check, so a read-only folder would prove nothing. While
// a TUnprivileged lives, the process acts as the user "nobody" (effective ids only, so the
// destructor can switch back), and the given folders, with everything in them, belong to it.

#include <QDirIterator>
#include <QFile>
#include <QStringList>

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

class TUnprivileged
{
public:
    // No folders: nothing changes.
    explicit TUnprivileged(const QStringList& folders)
    {
        if (::geteuid() != 0 || folders.isEmpty())
            return;
        // Walked by the names' bytes, which need not be UTF-8, and never through a link.
        for (const QString& folder : folders)
            (void)::nftw(QFile::encodeName(folder).constData(), Own, 32, FTW_PHYS);
        FSwitched = ::setegid(NobodyId) == 0 && ::seteuid(NobodyId) == 0;
    }
    ~TUnprivileged()
    {
        if (FSwitched) {
            (void)::seteuid(0);
            (void)::setegid(0);
        }
    }
    TUnprivileged(const TUnprivileged&) = delete;
    TUnprivileged& operator=(const TUnprivileged&) = delete;

    // Whether permissions now apply: a user, or root acting as nobody.
    bool Effective() const { return ::geteuid() != 0; }

private:
    static constexpr uid_t NobodyId = 65534;
    static int Own(const char* path, const struct stat*, int, struct FTW*)
    {
        (void)::lchown(path, NobodyId, NobodyId);
        return 0;
    }
    bool FSwitched = false;
};
