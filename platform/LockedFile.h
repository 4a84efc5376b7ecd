#pragma once
// A file held open without sharing: while one open holds it, every other open of the same
// file fails, whether it comes from another process or from this one.

#include <QString>

// Opens `path` for reading and writing, creating it empty when it does not exist, and takes
// the exclusive hold on it. The file descriptor, or -1 when the file cannot be opened or
// created or another open holds it. The caller releases it with CloseLockedFile.
int OpenLockedFile(const QString& path);
// Gives up the hold and closes the descriptor; -1 is ignored.
void CloseLockedFile(int fd);
