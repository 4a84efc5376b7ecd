/*
 * File operations on byte-encoded paths: moving a file into a freedesktop-style trash (files/ and
 * info/ folders with a .trashinfo record per item), deleting a file, and renaming without
 * replacing. MoveToTrash picks a trash on the file's own device (the home trash, then a shared
 * .Trash/uid at the mount's top, then .Trash-uid there). It claims a name by creating the info
 * file exclusively and then renames the file into files/. RenameNoReplace creates the
 * destination's missing folders and removes them again when the rename fails. Failures leave
 * readable errno text in an optional QString.
 */
#include "platform/FileOps.h"

#include <QByteArray>
#include <QDateTime>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "platform/Paths.h"

namespace {

QString ErrnoText(int code)
{
    return qt_error_string(code);
}

// `error` may be null, for callers that want no text.
void SetError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

// Everything before the last '/', without it ("/" for a name right under the root).
QByteArray ParentOf(const QByteArray& path)
{
    // For example, "a/b/c" gives "a/b", "/x" gives "/", and "name" gives ".".
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    if (slash == 0)
        return QByteArrayLiteral("/");
    return path.left(slash);
}

QByteArray BaseOf(const QByteArray& path)
{
    // Without a slash lastIndexOf gives -1, so the whole path comes back; "/a/b" gives "b".
    return path.mid(path.lastIndexOf('/') + 1);
}

QByteArray AbsoluteBytes(const QByteArray& path)
{
    if (path.startsWith('/'))
        return path;
    // With a null buffer getcwd allocates the string, freed below; if it fails, the relative path
    // is returned unchanged.
    char* cwd = getcwd(nullptr, 0);
    if (!cwd)
        return path;
    QByteArray result(cwd);
    std::free(cwd);
    if (!result.endsWith('/'))
        result += '/';
    return result + path;
}

// A folder we may write trash into: created 0700 when missing, and refused when it is a link
// or someone else's.
bool EnsurePrivateFolder(const QByteArray& path)
{
    // EEXIST is accepted, and lstat then checks the entry: a symbolic link fails S_ISDIR, and a
    // folder owned by another uid is refused.
    if (mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st;
    return lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid();
}

bool EnsureTrashFolders(const QByteArray& trash)
{
    // The short circuit stops at the first folder that cannot be made or accepted, so the
    // subfolders are tried only inside an accepted trash folder.
    return EnsurePrivateFolder(trash) && EnsurePrivateFolder(trash + "/files")
           && EnsurePrivateFolder(trash + "/info");
}

// mkdir -p, for the user's data folder, which may not exist on a fresh account.
bool MakeFolderChain(const QByteArray& path)
{
    struct stat st;
    // An existing entry ends the recursion, and a file in the way makes the chain fail. At "/" or
    // "." ParentOf returns the path itself, which stops the climb.
    if (stat(path.constData(), &st) == 0)
        return S_ISDIR(st.st_mode);
    const QByteArray parent = ParentOf(path);
    if (parent != path && !MakeFolderChain(parent))
        return false;
    return mkdir(path.constData(), 0700) == 0 || errno == EEXIST;
}

QByteArray UserDataHome()
{
    // A relative XDG_DATA_HOME is ignored. If HOME is empty and there is no passwd entry, the
    // result is "/.local/share".
    const QByteArray xdg = qgetenv("XDG_DATA_HOME");
    if (xdg.startsWith('/'))
        return xdg;
    QByteArray home = qgetenv("HOME");
    if (home.isEmpty()) {
        if (const passwd* pw = getpwuid(getuid()))
            home = pw->pw_dir;
    }
    return home + "/.local/share";
}

// The device of the nearest existing folder on the way to `path`.
dev_t DeviceOf(QByteArray path)
{
    // Climbs until stat succeeds, so a path that does not exist yet still gets the device of its
    // nearest existing ancestor; 0 when nothing can be stat'ed.
    struct stat st;
    for (;;) {
        if (stat(path.constData(), &st) == 0)
            return st.st_dev;
        const QByteArray parent = ParentOf(path);
        if (parent == path)
            return 0;
        path = parent;
    }
}

// The mount point that holds `folder`: the topmost folder above it on the same device.
QByteArray TopDirOf(QByteArray folder, dev_t device)
{
    struct stat st;
    // For /mnt/usb/a on a device mounted at /mnt/usb, the climb stops because /mnt is on another
    // device, which gives /mnt/usb. A failing stat also stops it.
    while (folder != "/") {
        const QByteArray parent = ParentOf(folder);
        if (stat(parent.constData(), &st) != 0 || st.st_dev != device)
            break;
        folder = parent;
    }
    return folder;
}

struct TTrashPlace
{
    QByteArray Folder;   // the trash folder (holding files/ and info/)
    QByteArray TopDir;   // empty for the home trash: its Path= lines are absolute
};

bool FindTrash(const QByteArray& absolute, dev_t fileDevice, TTrashPlace& place)
{
    const QByteArray home = UserDataHome() + "/Trash";
    // The home trash is used only on the file's own device, because the move into files/ is a
    // rename and cannot cross devices.
    if (DeviceOf(home) == fileDevice) {
        if (!MakeFolderChain(ParentOf(home)) || !EnsureTrashFolders(home))
            return false;
        place = {home, {}};
        return true;
    }
    const QByteArray top = TopDirOf(ParentOf(absolute), fileDevice);
    const QByteArray uid = QByteArray::number(qulonglong(getuid()));
    // For the root mount base is empty, so the paths become "/.Trash" rather than "//.Trash".
    const QByteArray base = top == "/" ? QByteArray() : top;
    // The administrator's shared .Trash counts only when it is a real sticky folder: a link
    // there could send the user's files anywhere.
    struct stat st;
    const QByteArray shared = base + "/.Trash";
    if (lstat(shared.constData(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)
        && EnsureTrashFolders(shared + '/' + uid)) {
        place = {shared + '/' + uid, top};
        return true;
    }
    const QByteArray own = base + "/.Trash-" + uid;
    if (EnsureTrashFolders(own)) {
        place = {own, top};
        return true;
    }
    return false;
}

QByteArray TrashInfoText(const QByteArray& pathLine)
{
    // Path= is percent-encoded with '/' kept; DeletionDate is local time without a zone.
    return QByteArrayLiteral("[Trash Info]\nPath=") + pathLine.toPercentEncoding("/")
           + QByteArrayLiteral("\nDeletionDate=")
           + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toLatin1()
           + '\n';
}

bool WriteAll(int fd, const QByteArray& data)
{
    qsizetype done = 0;
    while (done < data.size()) {
        // Short writes continue from where they stopped and EINTR is retried; a zero-byte write
        // counts as failure so the loop cannot spin.
        const ssize_t n = write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

} // namespace

QString DisplayFileName(const QString& name)
{
    // fromUtf8 replaces invalid bytes, so the result is for display and need not name the entry
    // any more.
    return QString::fromUtf8(EncodeFileName(name));
}

bool EntryExists(const QString& path)
{
    struct stat st;
    // lstat, so a dangling link still counts as existing.
    return lstat(EncodeFileName(path).constData(), &st) == 0;
}

TTrashResult MoveToTrash(const QString& path, QString* error)
{
    // The path must be absolute, because the home trash stores it as given and TopDirOf climbs its
    // parents.
    const QByteArray absolute = AbsoluteBytes(EncodeFileName(path));
    struct stat st;
    if (lstat(absolute.constData(), &st) != 0) {
        SetError(error, ErrnoText(errno));
        return TTrashResult::Failed;
    }
    if (S_ISDIR(st.st_mode)) {
        SetError(error, ErrnoText(EISDIR));
        return TTrashResult::Failed;
    }
    TTrashPlace place;
    if (!FindTrash(absolute, st.st_dev, place))
        return TTrashResult::NoTrash;

    // The home trash keeps the absolute path. A top-dir trash keeps it relative to its top: with
    // top /mnt/usb, "/mnt/usb/a/f" becomes "a/f", and with top "/", "/a/f" becomes "a/f".
    QByteArray pathLine = absolute;
    if (!place.TopDir.isEmpty() && place.TopDir != "/")
        pathLine = absolute.mid(place.TopDir.size() + 1);
    else if (place.TopDir == "/")
        pathLine = absolute.mid(1);
    const QByteArray info = TrashInfoText(pathLine);

    const QByteArray base = BaseOf(absolute);
    // Tries the names base, base.2, base.3 and so on up to base.9999. ENAMETOOLONG ends the
    // search, because longer suffixes cannot help.
    for (int n = 1; n < 10000; ++n) {
        const QByteArray name = n == 1 ? base : base + '.' + QByteArray::number(n);
        const QByteArray infoPath = place.Folder + "/info/" + name + ".trashinfo";
        const QByteArray filesPath = place.Folder + "/files/" + name;
        // The info file claims the name: whoever creates it first owns that name.
        const int fd = open(infoPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            if (errno == ENAMETOOLONG)
                break;
            return TTrashResult::NoTrash;
        }
        const bool written = WriteAll(fd, info);
        // close is checked as well, since a write error can appear only there; the claimed info
        // file is removed on either failure.
        if (close(fd) != 0 || !written) {
            unlink(infoPath.constData());
            return TTrashResult::NoTrash;
        }
        // RENAME_NOREPLACE keeps an existing entry in files/ from being overwritten. On failure
        // the info file is removed before the errno is acted on.
        if (renameat2(AT_FDCWD, absolute.constData(), AT_FDCWD, filesPath.constData(),
                      RENAME_NOREPLACE) == 0)
            return TTrashResult::Trashed;
        const int code = errno;
        unlink(infoPath.constData());
        if (code == EEXIST)
            continue;  // a file left in files/ without its info
        if (code == EXDEV)
            return TTrashResult::NoTrash;
        SetError(error, ErrnoText(code));
        return TTrashResult::Failed;
    }
    return TTrashResult::NoTrash;
}

bool RemoveFile(const QString& path, QString* error)
{
    const QByteArray bytes = EncodeFileName(path);
    struct stat st;
    // lstat, so a link to a folder is unlinked as a link; only real folders are refused with
    // EISDIR.
    if (lstat(bytes.constData(), &st) == 0 && S_ISDIR(st.st_mode)) {
        SetError(error, ErrnoText(EISDIR));
        return false;
    }
    if (unlink(bytes.constData()) == 0)
        return true;
    SetError(error, ErrnoText(errno));
    return false;
}

TRenameResult RenameNoReplace(const QString& source, const QString& destination,
                              QString* error)
{
    const QByteArray from = EncodeFileName(source);
    const QByteArray to = EncodeFileName(destination);
    struct stat st;
    if (lstat(from.constData(), &st) != 0) {
        SetError(error, ErrnoText(errno));
        return TRenameResult::Failed;
    }

    // The missing folders of the destination, outermost first, so that a failed rename can
    // take back exactly what it made.
    std::vector<QByteArray> missing;
    // With "/a/b/c/f" as the destination and only /a existing, this gives missing = ["/a/b",
    // "/a/b/c"], which is the order mkdir needs.
    for (QByteArray folder = ParentOf(to); stat(folder.constData(), &st) != 0;) {
        if (errno != ENOENT)
            break;  // mkdir below reports the reason
        missing.insert(missing.begin(), folder);
        const QByteArray parent = ParentOf(folder);
        if (parent == folder)
            break;
        folder = parent;
    }
    std::vector<QByteArray> made;
    // Removes innermost first, since rmdir works only on empty folders.
    const auto takeBack = [&made] {
        for (auto it = made.rbegin(); it != made.rend(); ++it)
            rmdir(it->constData());
    };
    for (const QByteArray& folder : missing) {
        // Mode 0777 is narrowed by the process umask.
        if (mkdir(folder.constData(), 0777) != 0) {
            SetError(error, ErrnoText(errno));
            takeBack();
            return TRenameResult::Failed;
        }
        made.push_back(folder);
    }

    int result = renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE);
    if (result != 0 && errno == EINVAL) {
        // A file system that cannot rename without replacing: look first, then rename.
        if (lstat(to.constData(), &st) == 0)
            errno = EEXIST;
        else
            result = rename(from.constData(), to.constData());
    }
    if (result == 0)
        return TRenameResult::Renamed;
    const int code = errno;
    if (code == EXDEV)
        return TRenameResult::CrossDevice;
    takeBack();
    SetError(error, ErrnoText(code));
    // EEXIST maps to Exists; every other error maps to Failed with its errno text.
    return code == EEXIST ? TRenameResult::Exists : TRenameResult::Failed;
}
