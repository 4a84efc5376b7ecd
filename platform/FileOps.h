#pragma once
// What the file menu does to files, by their real bytes: move to the trash, delete for good,
// rename without replacing. Names come as DecodeFileName gives them (platform/Paths.h), so
// names that are not UTF-8 work as any other.

#include <QString>

// A name as a user reads it: the bytes that are not UTF-8 shown as U+FFFD.
QString DisplayFileName(const QString& name);

// Whether anything has this name, a broken link included (links are not followed).
bool EntryExists(const QString& path);

enum class TTrashResult
{
    Trashed,
    NoTrash,  // the file's volume has no trash we may use (read-only, no trash folder)
    Failed,   // the file could not be moved (gone, no permission); see the error text
};

// Moves the file `path` into the freedesktop trash with its .trashinfo: the trash in the
// user's data folder ($XDG_DATA_HOME/Trash) for a file on that folder's volume, otherwise
// the volume's own ($topdir/.Trash/$uid when the administrator made .Trash, else
// $topdir/.Trash-$uid). A name already in the trash is kept; the new one gets a number.
TTrashResult MoveToTrash(const QString& path, QString* error = nullptr);

// Deletes the file (or link) `path` for good; never a folder.
bool RemoveFile(const QString& path, QString* error = nullptr);

enum class TRenameResult
{
    Renamed,
    Exists,       // something has the destination's name already; nothing was changed
    CrossDevice,  // the destination is on another volume: a rename cannot move it there
    Failed,       // see the error text; the source is as it was
};

// Renames `source` to `destination`, creating the destination's missing folders first
// (and removing them again when the rename fails). An existing destination is never
// replaced, also not one that another program makes at the same moment.
TRenameResult RenameNoReplace(const QString& source, const QString& destination,
                              QString* error = nullptr);
