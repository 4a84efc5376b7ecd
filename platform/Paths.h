#pragma once
// Paths as the file system sees them.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <filesystem>

// The type of a file by its name: what follows the last dot of the name (not of a folder),
// lower-cased; empty when there is none or the name ends in a bare dot.
QString FileSuffixLower(const QString& path);

// Folds a path the way the file system compares names: unchanged on Linux, where A.jpg and
// a.jpg are two files. Every path used as a key or compared goes through here.
QString FoldPathCase(const QString& path);
// The running program's file (absolute) and its folder, ending with '/'.
QString ProgramFilePath();
QString ProgramDir();
// The user's configuration folder (XDG), ending with '/'.
QString UserConfigDir();

// ---- file names as bytes ----------------------------------------------------------------
// A Linux file name is a string of bytes, usually but not always UTF-8. Names are decoded
// with "surrogate escape": valid UTF-8 as usual, and each byte of an invalid sequence as the
// lone surrogate U+DC00 + byte (U+DC80..U+DCFF), which no valid UTF-8 decodes to. Encoding
// gives those bytes back, so every name lists, opens and round-trips, and two different names
// never decode alike. Every path handed to or taken from the OS goes through these two.

class QFile;

// Bytes from the OS (a directory entry, a path) as text.
QString DecodeFileName(QByteArrayView name);
// Text as the OS's bytes. A lone surrogate other than an escaped byte (it never comes from
// DecodeFileName) is written as U+FFFD, as Qt's own encoder does.
QByteArray EncodeFileName(const QString& name);
// The path as the standard library's file system functions take it.
std::filesystem::path NativePath(const QString& path);

// Opens `path` for reading into `file` (which must be closed; it owns the handle afterwards).
// A folder is refused, and opening never waits for the writer of a FIFO. False on failure,
// with the system's reason in `error` when given.
bool OpenFileForRead(QFile& file, const QString& path, QString* error = nullptr);
// Reads up to `count` bytes from where `file` stands. Memory is taken for the bytes that
// come, never for what a header merely claims: a count beyond the end of an ordinary file
// costs no more than the file holds, and a file of unknown size (a FIFO, a file of /proc) is
// read a piece at a time. Fewer bytes at the end of the file or on an error.
QByteArray ReadAtMost(QFile& file, qint64 count);
// Creates a new file named `prefix` plus six random characters (mode 0600) and opens it for
// writing into `file`; its full name goes to `path`. False when it cannot be created.
bool CreateTempFile(QFile& file, const QString& prefix, QString& path);
// Whether `path` names something that exists (links followed).
bool FileExists(const QString& path);
// Whether the file system says for certain that nothing of that name is there (the name
// or one of its folders is missing). A name it cannot look at (no permission, a medium
// that does not answer) is not taken for gone. A dangling link is still a name.
bool PathIsGone(const QString& path);
// Whether `path` names a folder (links followed).
bool IsExistingFolder(const QString& path);
// Whether entries can be made, renamed and removed in the folder `path` by this process (as
// its effective user, on a file system mounted for writing).
bool IsWritableFolder(const QString& path);
// A folder as the user typed it, as a full path: a leading "~" or "~/" stands for the home
// folder, any other relative path is taken from `base` (a full path; without one, from the
// current folder), and both are cleaned ("a/../b", "//", a trailing '/'). An absolute path
// comes back exactly as given, an empty text empty; empty as well when the current folder
// is wanted and cannot be told.
QString AbsoluteFolderPath(const QString& text, const QString& base = QString());
