#include "tests/helpers/TestDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/Paths.h"

namespace {

// Removes the entry `name` of the folder open as `parent` (or a path, with AT_FDCWD).
bool RemoveEntry(int parent, const char* name)
{
    struct stat st {};
    if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(st.st_mode))
        return ::unlinkat(parent, name, 0) == 0 || errno == ENOENT;
    // Listing a folder and removing what is in it takes all three of the owner's rights,
    // which a test may have taken away.
    if ((st.st_mode & S_IRWXU) != S_IRWXU)
        (void)::fchmodat(parent, name, (st.st_mode & 07777) | S_IRWXU, AT_SYMLINK_NOFOLLOW);
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        if (DIR* dir = ::fdopendir(fd)) {
            // All names first: removing entries while reading on may skip some.
            std::vector<std::string> names;
            while (const dirent* entry = ::readdir(dir)) {
                const std::string entryName = entry->d_name;
                if (entryName != "." && entryName != "..")
                    names.push_back(entryName);
            }
            for (const std::string& entryName : names)
                RemoveEntry(::dirfd(dir), entryName.c_str());
            ::closedir(dir);
        } else {
            ::close(fd);
        }
    }
    return ::unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT;
}

// The folders of the TestDirs alive in this process. A test process that ends by exit() in
// the middle of a test, as a death test's child does, destroys no TestDir, but it does
// destroy static objects: this one then removes what is left. Folders are kept with the
// process that made them, so that a forked child never removes its parent's.
struct TLiveDirs
{
    std::mutex Lock;
    std::map<const TestDir*, std::pair<pid_t, QByteArray>> Dirs;

    ~TLiveDirs()
    {
        for (const auto& [dir, made] : Dirs)
            if (made.first == ::getpid())
                RemoveTree(made.second);
    }
};

TLiveDirs& LiveDirs()
{
    static TLiveDirs dirs;
    return dirs;
}

} // namespace

bool RemoveTree(const QByteArray& path)
{
    return !path.isEmpty() && RemoveEntry(AT_FDCWD, path.constData());
}

TestDir::TestDir()
{
    Register();
}

TestDir::TestDir(const QString& templatePath)
    : FDir(templatePath)
{
    Register();
}

void TestDir::Register()
{
    FDir.setAutoRemove(false);
    if (!FDir.isValid())
        return;
    TLiveDirs& live = LiveDirs();
    const std::lock_guard<std::mutex> guard(live.Lock);
    live.Dirs[this] = {::getpid(), EncodeFileName(FDir.path())};
}

TestDir::~TestDir()
{
    TLiveDirs& live = LiveDirs();
    std::pair<pid_t, QByteArray> made;
    {
        const std::lock_guard<std::mutex> guard(live.Lock);
        const auto it = live.Dirs.find(this);
        if (it == live.Dirs.end())
            return;
        made = it->second;
        live.Dirs.erase(it);
    }
    if (made.first == ::getpid())
        RemoveTree(made.second);
}

QString TestDir::Path() const
{
    return FDir.path() + QLatin1Char('/');
}

QString TestDir::AddFile(const QString& name, qint64 size, const QDateTime& modified)
{
    const QString full = Path() + name;
    QDir().mkpath(QFileInfo(full).absolutePath());
    QFile f(full);
    if (f.open(QIODevice::WriteOnly)) {
        if (size > 0)
            f.resize(size);
        if (modified.isValid())
            f.setFileTime(modified, QFileDevice::FileModificationTime);
        f.close();
    }
    return full;
}

QString TestDir::AddDir(const QString& name)
{
    QDir().mkpath(Path() + name);
    return Path() + name;
}

QStringList& RecordedErrors()
{
    static QStringList errors;
    return errors;
}

QString SharedTestData()
{
    QString dir = qEnvironmentVariable("FILEFRAMES_TESTDATA");
    if (dir.isEmpty())
        dir = QStringLiteral(FILEFRAMES_SOURCE_DIR "/../shared/testdata");
    const QFileInfo info(dir);
    if (!info.isDir())
        return {};
    return QDir::cleanPath(info.absoluteFilePath()) + QLatin1Char('/');
}

QString OwnTestData()
{
    return QStringLiteral(FILEFRAMES_SOURCE_DIR "/tests/data/");
}

void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}
