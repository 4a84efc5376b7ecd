#pragma once
// What other programs do to a watched folder and its files, and watches refused, for the
// tests of the folder watcher and of the file box that follows its folder.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <utility>

#include "platform/FolderWatcher.h"

// Adds `bytes` to a file opened for writing without truncating it: the same file, written in
// place, which a watch of its folder alone does not report.
inline void AppendInPlace(const QString& path, const QByteArray& bytes)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), bytes.size());
    ::close(fd);
}

// Sets a file's times to now.
inline void Touch(const QString& path)
{
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), nullptr, 0), 0);
}

// The ways a watched folder itself ends, given the folder and its parent (ending with '/'). A
// folder moved away goes on as "anderswo" in its parent.
struct TFolderEnd
{
    const char* what;
    void (*act)(const QString& folder, const QString& parent);
};

inline const TFolderEnd FolderEnds[] = {
    {"removed", [](const QString& f, const QString&) { ASSERT_TRUE(QDir(f).removeRecursively()); }},
    {"moved away", [](const QString& f, const QString& p) { ASSERT_TRUE(QDir().rename(f, p + "anderswo")); }},
};

// Refuses watches for as long as it lives.
struct RefuseWatches
{
    explicit RefuseWatches(std::function<bool(const QString&)> refuse)
    {
        TFolderWatcher::SetRefusal(std::move(refuse));
    }
    ~RefuseWatches() { TFolderWatcher::SetRefusal({}); }
    RefuseWatches(const RefuseWatches&) = delete;
    RefuseWatches& operator=(const RefuseWatches&) = delete;
};
