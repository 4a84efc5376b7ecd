#pragma once
// XDG user folders and the folder picker.

#include <QString>
class QWidget;

enum class TUserFolder { Desktop, Documents, Pictures, Music, Network };

// The folder's path without trailing '/'; empty when it has none.
QString UserFolderPath(TUserFolder folder);
// A modal folder picker rooted at `root` with `startDir` preselected (when not empty);
// empty when cancelled.
QString PickFolder(QWidget* owner, const QString& root, const QString& startDir,
                   const QString& title);
