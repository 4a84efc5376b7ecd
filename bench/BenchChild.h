#pragma once
// A benchmark's child process closed at a moment of its own: the time from the line it
// prints when its last window closes to the end of its process.

#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QStringList>

// Runs `program` with `arguments` until it prints a line beginning with "closed", then times
// the rest of its life. Milliseconds, or -1 when it did not start, never closed or did not
// end within ten minutes. `out` gets all it printed.
inline double TimeChildEnd(const QString& program, const QStringList& arguments, QByteArray* out)
{
    QProcess child;
    child.start(program, arguments);
    if (!child.waitForStarted(10000))
        return -1;
    QByteArray printed;
    const auto closed = [&printed] {
        return printed.startsWith("closed") || printed.contains("\nclosed");
    };
    while (!(closed() && printed.endsWith('\n')) && child.state() == QProcess::Running) {
        child.waitForReadyRead(20);
        printed += child.readAllStandardOutput();
    }
    QElapsedTimer ending;
    ending.start();
    if (!child.waitForFinished(600000))
        return -1;
    const double ms = double(ending.nsecsElapsed()) / 1e6;
    printed += child.readAllStandardOutput();
    if (out)
        *out = printed;
    return closed() ? ms : -1;
}
