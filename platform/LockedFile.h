#pragma once
// A file shared by several programs: it stays open without a hold, and a hold is taken only
// around each read (shared with other readers) or write (held alone). Holds belong to one
// open of the file, so two opens in the same process keep each other out like two processes.

#include <QString>
#include <QtGlobal>

// Opens `path` for reading and writing, creating it empty when it does not exist and
// `create` is set. An existing file that cannot be written is opened for reading only, and
// `*writable` says which it got. Only regular files are opened (a folder of that name is
// refused). The file descriptor, or -1; the caller releases it with CloseSharedFile.
int OpenSharedFile(const QString& path, bool create, bool* writable);
// Opens an existing regular file for reading only; -1 when it is missing or cannot be read.
int OpenSharedFileForReading(const QString& path);
// Gives up any hold and closes the descriptor; -1 is ignored.
void CloseSharedFile(int fd);

// Reads `size` bytes at `position` without moving the descriptor's offset; false when fewer
// are there.
bool ReadFileAt(int fd, qint64 position, char* buffer, qint64 size);

enum class TFileHold { Shared, Exclusive };
// Takes the hold on `fd`, waiting at most `waitMs` for other holders to let go. False when
// the file stays busy (or `fd` is not open). Taking the other kind while holding one
// replaces it.
bool HoldFile(int fd, TFileHold kind, int waitMs);
void ReleaseFile(int fd);

// What identifies one state of a file: which file it is and when and how it last changed.
// Two stamps differ when the file was replaced (a save through a rename) or written to, even
// within the same second.
struct TFileStamp
{
    bool Exists = false;
    quint64 Device = 0;
    quint64 Inode = 0;
    qint64 Size = 0;
    qint64 ModifiedNs = 0;
    qint64 ChangedNs = 0;

    bool operator==(const TFileStamp&) const = default;
    // The same file, whatever happened to its contents.
    bool SameFile(const TFileStamp& other) const
    {
        return Exists && other.Exists && Device == other.Device && Inode == other.Inode;
    }
};
TFileStamp FileStampOf(const QString& path);
TFileStamp FileStampOf(int fd);

// Waits until the disk has what was written to `fd`; false when it reports a failure.
bool SyncFileToDisk(int fd);
// Waits until the disk has the names in the folder of `path` (files created, renamed or
// removed there), so that a crash cannot undo them in another order than they were made.
bool SyncFolderOf(const QString& path);

// Whether a file could be created or replaced at `path` through a rename (its folder can be
// written, and an existing file there can be written too).
bool CanReplaceFile(const QString& path);
