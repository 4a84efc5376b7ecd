// The folder watcher: what other programs do in a folder is reported with the entries' names,
// also a write in place that Qt's own watcher does not report for a folder; the folder's own
// end; watchers that share one folder; watchers destroyed from their own handler.
#include <QDir>
#include <QFile>
#include <QTest>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>

#include "platform/FolderWatcher.h"
#include "platform/Paths.h"
#include "tests/helpers/FolderChanges.h"
#include "tests/helpers/TestDir.h"

namespace {

// Everything one watcher reported.
struct Recorder
{
    QStringList names;
    int batches = 0;
    int gone = 0;
    explicit Recorder(TFolderWatcher& watcher)
    {
        watcher.OnChange = [this](const QStringList& changed, bool) {
            names += changed;
            ++batches;
        };
        watcher.OnGone = [this] { ++gone; };
    }
};

} // namespace

TEST(FolderWatcher, ReportsEveryKindOfChangeByName)
{
    struct Case
    {
        const char* what;
        std::function<void(const QString& dir)> act;
        QStringList expected;  // names that must be among those reported
    };
    const Case cases[] = {
        {"created", [](const QString& d) { QFile f(d + "neu.txt"); ASSERT_TRUE(f.open(QIODevice::WriteOnly)); },
         {"neu.txt"}},
        {"written in place", [](const QString& d) { AppendInPlace(d + "alt.txt", "mehr Inhalt"); },
         {"alt.txt"}},
        {"touched", [](const QString& d) { Touch(d + "alt.txt"); }, {"alt.txt"}},
        {"renamed", [](const QString& d) { ASSERT_TRUE(QFile::rename(d + "alt.txt", d + "neu.txt")); },
         {"alt.txt", "neu.txt"}},
        {"removed", [](const QString& d) { ASSERT_TRUE(QFile::remove(d + "alt.txt")); },
         {"alt.txt"}},
        {"a name that is not UTF-8", [](const QString& d) {
             const QByteArray path = QFile::encodeName(d) + QByteArray("bild\xE4.jpg");
             const int fd = ::open(path.constData(), O_WRONLY | O_CREAT, 0644);
             ASSERT_GE(fd, 0);
             ::close(fd);
         }, {DecodeFileName(QByteArray("bild\xE4.jpg"))}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestDir dir;
        dir.AddFile(QStringLiteral("alt.txt"), 3);
        TFolderWatcher watcher;
        Recorder recorder(watcher);
        ASSERT_TRUE(watcher.Watch(dir.Path()));
        EXPECT_TRUE(watcher.Watching());
        c.act(dir.Path());
        for (const QString& name : c.expected)
            EXPECT_TRUE(QTest::qWaitFor([&] { return recorder.names.contains(name); }, 2000))
                << name.toStdString() << " among " << recorder.names.join(", ").toStdString();
        EXPECT_EQ(recorder.gone, 0);
        // Qt cannot remove a name it cannot decode.
        ::unlink((QFile::encodeName(dir.Path()) + QByteArray("bild\xE4.jpg")).constData());
    }
    // The undecodable name gives the file's real bytes back.
    EXPECT_EQ(EncodeFileName(DecodeFileName(QByteArray("bild\xE4.jpg"))), QByteArray("bild\xE4.jpg"));
}

TEST(FolderWatcher, ReadingAFileIsNoChange)
{
    TestDir dir;
    const QString file = dir.AddFile(QStringLiteral("bild.jpg"), 100);
    TFolderWatcher watcher;
    Recorder recorder(watcher);
    ASSERT_TRUE(watcher.Watch(dir.Path()));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        f.readAll();
    }
    // A change made afterwards arrives; the read before it must not have.
    dir.AddFile(QStringLiteral("zeichen.txt"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.names.contains("zeichen.txt"); }, 2000));
    EXPECT_FALSE(recorder.names.contains("bild.jpg")) << recorder.names.join(", ").toStdString();
}

