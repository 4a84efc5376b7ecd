#pragma once
// Files reached through the real bytes of their names, which need not be UTF-8 (Qt's own file
// classes cannot open a name they cannot decode): contents, times, a folder's entries.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "platform/Paths.h"

inline void WriteFile(const QString& path, const QByteArray& data)
{
    std::ofstream out(NativePath(path), std::ios::binary | std::ios::trunc);
    out.write(data.constData(), data.size());
}

inline QByteArray ReadFile(const QString& path)
{
    std::ifstream in(NativePath(path), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

inline struct stat StatOf(const QString& path)
{
    struct stat st {};
    ::stat(EncodeFileName(path).constData(), &st);
    return st;
}

inline void SetMtime(const QString& path, time_t seconds, long nanoseconds = 0)
{
    const struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ::utimensat(AT_FDCWD, EncodeFileName(path).constData(), times, 0);
}

// Every entry of a folder, hidden ones too: a leftover temporary file shows here.
inline QStringList Entries(const QString& folder)
{
    QStringList names;
    if (DIR* dir = ::opendir(EncodeFileName(folder).constData())) {
        while (const dirent* entry = ::readdir(dir)) {
            const QByteArray name(entry->d_name);
            if (name != "." && name != "..")
                names << DecodeFileName(name);
        }
        ::closedir(dir);
    }
    names.sort();
    return names;
}

// Empties a folder, whatever the names in it: a temporary folder's own clean-up cannot remove
// names that are not UTF-8.
inline void RemoveContents(const QString& folder)
{
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(NativePath(folder), ignored))
        std::filesystem::remove_all(entry.path(), ignored);
}
