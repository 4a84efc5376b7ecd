#pragma once
// Paths as the file system sees them.

#include <QString>

// Folds a path the way the file system compares names: unchanged on Linux, where A.jpg and
// a.jpg are two files. Every path used as a key or compared goes through here.
QString FoldPathCase(const QString& path);
// The running program's file (absolute) and its folder, ending with '/'.
QString ProgramFilePath();
QString ProgramDir();
// The user's configuration folder (XDG), ending with '/'.
QString UserConfigDir();
