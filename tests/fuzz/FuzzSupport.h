#pragma once
// What the fuzz harnesses share: a scratch folder of this process for the files a reader
// must open by name, and the GUI application the image code needs.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QString>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace FuzzSupport {

// A folder of this process alone, in memory where the system has /dev/shm: libFuzzer runs
// an input every few milliseconds, and every one of them writes its file here anew under the
// same name. Removed when the process ends normally.
inline const QString& ScratchDir()
{
    static const QString dir = [] {
        QString base = QStringLiteral("/dev/shm");
        if (!QFileInfo(base).isDir() || !QFileInfo(base).isWritable())
            base = qEnvironmentVariableIsEmpty("TMPDIR") ? QDir::tempPath()
                                                          : qEnvironmentVariable("TMPDIR");
        // A run that crashed ends without removing its folder: those of processes that are
        // gone are removed here.
        for (const QFileInfo& stale : QDir(base).entryInfoList({QStringLiteral("fileframes-fuzz-*")},
                                                               QDir::Dirs | QDir::NoSymLinks)) {
            bool ok = false;
            const pid_t pid = stale.fileName().section(QLatin1Char('-'), 2).toInt(&ok);
            if (ok && pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH
                && stale.ownerId() == ::getuid())
                QDir(stale.filePath()).removeRecursively();
        }
        const QString path = base + QStringLiteral("/fileframes-fuzz-%1").arg(::getpid());
        QDir(path).removeRecursively();
        if (!QDir().mkpath(path)) {
            std::fprintf(stderr, "cannot make the scratch folder %s\n", qPrintable(path));
            std::abort();
        }
        std::atexit([] { QDir(ScratchDir()).removeRecursively(); });
        return path;
    }();
    return dir;
}

// Replaces `name` in the scratch folder with `bytes`; its full path.
inline QString WriteScratchFile(const QString& name, const char* bytes, size_t size)
{
    const QString path = ScratchDir() + QLatin1Char('/') + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write(bytes, qint64(size)) != qint64(size)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::abort();
    }
    return path;
}

// QImage, fonts and QPainter want an application object; the offscreen platform needs no
// display. Made once, for the life of the process, with the program's name alone: Qt takes
// options such as -reverse off a command line that holds libFuzzer's.
inline void StartGuiApplication(char* programName)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char* argv[] = {programName, nullptr};
    static QGuiApplication* app = new QGuiApplication(argc, argv);
    (void)app;
}

// Whether an image that claims to be one is a usable one: touching every row finds a
// buffer shorter than its size says.
inline unsigned TouchImage(const QImage& image)
{
    unsigned sum = 0;
    for (int y = 0; y < image.height(); ++y) {
        const uchar* row = image.constScanLine(y);
        sum += row[0] + row[image.bytesPerLine() - 1];
    }
    return sum;
}

} // namespace FuzzSupport
