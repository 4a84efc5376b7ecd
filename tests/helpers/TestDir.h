#pragma once
// A temporary folder with files of chosen sizes and modification times.

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <iosfwd>

class TestDir
{
public:
    TestDir();
    // Folder path ending with '/'.
    QString Path() const;
    // Creates `name` (sub folders included) with `size` bytes, modified at `modified` when
    // it is valid. Returns the full path.
    QString AddFile(const QString& name, qint64 size = 0, const QDateTime& modified = {});
    QString AddDir(const QString& name);
    bool Valid() const { return FDir.isValid(); }

private:
    QTemporaryDir FDir;
};

// What the error display was asked to show since the last clear.
QStringList& RecordedErrors();

// The public test files beside the repository (../shared/testdata), or FILEFRAMES_TESTDATA
// when set; an empty text when neither exists, and the test then skips:
//     const QString data = SharedTestData();
//     if (data.isEmpty()) GTEST_SKIP() << "no shared test data";
// The path returned ends with '/'.
QString SharedTestData();

// Texts in failure messages as they read, not as bytes.
void PrintTo(const QString& text, std::ostream* out);
