#include "tests/helpers/TestDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <ostream>

TestDir::TestDir() = default;

QString TestDir::Path() const
{
    return FDir.path() + QLatin1Char('/');
}

QString TestDir::AddFile(const QString& name, qint64 size, const QDateTime& modified)
{
    const QString full = Path() + name;
    QDir().mkpath(QFileInfo(full).absolutePath());
    QFile f(full);
    if (f.open(QIODevice::WriteOnly)) {
        if (size > 0)
            f.resize(size);
        if (modified.isValid())
            f.setFileTime(modified, QFileDevice::FileModificationTime);
        f.close();
    }
    return full;
}

QString TestDir::AddDir(const QString& name)
{
    QDir().mkpath(Path() + name);
    return Path() + name;
}

QStringList& RecordedErrors()
{
    static QStringList errors;
    return errors;
}

QString SharedTestData()
{
    QString dir = qEnvironmentVariable("FILEFRAMES_TESTDATA");
    if (dir.isEmpty())
        dir = QStringLiteral(FILEFRAMES_SOURCE_DIR "/../shared/testdata");
    const QFileInfo info(dir);
    if (!info.isDir())
        return {};
    return QDir::cleanPath(info.absoluteFilePath()) + QLatin1Char('/');
}

void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}
