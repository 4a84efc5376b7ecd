#pragma once
// A temporary folder with files of chosen sizes and modification times.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <iosfwd>

class TestDir
{
public:
    TestDir();
    // A folder made from a QTemporaryDir template, such as "/dev/shm/copytest-XXXXXX" for one
    // on another file system.
    explicit TestDir(const QString& templatePath);
    // Removes the folder with everything in it, whatever the names and permissions.
    ~TestDir();
    TestDir(const TestDir&) = delete;
    TestDir& operator=(const TestDir&) = delete;
    // Folder path ending with '/'.
    QString Path() const;
    // Creates `name` (sub folders included) with `size` bytes, modified at `modified` when
    // it is valid. Returns the full path.
    QString AddFile(const QString& name, qint64 size = 0, const QDateTime& modified = {});
    QString AddDir(const QString& name);
    bool Valid() const { return FDir.isValid(); }

private:
    void Register();
    // Creates the folder only; removing it is ours, since QTemporaryDir's own removal goes
    // through decoded names and gives up on a name that is not UTF-8 or a folder without
    // write permission.
    QTemporaryDir FDir;
};

// Removes `path` and everything below it, working on the names' bytes, so that names which
// are not valid UTF-8 go as well. A link is removed itself and never followed, so nothing
// outside `path` is touched; folders made read-only or unreadable are opened up first. True
// when nothing of `path` is left (also when it did not exist).
bool RemoveTree(const QByteArray& path);

// What the error display was asked to show since the last clear.
QStringList& RecordedErrors();

// The public test files beside the repository (../shared/testdata), or FILEFRAMES_TESTDATA
// when set; an empty text when neither exists, and the test then skips:
//     const QString data = SharedTestData();
//     if (data.isEmpty()) GTEST_SKIP() << "no shared test data";
// The path returned ends with '/'.
QString SharedTestData();

// The small test files kept in this repository, under tests/data/; the path ends with '/'.
QString OwnTestData();

// Texts in failure messages as they read, not as bytes.
void PrintTo(const QString& text, std::ostream* out);