TEST(FolderWatcher, TheFolderItselfGoing)
{
    for (const TFolderEnd& c : FolderEnds) {
        SCOPED_TRACE(c.what);
        TestDir parent;
        const QString folder = parent.AddDir(QStringLiteral("ordner"));
        QFile(folder + "/a.txt").open(QIODevice::WriteOnly);
        TFolderWatcher watcher;
        Recorder recorder(watcher);
        ASSERT_TRUE(watcher.Watch(folder));
        c.act(folder, parent.Path());
        ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.gone > 0; }, 2000));
        EXPECT_FALSE(watcher.Watching());
        // Whatever happens in the moved folder now is no longer this watcher's business.
        const int batches = recorder.batches;
        QFile(parent.Path() + "anderswo/b.txt").open(QIODevice::WriteOnly);
        QTest::qWait(300);
        EXPECT_EQ(recorder.batches, batches);
        EXPECT_EQ(recorder.gone, 1);
    }
}

TEST(FolderWatcher, RefusedAndMissingFoldersAreNotWatched)
{
    TestDir dir;
    TFolderWatcher watcher;
    EXPECT_FALSE(watcher.Watch(dir.Path() + "gibt_es_nicht"));
    EXPECT_FALSE(watcher.Watching());
    EXPECT_FALSE(watcher.Watch(dir.AddFile("datei.txt")));  // a file is no folder
    EXPECT_FALSE(watcher.Watch(QString()));

    {
        RefuseWatches refuse([&](const QString& folder) { return folder == dir.Path(); });
        EXPECT_FALSE(watcher.Watch(dir.Path()));
        EXPECT_FALSE(watcher.Watching());
    }
    EXPECT_TRUE(watcher.Watch(dir.Path()));
    EXPECT_EQ(watcher.Folder(), dir.Path());
}

TEST(FolderWatcher, WatchersOfOneFolderStopOneByOne)
{
    TestDir dir;
    TFolderWatcher first, second;
    Recorder one(first), two(second);
    ASSERT_TRUE(first.Watch(dir.Path()));
    ASSERT_TRUE(second.Watch(dir.Path()));
    dir.AddFile(QStringLiteral("a.txt"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return one.names.contains("a.txt") && two.names.contains("a.txt"); }, 2000));

    // The first stops; the second, on the same folder, goes on hearing of it.
    first.Stop();
    dir.AddFile(QStringLiteral("b.txt"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return two.names.contains("b.txt"); }, 2000));
    EXPECT_FALSE(one.names.contains("b.txt"));

    // Watching another folder ends the old watch.
    TestDir other;
    ASSERT_TRUE(second.Watch(other.Path()));
    dir.AddFile(QStringLiteral("c.txt"));
    other.AddFile(QStringLiteral("d.txt"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return two.names.contains("d.txt"); }, 2000));
    EXPECT_FALSE(two.names.contains("c.txt"));
}

TEST(FolderWatcher, DestroyedFromItsOwnHandler)
{
    // Both watchers hear of one change; the first handler destroys both, the last watchers
    // of the program's inotify instance.
    TestDir dir;
    auto first = std::make_unique<TFolderWatcher>();
    auto second = std::make_unique<TFolderWatcher>();
    bool called = false;
    const auto destroyBoth = [&](const QStringList&, bool) {
        called = true;
        first.reset();
        second.reset();
    };
    first->OnChange = destroyBoth;
    second->OnChange = destroyBoth;
    ASSERT_TRUE(first->Watch(dir.Path()));
    ASSERT_TRUE(second->Watch(dir.Path()));
    dir.AddFile(QStringLiteral("a.txt"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return called; }, 2000));
    EXPECT_FALSE(first);
    EXPECT_FALSE(second);

    // A new watcher afterwards works.
    TFolderWatcher again;
    Recorder recorder(again);
    ASSERT_TRUE(again.Watch(dir.Path()));
    dir.AddFile(QStringLiteral("b.txt"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return recorder.names.contains("b.txt"); }, 2000));
}
