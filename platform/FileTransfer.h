#pragma once
// Files between programs: file lists on the clipboard in the formats file managers exchange,
// and the copy of files into a folder that a paste runs.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>
#include <Qt>

#include <atomic>
#include <chrono>

class QMimeData;
class QWidget;

// ---- file lists on the clipboard --------------------------------------------------------
// A name is carried by its real bytes: a file URL percent-encodes them, so a name that is not
// UTF-8 survives the trip through another program.

// "file:///..." for a full path.
QByteArray FileUrl(const QString& path);
// The full path a file URL names; empty when it is no URL of a local file (another scheme,
// another host, a relative path, an encoded NUL). Accepts "file:///p", "file://localhost/p",
// "file://<this host>/p" and "file:/p".
QString LocalPathFromUrl(QByteArrayView url);

// A new clipboard content (the caller hands it on; the clipboard takes it) holding the files
// as "text/uri-list", as "x-special/gnome-copied-files" ("copy" and the URLs) and as plain
// text paths, one a line. An empty list gives an empty file list in each format.
QMimeData* NewFileListMimeData(const QStringList& paths);
// The local files a clipboard content names, in its order: from "text/uri-list" when that
// gives any, else from "x-special/gnome-copied-files", else from the plain text's lines that
// are full paths or file URLs. A "cut" is read as a copy: the source stays where it is.
QStringList FileListFromMimeData(const QMimeData* data);

// ---- copying files into a folder --------------------------------------------------------

// The name of the n-th copy (n >= 1) of `name` in the same folder: "Name - Kopie.ext",
// "Name - Kopie (2).ext"; a name without an extension, and a name whose only dot leads it
// (".bashrc"), gets the words at its end. Shortened before the extension when the name would
// grow beyond what a folder entry can hold.
QString CopyNameFor(const QString& name, int n);

// Whether the files are copied, or moved (their originals removed once they are whole in the
// folder).
enum class TTransfer
{
    Copy,
    Move,
};

// What a copy does when the target name is taken.
enum class TCollision
{
    Ask,     // ask the user: replace, replace all, skip or cancel
    Rename,  // give the copy the next free "- Kopie" name
};

struct TCopyFailure
{
    QString Source;   // full path as it was on the clipboard
    QString Reason;   // the system's reason, or why it was not tried
};

struct TCopyReport
{
    QStringList Copied;            // the full paths of the copies made
    QList<TCopyFailure> Failed;
    bool Cancelled = false;        // the user stopped the copy (progress or question)
};

// Copies the files `sources` into `folder`, one after the other. Each copy is written under a
// hidden temporary name in `folder` and renamed when it is whole, so a cancelled or failed copy
// leaves nothing behind and an existing file is replaced only by a complete copy. Copies keep
// the source's modification time and permission bits. A file copied onto itself (the same file
// by device and inode) gets a "- Kopie" name whatever `collision` says. Folders and special
// files are not copied. Questions, the progress dialog (after half a second of copying) and the
// final message naming the files that failed belong to `owner`. The event loop runs while a
// file is copied (user input only once the modal progress dialog is up).
// With TTransfer::Move a file is renamed into the folder where it lies on the same file
// system, else copied as above and its original removed once the copy is whole; a file moved
// onto itself stays as it is.
TCopyReport CopyFilesInto(const QStringList& sources, const QString& folder, TCollision collision,
                          QWidget* owner, TTransfer transfer = TTransfer::Copy);

// ---- files dropped from another program ----------------------------------------------

// The local files a drag carries: only a file list counts, not text that looks like a path.
QStringList DraggedFiles(const QMimeData* data);
// What a drop of `files` into `folder` does: a copy, or a move when Shift is held (or when
// the source offers nothing but a move). Qt::IgnoreAction when there are none, the folder
// cannot be written, or every file lies in that folder already.
Qt::DropAction FileDropAction(const QStringList& files, const QString& folder,
                              Qt::KeyboardModifiers modifiers, Qt::DropActions possible);

// What a drop of `files` into `folder` with `action` (from FileDropAction) does: the copy, or
// with Qt::MoveAction the move, that a paste runs, with its question for names that exist.
TCopyReport DropFilesInto(const QStringList& files, const QString& folder, Qt::DropAction action,
                          QWidget* owner);

// The files of the drag over a widget, as its moves saw them. Qt on X11 can hand the drop
// itself no data from another program although every move had it; the drop then takes
// what the moves saw. Forgotten when the drag leaves or a new one comes.
class TDragFiles
{
public:
    QStringList Over(const QMimeData* data);
    void Forget() { FFiles.clear(); }

private:
    QStringList FFiles;
};

// ---- one file, without any user interface ----------------------------------------------

// Shared between a copy on a worker thread and the thread that watches it.
struct TCopyProgress
{
    std::atomic<qint64> Done{0};        // bytes written so far
    std::atomic<bool> Cancel{false};    // set to stop at the next block
};

enum class TCopyResult
{
    Copied,
    Failed,      // `error` says why
    Exists,      // the target exists and `replace` was false; nothing was changed
    SameFile,    // the target is the source itself; nothing was changed
    Cancelled,
};

// Copies the regular file `source` to `target` through a temporary file beside the target.
// With `replace`, an existing target is replaced in one step once the copy is whole (and on
// disk); without it an existing target is never touched.
TCopyResult CopyOneFile(const QString& source, const QString& target, bool replace,
                        TCopyProgress& progress, QString* error = nullptr);

// Tests only: a pause after every block written, to watch a long copy on a small file.
void SetCopyBlockDelay(std::chrono::milliseconds delay);
