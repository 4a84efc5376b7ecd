#pragma once
// XDG user folders and the folder picker.

#include <QString>
class QWidget;

enum class TUserFolder { Desktop, Documents, Pictures, Music, Network };

// The folder's path without trailing '/'; empty when it has none.
QString UserFolderPath(TUserFolder folder);
// A modal folder picker rooted at `root` with `startDir` preselected (when not empty and
// inside the root); empty when cancelled. Nothing outside the root is ever the answer: a
// folder the user reached beyond it (through "..", a typed path or a link that leads out)
// counts as cancelled, and so does a root that does not exist.
QString PickFolder(QWidget* owner, const QString& root, const QString& startDir,
                   const QString& title);
// Whether `path` is `root` or lies below it where the file system puts it, links and ".."
// resolved: "/data2" is not inside "/data". False when either does not exist.
bool IsInsideFolder(const QString& path, const QString& root);
