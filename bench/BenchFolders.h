/*
 * Fills a folder with `count` empty files whose names, sizes and times come from a fixed-seed
 * generator, so every benchmark and every run sees the same folder.
 */
#pragma once
// The folders the file-list benchmarks read, made the same way for every benchmark so their
// figures compare.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <cstdio>
#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

// Empty files with varied names, extensions, sizes (sparse) and dates.
inline void MakeFolder(const QString& folder, int count)
{
    static const char* const stems[] = {"IMG_", "Urlaub ", "bericht-", "Scan", "äpfel_",
                                        "Zeugnis", "data", "Foto ", "x", "Übersicht"};
    static const char* const exts[] = {".jpg", ".JPG", ".jpeg", ".png", ".txt", ".pdf",
                                       ".bmp", ".docx", "", ".tar.gz"};
    QDir().mkpath(folder);
    const QByteArray base = QFile::encodeName(folder) + '/';
    unsigned seed = 12345;
    for (int i = 0; i < count; ++i) {
        // Unsigned arithmetic wraps modulo 2^32; different shifts of this one value pick stem,
        // number, extension, size and time.
        seed = seed * 1103515245u + 12345u;
        const QByteArray name = base + QString::fromUtf8(stems[seed % 10]).toUtf8()
                                + QByteArray::number(int((seed >> 8) % 1000000))
                                + QByteArray::number(i) + exts[(seed >> 4) % 10];
        // A file that cannot be created is skipped, so the folder may hold fewer than `count`
        // files.
        const int fd = ::open(name.constData(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            continue;
        // Growing with ftruncate leaves the file sparse, so a size of up to 49,999,999 bytes takes
        // no data blocks.
        if (ftruncate(fd, off_t((seed >> 3) % 50000000)) != 0)
            std::perror("ftruncate");
        timeval times[2];
        // Access and modification time both get this same value.
        times[0].tv_sec = times[1].tv_sec = 1262304000 + long(seed % 400000000);
        times[0].tv_usec = times[1].tv_usec = 0;
        futimes(fd, times);
        ::close(fd);
    }
}
