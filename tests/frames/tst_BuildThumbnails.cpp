// The thumbnail run over a file list: what it makes, what it takes from the cache, how the
// owner stops it, what handlers running inside it may do, and a damaged cache.

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPainter>
#include <QProcess>
#include <QProgressBar>
#include <QRandomGenerator>
#include <QThread>
#include <QtEndian>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>

#include <signal.h>

#include "controls/ListBox.h"
#include "frames/nv_FrameImageDB.h"
#include "platform/Errors.h"
#include "platform/Jpeg.h"
#include "platform/LockedFile.h"
#include "tests/helpers/ExifBlock.h"
#include "tests/helpers/TestDir.h"
#include "tests/helpers/TestPictures.h"
#include "tests/helpers/Unprivileged.h"
#include "tools/nv_FrameTools.h"

namespace {

const QDateTime Stamp(QDate(2021, 6, 1), QTime(12, 30, 0));

QString WriteFile(const QString& path, const QByteArray& bytes, const QDateTime& modified = Stamp)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) {
        f.write(bytes);
        f.flush();  // a later flush would stamp the file anew
        f.setFileTime(modified, QFileDevice::FileModificationTime);
    }
    return path;
}

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray Garbage(int size)
{
    QByteArray b(size, '\0');
    for (int i = 0; i < size; ++i)
        b[i] = char(i * 37 + 11);
    return b;
}

// Runs `step` once in every pass of the event loop until it returns false, the way a user
// who keeps clicking reaches the handlers while the run lets messages through.
class TEachPass : public QObject
{
public:
    explicit TEachPass(std::function<bool()> step) : FStep(std::move(step))
    {
        QCoreApplication::postEvent(this, new QEvent(QEvent::User));
    }

protected:
    bool event(QEvent* e) override
    {
        if (e->type() != QEvent::User)
            return QObject::event(e);
        if (FStep())
            QCoreApplication::postEvent(this, new QEvent(QEvent::User));
        return true;
    }

private:
    std::function<bool()> FStep;
};

// A picture that takes a while to decode: fine noise, which no DCT scaling makes cheap.
QByteArray NoisyJpeg(int w, int h, quint32 seed)
{
    QImage image(w, h, QImage::Format_RGB32);
    QRandomGenerator rng(seed);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int x = 0; x < w; ++x)
            line[x] = 0xFF000000u | (rng.generate() & 0xFFFFFFu);
    }
    return Jpeg::Encode(image);
}

// The records of an index file as written on disk (lines that are not free-block lines).
int IndexRecordsOnDisk(const QString& indexFile)
{
    QFile f(indexFile);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    int n = 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        n += line.count('\x01') == 2;
    return n;
}

// A folder of pictures, a list box filled like the file list fills it, and a cache in a
// temporary settings folder.
class BuildThumbnails : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Pictures.Valid());
        ASSERT_TRUE(Settings.Valid());
        Cache = NewCache();
    }

    std::unique_ptr<TPicDBObj> NewCache()
    {
        auto cache = std::make_unique<TPicDBObj>(Settings.Path() + QStringLiteral("PictureCache"),
                                                 128, true);
        cache->LoadIndex();
        return cache;
    }

    QString Picture(const QString& name) const { return Pictures.Path() + name; }

    QString AddJpeg(const QString& name, int w, int h, const QDateTime& modified = Stamp)
    {
        return WriteFile(Picture(name), Jpeg::Encode(Quadrants(w, h)), modified);
    }

    // `count` pictures named stem + a number of `digits` places ("p007.jpg"), in order.
    QStringList AddNumberedJpegs(const QString& stem, int digits, int count, int w, int h)
    {
        QStringList names;
        for (int i = 0; i < count; ++i) {
            names << stem + QStringLiteral("%1.jpg").arg(i, digits, 10, QLatin1Char('0'));
            AddJpeg(names.last(), w, h);
        }
        return names;
    }

    // Rows for the named files, as a re-read of the folder builds them.
    void Fill(const QStringList& names)
    {
        List.Items()->Clear();
        for (const QString& name : names) {
            std::unique_ptr<TFR_FileInfo> info = GetFileInfo(Picture(name));
            if (!info) {
                // A row whose file is gone by the time the run reaches it.
                info = std::make_unique<TFR_FileInfo>();
                info->Name = name;
                info->Path = Pictures.Path();
            }
            List.Items()->Add(name, std::move(info));
        }
    }

    QImage Thumb(int row) const { return List.Objects(row)->Thumbnail; }

    void Run(qint32 maxFileSize = 100000000, QProgressBar* bar = nullptr,
             QWidget* stop = nullptr, QLabel* label = nullptr)
    {
        Cache->BuildThumbnails(&List, bar, stop, label, true, maxFileSize);
    }

    bool Stored(const QString& name)
    {
        TPicInfo* info = nullptr;
        return Cache->FindPicture(Picture(name), &info);
    }

    qint64 DataSize() const { return QFileInfo(Cache->DataFileName).size(); }

    void ExpectIdle() const
    {
        EXPECT_FALSE(Cache->Busy);
        EXPECT_FALSE(Cache->CancelRequest);
        EXPECT_FALSE(Cache->DataOpen());
        EXPECT_FALSE(Cache->Dirty);
    }

    TestDir Pictures;
    TestDir Settings;
    std::unique_ptr<TPicDBObj> Cache;
    TListBox List;
};

} // namespace

TEST_F(BuildThumbnails, MakesFittingThumbnailsForEveryPictureTypeAndStoresThem)
{
    AddJpeg(QStringLiteral("quer.jpg"), 300, 200);
    AddJpeg(QStringLiteral("HOCH.JPEG"), 200, 300);
    AddJpeg(QStringLiteral("klein.jpg"), 64, 48);
    AddJpeg(QStringLiteral("genau.jpg"), 128, 128);
    AddJpeg(QStringLiteral("breiter.jpg"), 129, 128);
    AddJpeg(QStringLiteral("faden.jpg"), 1, 20000);
    ASSERT_TRUE(Quadrants(200, 100).save(Picture(QStringLiteral("bild.bmp"))));
    // An icon whose left half is see-through.
    QImage icon(32, 32, QImage::Format_ARGB32);
    icon.fill(Qt::transparent);
    QPainter(&icon).fillRect(16, 0, 16, 32, Qt::black);
    ASSERT_TRUE(icon.save(Picture(QStringLiteral("symbol.ico"))));
    WriteFile(Picture(QStringLiteral("zeichnung.wmf")), Garbage(500));
    WriteFile(Picture(QStringLiteral("kaputt.ico")), Garbage(500));
    WriteFile(Picture(QStringLiteral("kaputt.jpg")), Garbage(500));
    AddJpeg(QStringLiteral("teil.jpe"), 50, 50);  // a picture row the platform cannot load
    WriteFile(Picture(QStringLiteral("text.txt")), "Hallo");

    struct Case
    {
        QString name;
        QSize thumb;  // invalid: the row has no thumbnail
        bool stored;
    };
    const Case cases[] = {
        {"quer.jpg", {128, 85}, true},
        {"HOCH.JPEG", {85, 128}, true},
        {"klein.jpg", {64, 48}, true},      // never enlarged
        {"genau.jpg", {128, 128}, true},    // copied 1:1
        {"breiter.jpg", {128, 127}, true},
        {"faden.jpg", {1, 128}, true},      // the short side rounds to 0 and stays 1
        {"bild.bmp", {128, 64}, true},
        {"symbol.ico", {32, 32}, true},
        {"zeichnung.wmf", {}, false},       // metafiles and icons that do not load: skipped
        {"kaputt.ico", {}, false},
        {"kaputt.jpg", {}, true},           // other types: an empty thumbnail is stored
        {"teil.jpe", {}, true},
        {"text.txt", {}, false},            // no picture row
    };
    QStringList names;
    for (const Case& c : cases)
        names << c.name;
    Fill(names);
    Run();

    for (int i = 0; i < int(std::size(cases)); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(Thumb(i).isNull(), !c.thumb.isValid());
        if (c.thumb.isValid()) {
            EXPECT_EQ(Thumb(i).size(), c.thumb);
        }
        EXPECT_EQ(Stored(c.name), c.stored);
    }
    EXPECT_TRUE(QFile::exists(Cache->IndexFileName));
    ExpectIdle();

    // Colours survive the shrink; transparent parts of an icon are laid on white.
    const QImage quer = Thumb(0);
    EXPECT_GE(QColor(quer.pixel(30, 20)).red(), 240);
    EXPECT_LE(QColor(quer.pixel(30, 20)).green(), 16);
    EXPECT_GE(QColor(quer.pixel(100, 20)).green(), 240);
    const QImage symbol = Thumb(7);
    EXPECT_EQ(QColor(symbol.pixel(4, 16)), QColor(Qt::white));
    EXPECT_EQ(QColor(symbol.pixel(28, 16)), QColor(Qt::black));
}

TEST_F(BuildThumbnails, ASecondRunTakesCurrentThumbnailsFromTheCacheWithoutDecoding)
{
    AddJpeg(QStringLiteral("a.jpg"), 300, 200);
    AddJpeg(QStringLiteral("b.jpg"), 200, 200);
    const QStringList names{QStringLiteral("a.jpg"), QStringLiteral("b.jpg")};
    Fill(names);
    Run();
    ASSERT_EQ(Thumb(0).size(), QSize(128, 85));
    const qint64 dataSize = DataSize();

    // Same stamp, other content: the stored thumbnail is still taken, so nothing decodes.
    WriteFile(Picture(QStringLiteral("a.jpg")), Garbage(4000));
    Fill(names);
    EXPECT_TRUE(Thumb(0).isNull());
    Run();
    EXPECT_EQ(Thumb(0).size(), QSize(128, 85));
    EXPECT_EQ(Thumb(1).size(), QSize(128, 128));
    EXPECT_EQ(DataSize(), dataSize) << "nothing was stored again";
    ExpectIdle();

    // One second later: made again from the new content.
    AddJpeg(QStringLiteral("a.jpg"), 100, 60, Stamp.addSecs(1));
    Fill(names);
    Run();
    EXPECT_EQ(Thumb(0).size(), QSize(100, 60));

    // A fresh cache object on the same files finds them too.
    Cache = NewCache();
    WriteFile(Picture(QStringLiteral("a.jpg")), Garbage(4000), Stamp.addSecs(1));
    Fill(names);
    Run();
    EXPECT_EQ(Thumb(0).size(), QSize(100, 60));
}

TEST_F(BuildThumbnails, ThinThumbnailsAreCachedLikeAnyOther)
{
    AddJpeg(QStringLiteral("faden.jpg"), 1, 400);   // 1 x 128
    AddJpeg(QStringLiteral("flach.jpg"), 400, 20);  // 128 x 6
    AddJpeg(QStringLiteral("winzig.jpg"), 5, 5);
    const QStringList names{QStringLiteral("faden.jpg"), QStringLiteral("flach.jpg"),
                            QStringLiteral("winzig.jpg")};
    Fill(names);
    Run();
    const qint64 dataSize = DataSize();

    // Only the cache can give them now; and taking them adds nothing, run after run.
    for (const QString& name : names)
        WriteFile(Picture(name), Garbage(4000));
    for (int run = 0; run < 3; ++run) {
        Fill(names);
        Run();
        EXPECT_EQ(Thumb(0).size(), QSize(1, 128));
        EXPECT_EQ(Thumb(1).size(), QSize(128, 6));
        EXPECT_EQ(Thumb(2).size(), QSize(5, 5));
        EXPECT_EQ(DataSize(), dataSize);
    }
}

TEST_F(BuildThumbnails, FilesOfTheMaximumSizeOrMoreAreNotDecoded)
{
    AddJpeg(QStringLiteral("a.jpg"), 300, 200);
    const qint32 size = qint32(QFileInfo(Picture(QStringLiteral("a.jpg"))).size());
    Fill({QStringLiteral("a.jpg")});

    Run(size);
    EXPECT_TRUE(Thumb(0).isNull());
    EXPECT_FALSE(Stored(QStringLiteral("a.jpg")));

    Run(size + 1);
    EXPECT_EQ(Thumb(0).size(), QSize(128, 85));
}

TEST_F(BuildThumbnails, ShowsProgressAndHidesItsControlsAgain)
{
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
        AddJpeg(QString::fromLatin1(name), 40, 40);
    Fill({QStringLiteral("a.jpg"), QStringLiteral("b.jpg"), QStringLiteral("c.jpg")});

    QProgressBar bar;
    QWidget stop;
    QLabel label(QStringLiteral("alt"));
    bar.hide();
    stop.hide();
    stop.setProperty("tag", 5);
    QStringList seen;
    TEachPass observer([&] {
        const QString now = QStringLiteral("%1|%2|%3|%4|%5|%6")
                                .arg(label.text())
                                .arg(!bar.isHidden())
                                .arg(bar.maximum())
                                .arg(!stop.isHidden())
                                .arg(stop.property("tag").toInt())
                                .arg(Cache->Busy);
        // Events also run while a picture is being made: one entry per state.
        if (seen.isEmpty() || seen.last() != now)
            seen << now;
        return Cache->Busy;
    });
    Run(100000000, &bar, &stop, &label);

    ASSERT_GE(seen.size(), 3);
    EXPECT_EQ(seen[0], QStringLiteral("0 v. 3|1|2|1|-1|1"));
    EXPECT_EQ(seen[1], QStringLiteral("1 v. 3|1|2|1|-1|1"));
    EXPECT_EQ(seen[2], QStringLiteral("2 v. 3|1|2|1|-1|1"));
    EXPECT_TRUE(label.text().isEmpty());
    EXPECT_TRUE(bar.isHidden());
    EXPECT_TRUE(stop.isHidden());
    ExpectIdle();
}

TEST_F(BuildThumbnails, TheOwnerStopsTheRunBeforeTheNextRow)
{
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"})
        AddJpeg(QString::fromLatin1(name), 40, 40);
    const QStringList names{QStringLiteral("a.jpg"), QStringLiteral("b.jpg"),
                            QStringLiteral("c.jpg"), QStringLiteral("d.jpg")};
    QLabel label;

    struct Case
    {
        const char* what;
        bool useStopControl;
        QString atLabel;  // the handler acts while this row's messages run
        int rowsDone;
    };
    const Case cases[] = {
        {"cancel request before the first row", false, QStringLiteral("0 v. 4"), 0},
        {"cancel request at row 2", false, QStringLiteral("2 v. 4"), 2},
        {"stop control at row 1", true, QStringLiteral("1 v. 4"), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Settings.AddFile(QStringLiteral("PictureCache.index"));  // start each case empty
        QFile::remove(Cache->IndexFileName);
        QFile::remove(Cache->DataFileName);
        Cache = NewCache();
        Fill(names);
        QWidget stop;
        TEachPass handler([&] {
            if (label.text() != c.atLabel)
                return Cache->Busy;
            if (c.useStopControl)
                stop.setProperty("tag", 1);
            else
                Cache->CancelRequest = true;
            return false;
        });
        Run(100000000, nullptr, &stop, &label);
        for (int i = 0; i < names.size(); ++i)
            EXPECT_EQ(!Thumb(i).isNull(), i < c.rowsDone) << "row " << i;
        EXPECT_TRUE(QFile::exists(Cache->IndexFileName)) << "the index is still saved";
        EXPECT_TRUE(stop.isHidden());
        if (c.useStopControl) {
            EXPECT_EQ(stop.property("tag").toInt(), 1);
        }
        ExpectIdle();
    }

    // A request made while no run is under way stops the next run before its first row.
    Cache = NewCache();
    Fill(names);
    Cache->CancelRequest = true;
    Run();
    EXPECT_TRUE(Thumb(0).isNull());
    ExpectIdle();
}

TEST_F(BuildThumbnails, RowsChangedByHandlersMeanwhileAreFollowed)
{
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg", "x.jpg"})
        AddJpeg(QString::fromLatin1(name), 40, 40);
    Fill({QStringLiteral("a.jpg"), QStringLiteral("b.jpg"), QStringLiteral("c.jpg"),
          QStringLiteral("d.jpg"), QStringLiteral("e.jpg")});
    QLabel label;
    QStringList labels;
    TEachPass shrinker([&] {
        labels << label.text();
        if (label.text() == QStringLiteral("1 v. 5")) {
            // A re-read meanwhile: two new rows replace the five.
            std::vector<TListRow> rows;
            for (const char* name : {"x.jpg", "a.jpg"}) {
                auto info = GetFileInfo(Picture(QString::fromLatin1(name)));
                rows.push_back(TListRow{QString::fromLatin1(name), std::move(info)});
            }
            List.Items()->Assign(std::move(rows));
        }
        return Cache->Busy;
    });
    Run(100000000, nullptr, nullptr, &label);

    // Row 1 is taken anew after the messages ran: it is now a.jpg. Row 0 was passed before
    // the change, and rows 2 to 4 no longer exist.
    ASSERT_EQ(List.Count(), 2);
    EXPECT_TRUE(Thumb(0).isNull());
    EXPECT_FALSE(Thumb(1).isNull());
    EXPECT_FALSE(Stored(QStringLiteral("x.jpg")));
    EXPECT_TRUE(Stored(QStringLiteral("a.jpg")));
    EXPECT_FALSE(Stored(QStringLiteral("c.jpg")));
    EXPECT_TRUE(labels.contains(QStringLiteral("4 v. 2"))) << labels.join(u',').toStdString();
    ExpectIdle();
}

TEST_F(BuildThumbnails, AnOwnerDestroyedByAHandlerEndsTheRunQuietly)
{
    AddJpeg(QStringLiteral("a.jpg"), 40, 40);
    AddJpeg(QStringLiteral("b.jpg"), 40, 40);
    // The panel owns both its list box and its cache; closing it during a run destroys the
    // list box and leaves the cache to the run, which frees it when it ends.
    auto owner = std::make_unique<QWidget>();
    auto* list = new TListBox(owner.get());
    for (const char* name : {"a.jpg", "b.jpg"})
        list->Items()->Add(QString::fromLatin1(name), GetFileInfo(Picture(QString::fromLatin1(name))));
    TPicDBObj* cache = Cache.get();
    QLabel label;
    TEachPass closer([&] {
        if (label.text() != QStringLiteral("1 v. 2"))
            return true;
        cache->CancelRequest = true;
        cache->Orphaned = true;
        (void)Cache.release();
        owner.reset();
        return false;
    });
    cache->BuildThumbnails(list, nullptr, nullptr, &label, true, 100000000);
    EXPECT_FALSE(owner);
    // The run saved the first row's thumbnail and let go of the data file.
    std::unique_ptr<TPicDBObj> next = NewCache();
    next->LoadIndex();
    EXPECT_TRUE(next->OpenData());
    EXPECT_NE(next->IndexOf(TPicDBObj::KeyOf(Picture(QStringLiteral("a.jpg")))), -1);
}

TEST_F(BuildThumbnails, AnEmptyListTouchesNoCacheFile)
{
    QLabel label(QStringLiteral("alt"));
    Fill({});
    Run(100000000, nullptr, nullptr, &label);
    EXPECT_TRUE(label.text().isEmpty());
    EXPECT_FALSE(QFile::exists(Cache->IndexFileName));
    EXPECT_FALSE(QFile::exists(Cache->DataFileName));
}

TEST_F(BuildThumbnails, ACacheThatCannotBeWrittenStillGivesEveryRowItsThumbnail)
{
    const QString settings = Settings.Path();
    const QString index = Cache->IndexFileName;
    const QString data = Cache->DataFileName;
    int heldBySomeoneElse = -1;
    const struct
    {
        const char* name;
        bool storedBefore;  // a.jpg was stored by an earlier run, b.jpg is new
        bool asUser;        // a question of file permissions
        std::function<void()> spoil;
    } cases[] = {
        {"another program's store holds the data file all the while", false, false,
         [&] {
             bool writable = false;
             heldBySomeoneElse = OpenSharedFile(data, true, &writable);
             HoldFile(heldBySomeoneElse, TFileHold::Exclusive, 0);
         }},
        {"data file is a folder", false, false, [&] { QDir().mkpath(data); }},
        {"read-only settings folder", false, true,
         [&] { QFile::setPermissions(settings, QFileDevice::ReadOwner | QFileDevice::ExeOwner); }},
        {"read-only cache files", true, true,
         [&] {
             QFile::setPermissions(index, QFileDevice::ReadOwner);
             QFile::setPermissions(data, QFileDevice::ReadOwner);
         }},
        {"read-only settings folder, writable cache files", true, true,
         [&] { QFile::setPermissions(settings, QFileDevice::ReadOwner | QFileDevice::ExeOwner); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::setPermissions(settings, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                            | QFileDevice::ExeOwner);
        QDir(data).removeRecursively();
        QFile::remove(data);
        QFile::remove(index);
        Cache = NewCache();
        AddJpeg(QStringLiteral("a.jpg"), 300, 200);
        AddJpeg(QStringLiteral("b.jpg"), 200, 300);
        if (c.storedBefore) {
            Fill({QStringLiteral("a.jpg")});
            Run();
            ASSERT_TRUE(Stored(QStringLiteral("a.jpg")));
            // From here on only the cache can give a.jpg its thumbnail.
            WriteFile(Picture(QStringLiteral("a.jpg")), Garbage(4000));
        }
        c.spoil();
        const QByteArray indexBefore = ReadAll(index);
        const QByteArray dataBefore = ReadAll(data);
        {
            TUnprivileged user(c.asUser ? QStringList{settings, Pictures.Path()} : QStringList{});
            if (c.asUser && !user.Effective())
                continue;
            Cache = NewCache();
            Fill({QStringLiteral("a.jpg"), QStringLiteral("b.jpg")});
            EXPECT_NO_THROW(Run());
            EXPECT_EQ(Thumb(0).size(), QSize(128, 85)) << (c.storedBefore ? "from the cache" : "made");
            EXPECT_EQ(Thumb(1).size(), QSize(85, 128)) << "b.jpg made in memory";
            EXPECT_FALSE(Cache->Busy);
        }
        EXPECT_EQ(ReadAll(data), dataBefore) << "nothing stored";
        EXPECT_EQ(ReadAll(index), indexBefore);
        CloseSharedFile(heldBySomeoneElse);
        heldBySomeoneElse = -1;
    }
    QFile::setPermissions(settings, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                        | QFileDevice::ExeOwner);
}

TEST_F(BuildThumbnails, AHostsUnsavedThumbnailsSurviveAnIndexSavedMeanwhile)
{
    AddJpeg(QStringLiteral("host.jpg"), 300, 200);
    AddJpeg(QStringLiteral("other.jpg"), 200, 300);
    AddJpeg(QStringLiteral("run.jpg"), 60, 60);
    const QStringList names{QStringLiteral("host.jpg"), QStringLiteral("other.jpg"),
                            QStringLiteral("run.jpg")};
    // The host stores one itself and does not save the index ...
    Fill(names);
    Cache->StorePicture(Picture(names[0]), *List.Objects(0), Quadrants(128, 85));
    ASSERT_TRUE(Cache->Dirty);
    // ... while another program stores one and saves.
    std::unique_ptr<TPicDBObj> other = NewCache();
    other->StorePicture(Picture(names[1]), *List.Objects(1), Quadrants(85, 128));
    ASSERT_TRUE(other->SaveIndex());
    other.reset();

    Fill({names[2]});
    Run();
    for (const QString& name : names)
        WriteFile(Picture(name), Garbage(4000));
    Cache = NewCache();
    Fill(names);
    Run();
    EXPECT_EQ(Thumb(0).size(), QSize(128, 85)) << "the host's own";
    EXPECT_EQ(Thumb(1).size(), QSize(85, 128)) << "the other program's";
    EXPECT_EQ(Thumb(2).size(), QSize(60, 60)) << "the run's";
}

TEST_F(BuildThumbnails, AnIndexThatCannotBeReadIsNeverReplaced)
{
    AddJpeg(QStringLiteral("a.jpg"), 300, 200);
    AddJpeg(QStringLiteral("b.jpg"), 200, 300);
    Fill({QStringLiteral("a.jpg")});
    Run();
    const QString index = Cache->IndexFileName;
    const QByteArray indexBefore = ReadAll(index);
    ASSERT_FALSE(indexBefore.isEmpty());
    const QByteArray dataBefore = ReadAll(Cache->DataFileName);
    // Unreadable, though a save could still replace it.
    QFile::setPermissions(index, QFileDevice::WriteOwner);
    {
        TUnprivileged user({Settings.Path(), Pictures.Path()});
        if (!user.Effective())
            GTEST_SKIP() << "permissions do not apply";
        Cache = NewCache();
        Fill({QStringLiteral("a.jpg"), QStringLiteral("b.jpg")});
        EXPECT_NO_THROW(Run());
        EXPECT_EQ(Thumb(0).size(), QSize(128, 85));
        EXPECT_EQ(Thumb(1).size(), QSize(85, 128));
        EXPECT_FALSE(Cache->SaveIndex());
    }
    QFile::setPermissions(index, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_EQ(ReadAll(index), indexBefore);
    EXPECT_EQ(ReadAll(Cache->DataFileName), dataBefore) << "no block that no index lists";
}

TEST_F(BuildThumbnails, PicksUpAnIndexWrittenByAnotherInstanceBeforeWriting)
{
    AddJpeg(QStringLiteral("a.jpg"), 300, 200);
    AddJpeg(QStringLiteral("b.jpg"), 200, 300);
    AddJpeg(QStringLiteral("c.jpg"), 60, 60);
    const QStringList names{QStringLiteral("a.jpg"), QStringLiteral("b.jpg"),
                            QStringLiteral("c.jpg")};

    // Our cache knows c.jpg and read its index a while ago ...
    Fill({QStringLiteral("c.jpg")});
    Run();
    Cache->LoadIndex();
    ASSERT_TRUE(Cache->HasIndexTime);
    Cache->IndexTime -= 10;
    // ... then another instance made a.jpg and b.jpg while it could not hold the data file.
    std::unique_ptr<TPicDBObj> other = NewCache();
    Fill(names);
    other->BuildThumbnails(&List, nullptr, nullptr, nullptr, true, 100000000);
    other.reset();
    const qint64 dataSize = DataSize();

    for (const QString& name : names)
        WriteFile(Picture(name), Garbage(4000));
    Fill(names);
    Run();
    EXPECT_EQ(Thumb(0).size(), QSize(128, 85)) << "the other instance's thumbnail";
    EXPECT_EQ(Thumb(1).size(), QSize(85, 128));
    EXPECT_EQ(Thumb(2).size(), QSize(60, 60));
    EXPECT_EQ(DataSize(), dataSize) << "its blocks were neither overwritten nor duplicated";
}

TEST_F(BuildThumbnails, ARunFindsAPictureWhereAnotherProgramMovedItMeanwhile)
{
    AddJpeg(QStringLiteral("a.jpg"), 300, 200);
    AddJpeg(QStringLiteral("b.jpg"), 60, 60);
    const QStringList names{QStringLiteral("b.jpg"), QStringLiteral("a.jpg")};
    Fill(names);
    Run();
    // A cell drawn since keeps the data file open, with what it knew of the file then.
    ASSERT_FALSE(Cache->LoadPicture(Picture(QStringLiteral("a.jpg")), false).isNull());
    ASSERT_TRUE(Cache->DataOpen());
    TPicInfo* info = nullptr;
    ASSERT_TRUE(Cache->FindPicture(Picture(QStringLiteral("a.jpg")), &info));
    const qint32 oldOffset = info->Offset;

    // a.jpg changed; only the cache can give its thumbnail now.
    WriteFile(Picture(QStringLiteral("a.jpg")), Garbage(4000), Stamp.addSecs(1));
    WriteFile(Picture(QStringLiteral("b.jpg")), Garbage(4000));
    Fill(names);
    const TFR_FileInfo& row = *List.Objects(1);
    const QString description = row.DateText + QLatin1Char(' ') + row.TimeText;
    // While the run is between its rows, another program stores a.jpg's new thumbnail, too
    // large for the old block, and writes its index down.
    QImage noise(85, 128, QImage::Format_RGB32);
    QRandomGenerator rng(5);
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x)
            noise.setPixel(x, y, rng.generate() | 0xFF000000u);
    QLabel label;
    TEachPass handler([&] {
        if (label.text() != QStringLiteral("1 v. 2"))
            return Cache->Busy;
        std::unique_ptr<TPicDBObj> other = NewCache();
        other->StoreBytes(Picture(QStringLiteral("a.jpg")), description, Jpeg::Encode(noise));
        EXPECT_TRUE(other->SaveIndex());
        TPicInfo* moved = nullptr;
        EXPECT_TRUE(other->FindPicture(Picture(QStringLiteral("a.jpg")), &moved));
        EXPECT_GT(moved ? moved->Offset : 0, oldOffset) << "the fixture moves the block";
        return false;
    });
    const qint64 dataSize = DataSize();
    Run(100000000, nullptr, nullptr, &label);
    EXPECT_EQ(Thumb(0).size(), QSize(60, 60));
    EXPECT_EQ(Thumb(1).size(), QSize(85, 128)) << "the block the other program wrote";
    EXPECT_GT(DataSize(), dataSize);
    EXPECT_TRUE(Stored(QStringLiteral("a.jpg")));
}

TEST_F(BuildThumbnails, ADamagedDataFileIsReportedOnceAfterTheRunAndMended)
{
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
        AddJpeg(QString::fromLatin1(name), 300, 200);
    const QStringList names{QStringLiteral("a.jpg"), QStringLiteral("b.jpg"),
                            QStringLiteral("c.jpg")};
    Fill(names);
    Run();

    // Cut the data file inside the last block (c.jpg's).
    TPicInfo* info = nullptr;
    ASSERT_TRUE(Cache->FindPicture(Picture(QStringLiteral("c.jpg")), &info));
    const qint32 lastOffset = info->Offset;
    QFile data(Cache->DataFileName);
    ASSERT_TRUE(data.resize(lastOffset + 10));

    // The pictures stay readable; the stored ones would be garbage if decoded.
    for (const QString& name : names)
        WriteFile(Picture(name), Garbage(4000));
    WriteFile(Picture(QStringLiteral("c.jpg")), Jpeg::Encode(Quadrants(300, 200)));
    Fill(names);
    EXPECT_THROW(Run(), EReadError);
    EXPECT_EQ(Thumb(0).size(), QSize(128, 85));
    EXPECT_EQ(Thumb(1).size(), QSize(128, 85));
    EXPECT_EQ(Thumb(2).size(), QSize(128, 85)) << "the damaged one is made anew";
    ExpectIdle();

    // The index no longer points into the cut block: the next run is clean and complete.
    WriteFile(Picture(QStringLiteral("c.jpg")), Garbage(4000));
    const qint64 dataSize = DataSize();
    Fill(names);
    EXPECT_NO_THROW(Run());
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Thumb(i).size(), QSize(128, 85)) << "row " << i;
    EXPECT_EQ(DataSize(), dataSize);
}

TEST_F(BuildThumbnails, APictureThatFailedIsTriedAgainOnTheNextRun)
{
    // A picture that cannot be read gets an empty thumbnail, stored as an empty block.
    WriteFile(Picture(QStringLiteral("spaeter.jpg")), Garbage(3000));
    AddJpeg(QStringLiteral("gut.jpg"), 300, 200);
    const QStringList names{QStringLiteral("spaeter.jpg"), QStringLiteral("gut.jpg")};
    Fill(names);
    Run();
    EXPECT_TRUE(Thumb(0).isNull());
    ASSERT_TRUE(Stored(QStringLiteral("spaeter.jpg")));
    EXPECT_TRUE(Cache->LoadPicture(Picture(QStringLiteral("spaeter.jpg")), true).isNull());

    // The file becomes readable without its stamp changing: the next run's cache step finds
    // no bitmap in the empty block and makes the picture again.
    WriteFile(Picture(QStringLiteral("spaeter.jpg")), Jpeg::Encode(Quadrants(200, 300)));
    Fill(names);
    Run();
    EXPECT_EQ(Thumb(0).size(), QSize(85, 128));
    EXPECT_EQ(Thumb(1).size(), QSize(128, 85));
    EXPECT_EQ(Cache->LoadPicture(Picture(QStringLiteral("spaeter.jpg")), true).size(),
              QSize(85, 128));
    ExpectIdle();
}

TEST_F(BuildThumbnails, EventsRunWhileAPictureIsBeingMade)
{
    WriteFile(Picture(QStringLiteral("gross.jpg")), NoisyJpeg(2400, 1800, 7));
    Fill({QStringLiteral("gross.jpg")});
    QLabel label;
    int passesDuringRow = 0;
    TEachPass counter([&] {
        passesDuringRow += label.text() == QStringLiteral("0 v. 1");
        return Cache->Busy;
    });
    Run(100000000, nullptr, nullptr, &label);
    ASSERT_FALSE(Thumb(0).isNull());
    // The run lets events run once before the row; more passes mean the window was served
    // while the picture was decoded elsewhere.
    EXPECT_GT(passesDuringRow, 1);
}

// A list shown as the picture grid (rows of 50 x 50 cells, four across) over `n` small
// pictures, scrolled so that `middle` is in sight.
void ShowGrid(TListBox& list, int middle)
{
    list.resize(200 + 2 * list.frameWidth(), 150 + 2 * list.frameWidth());
    list.SetItemHeight(50);
    list.SetColumns(4);
    list.SetColumnWidth(50);
    list.SetGridFlow(true);
    list.show();
    QCoreApplication::processEvents();
    list.scrollTo(list.Items()->index(middle), QAbstractItemView::PositionAtCenter);
    QCoreApplication::processEvents();
}

// The rows that got a thumbnail, in the order they got it, seen once in every pass of the
// event loop.
class TThumbnailOrder
{
public:
    explicit TThumbnailOrder(const TListBox& list) : FList(list), FSeen(size_t(list.Count())) {}
    void Look()
    {
        for (int i = 0; i < FList.Count(); ++i) {
            if (!FSeen[size_t(i)] && !FList.Objects(i)->Thumbnail.isNull()) {
                FSeen[size_t(i)] = true;
                Order.push_back(i);
            }
        }
    }
    std::vector<int> Order;

private:
    const TListBox& FList;
    std::vector<bool> FSeen;
};

TEST_F(BuildThumbnails, TheRowsOnScreenAreMadeFirstAndAgainAfterAScroll)
{
    const QStringList names = AddNumberedJpegs(QStringLiteral("p"), 3, 240, 40, 30);
    Fill(names);
    ShowGrid(List, 120);
    int first = -1, last = -1;
    ASSERT_TRUE(List.VisibleRows(first, last));
    ASSERT_GT(first, 60) << "scrolled to the middle";
    // Exactly the rows whose cells the viewport shows, however many fit beside the scroll bar.
    const QRect client = List.viewport()->rect();
    for (int i = 0; i < List.Count(); ++i)
        EXPECT_EQ(List.ItemRect(i).intersects(client), i >= first && i <= last) << "row " << i;
    const int onScreen = last - first + 1;
    ASSERT_GE(onScreen, 6);

    QLabel label;
    QStringList labels;
    TThumbnailOrder seen(List);
    size_t scrolledAt = 0;
    int first2 = -1, last2 = -1;
    TEachPass observer([&] {
        if (labels.isEmpty() || labels.last() != label.text())
            labels << label.text();
        seen.Look();
        if (scrolledAt == 0 && seen.Order.size() >= 20) {
            List.scrollToBottom();
            scrolledAt = seen.Order.size();
            EXPECT_TRUE(List.VisibleRows(first2, last2));
        }
        return Cache->Busy;
    });
    Run(100000000, nullptr, nullptr, &label);
    seen.Look();

    // Every row got its thumbnail, those on screen before any other.
    ASSERT_EQ(seen.Order.size(), size_t(names.size()));
    std::vector<int> firstMade(seen.Order.begin(), seen.Order.begin() + onScreen);
    std::sort(firstMade.begin(), firstMade.end());
    for (int k = 0; k < onScreen; ++k)
        EXPECT_EQ(firstMade[size_t(k)], first + k);

    // After the scroll the rows now in sight come next; one row may have been under way.
    ASSERT_GT(scrolledAt, 0u);
    ASSERT_EQ(last2, names.size() - 1);
    int inSightLeft = last2 - first2 + 1, outside = 0;
    for (size_t k = scrolledAt; k < seen.Order.size() && inSightLeft > 0; ++k) {
        if (seen.Order[k] >= first2 && seen.Order[k] <= last2)
            --inSightLeft;
        else
            ++outside;
    }
    EXPECT_EQ(inSightLeft, 0);
    EXPECT_LE(outside, 1);

    // The progress text counts the rows taken, one by one, whatever their order.
    ASSERT_EQ(labels.size(), names.size()) << labels.join(u',').toStdString();
    for (int k = 0; k < names.size(); ++k)
        EXPECT_EQ(labels[k], QStringLiteral("%1 v. %2").arg(k).arg(names.size()));
    EXPECT_TRUE(label.text().isEmpty());
    for (const QString& name : names)
        EXPECT_TRUE(Stored(name));
    ExpectIdle();
}

TEST_F(BuildThumbnails, ACancelStopsARunThatBeganOnScreen)
{
    const QStringList names = AddNumberedJpegs(QStringLiteral("p"), 3, 120, 40, 30);
    Fill(names);
    ShowGrid(List, 80);
    int first = -1, last = -1;
    ASSERT_TRUE(List.VisibleRows(first, last));
    QLabel label;
    const QString afterScreen = QStringLiteral("%1 v. 120").arg(last - first + 1);
    TEachPass canceller([&] {
        if (label.text() != afterScreen)
            return Cache->Busy;
        Cache->CancelRequest = true;
        return false;
    });
    Run(100000000, nullptr, nullptr, &label);
    for (int i = 0; i < names.size(); ++i) {
        const bool onScreen = i >= first && i <= last;
        EXPECT_EQ(!Thumb(i).isNull(), onScreen) << "row " << i;
        EXPECT_EQ(Stored(names[i]), onScreen) << "row " << i;
    }
    EXPECT_TRUE(label.text().isEmpty());
    ExpectIdle();
    // What was made is in the saved index.
    std::unique_ptr<TPicDBObj> reread = NewCache();
    EXPECT_NE(reread->IndexOf(TPicDBObj::KeyOf(Picture(names[first]))), -1);
}

TEST_F(BuildThumbnails, APhotoStoredSidewaysGetsAnUprightThumbnail)
{
    const QString data = SharedTestData();
    if (data.isEmpty())
        GTEST_SKIP() << "no shared test data";
    // Stored 1800 x 1200 with orientation 6, shown 1200 x 1800 like the upright one.
    for (const char* name : {"Portrait_1.jpg", "Portrait_6.jpg"})
        ASSERT_TRUE(QFile::copy(data + QStringLiteral("jpeg/exif-orientation/") + QLatin1String(name),
                                Picture(QLatin1String(name))));
    Fill({QStringLiteral("Portrait_1.jpg"), QStringLiteral("Portrait_6.jpg")});
    Run();
    ASSERT_EQ(Thumb(0).size(), QSize(85, 128));
    ASSERT_EQ(Thumb(1).size(), QSize(85, 128));
    // The same picture: a few probes agree closely.
    for (const QPoint p : {QPoint(20, 20), QPoint(64, 30), QPoint(20, 100), QPoint(64, 110)}) {
        const QRgb a = Thumb(0).pixel(p), b = Thumb(1).pixel(p);
        EXPECT_LE(qAbs(qRed(a) - qRed(b)) + qAbs(qGreen(a) - qGreen(b)) + qAbs(qBlue(a) - qBlue(b)), 60)
            << p.x() << "," << p.y();
    }
}

TEST_F(BuildThumbnails, ACamerasEmbeddedThumbnailStandsInForThePhotoAndIsCachedLikeAnyOther)
{
    // The photo shows red, green / blue, white; the thumbnail in its Exif block black over
    // the whole, so each row tells which of the two it was made from.
    const QByteArray photo = Jpeg::Encode(Quadrants(640, 480));
    QImage black(160, 120, QImage::Format_RGB32);
    black.fill(Qt::black);
    TExifBlock camera;
    camera.Thumbnail = Jpeg::Encode(black);
    TExifBlock edited = camera;
    edited.Software = "GIMP 2.10";
    TExifBlock lying = camera;
    lying.ThumbnailOffset = 0xFFFFFF00u;  // far past the end of the file
    struct Case
    {
        QString Name;
        QByteArray Bytes;
        bool Embedded;  // false: made from the photo; no photo either: an empty thumbnail
    };
    const Case cases[] = {
        {"kamera.jpg", WithExifBlock(photo, ExifTiff(camera)), true},
        {"bearbeitet.jpg", WithExifBlock(photo, ExifTiff(edited)), false},
        {"luegt.jpg", WithExifBlock(photo, ExifTiff(lying)), false},
        {"kaputt.jpg", WithExifBlock(Garbage(4000), ExifTiff(lying)), false},
    };
    QStringList names;
    for (const Case& c : cases) {
        WriteFile(Picture(c.Name), c.Bytes);
        names << c.Name;
    }
    const auto check = [&] {
        for (int i = 0; i < int(std::size(cases)); ++i) {
            SCOPED_TRACE(cases[i].Name.toStdString());
            if (cases[i].Name == QLatin1String("kaputt.jpg")) {
                EXPECT_TRUE(Thumb(i).isNull());
                continue;
            }
            // The photo's own size decides the thumbnail's.
            ASSERT_EQ(Thumb(i).size(), QSize(128, 96));
            const QColor topLeft(Thumb(i).pixel(20, 20));
            if (cases[i].Embedded)
                EXPECT_LE(topLeft.red(), 16);
            else
                EXPECT_GE(topLeft.red(), 240);
        }
    };
    Fill(names);
    Run();
    check();
    for (const Case& c : cases)
        EXPECT_TRUE(Stored(c.Name));
    ExpectIdle();

    // A fresh cache object on the same files, whose content is gone: only the cache gives
    // them now, and it gives them as they were made.
    Cache = NewCache();
    for (const Case& c : cases)
        WriteFile(Picture(c.Name), Garbage(4000));
    Fill(names);
    Run();
    check();
}

TEST_F(BuildThumbnails, TheIndexIsSavedAsTheRunGoes)
{
    const QStringList names = AddNumberedJpegs(QStringLiteral("bild"), 2, 24, 300, 200);
    Fill(names);
    // A slow user-interface thread: every pass of events takes 10 ms, so the run lasts long
    // enough to be killed in the middle.
    int mostOnDiskWhileBusy = 0;
    TEachPass observer([&] {
        QThread::msleep(10);
        if (Cache->Busy)
            mostOnDiskWhileBusy =
                std::max(mostOnDiskWhileBusy, IndexRecordsOnDisk(Cache->IndexFileName));
        return Cache->Busy;
    });
    Run();
    EXPECT_GT(mostOnDiskWhileBusy, 0) << "records reached the index file before the run ended";
    EXPECT_EQ(IndexRecordsOnDisk(Cache->IndexFileName), 24);
    ExpectIdle();

    // The next run does not read the index it wrote itself again: a record only in memory
    // survives it.
    auto info = std::make_unique<TPicInfo>();
    info->Description = QStringLiteral("01.01.2020 00:00:00");
    ASSERT_TRUE(Cache->Entries.empty() || !TPicDBObj::IsFreeBlockLine(Cache->Entries[0].Key));
    Cache->Entries.insert(Cache->Entries.begin(),
                          TPicEntry{QStringLiteral("/nur/im/speicher.jpg"), std::move(info)});
    Fill(names);
    Run();
    for (int i = 0; i < 24; ++i)
        EXPECT_FALSE(Thumb(i).isNull()) << i;
    EXPECT_NE(Cache->IndexOf(QStringLiteral("/nur/im/speicher.jpg")), -1);
}

TEST_F(BuildThumbnails, PicturesGoneFromTheFolderLeaveTheCacheWhenItIsShownAgain)
{
    const QStringList names = {QStringLiteral("a.jpg"), QStringLiteral("b.jpg"),
                               QStringLiteral("c.jpg")};
    for (const QString& name : names)
        AddJpeg(name, 300, 200);
    Fill(names);
    Run();
    for (const QString& name : names)
        ASSERT_TRUE(Stored(name)) << name.toStdString();
    const qint32 bOffset = [&] {
        TPicInfo* info = nullptr;
        Cache->FindPicture(Picture(QStringLiteral("b.jpg")), &info);
        return info ? info->Offset : -1;
    }();

    // b.jpg deleted; c.jpg still there but left out by the mask this time.
    ASSERT_TRUE(QFile::remove(Picture(QStringLiteral("b.jpg"))));
    Fill({QStringLiteral("a.jpg")});
    Run();
    EXPECT_TRUE(Stored(QStringLiteral("a.jpg")));
    EXPECT_FALSE(Stored(QStringLiteral("b.jpg")));
    EXPECT_TRUE(Stored(QStringLiteral("c.jpg")));
    const auto freeAtB = std::find_if(Cache->Entries.begin(), Cache->Entries.end(),
                                      [&](const TPicEntry& e) {
                                          return e.Key.startsWith(
                                              QStringLiteral("@@Free,%1,").arg(bOffset));
                                      });
    EXPECT_NE(freeAtB, Cache->Entries.end()) << "its block is free for the next picture";
    ExpectIdle();
}

// ---- a run killed again and again -------------------------------------------------------

namespace {

// A distinct plain colour per picture and round: 5 x 5 x 4 levels, far enough apart that a
// JPEG thumbnail's mean colour names its picture.
QColor KillColour(int picture, int round)
{
    const int k = (picture + 37 * round) % 100;
    return QColor(20 + 55 * (k % 5), 20 + 55 * (k / 5 % 5), 30 + 70 * (k / 25));
}

QColor MeanColour(const QImage& image)
{
    qint64 r = 0, g = 0, b = 0;
    const qint64 n = qint64(image.width()) * image.height();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            r += qRed(p);
            g += qGreen(p);
            b += qBlue(p);
        }
    return n ? QColor(int(r / n), int(g / n), int(b / n)) : QColor();
}

int ColourDistance(const QColor& a, const QColor& b)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green())
           + std::abs(a.blue() - b.blue());
}

QStringList KillPictureNames()
{
    QStringList names;
    for (int i = 0; i < 100; ++i)
        names << QStringLiteral("foto%1.jpg").arg(i, 3, 10, QLatin1Char('0'));
    return names;
}

void WriteKillPictures(const QString& folder, int round)
{
    const QStringList names = KillPictureNames();
    for (int i = 0; i < names.size(); ++i) {
        // A plain colour with a faint gradient, so that decoding takes a little while.
        QImage image(1280, 960, QImage::Format_RGB32);
        const QColor colour = KillColour(i, round);
        for (int y = 0; y < image.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                const int d = (x + y) / 160 - 7;
                line[x] = qRgb(std::clamp(colour.red() + d, 0, 255),
                               std::clamp(colour.green() + d, 0, 255),
                               std::clamp(colour.blue() + d, 0, 255));
            }
        }
        WriteFile(folder + names[i], Jpeg::Encode(image), Stamp.addSecs(round));
    }
}

} // namespace

// The child side of the test below: a real run over the pictures, until it is killed.
TEST(BuildThumbnailsChild, RunUntilKilled)
{
    const QString folder = qEnvironmentVariable("FILEFRAMES_CHILD_PICTURES");
    const QString settings = qEnvironmentVariable("FILEFRAMES_CHILD_SETTINGS");
    if (folder.isEmpty() || settings.isEmpty())
        GTEST_SKIP() << "only run as the child of RunKilledAgainAndAgainKeepsWhatItMade";
    TListBox list;
    for (const QString& name : KillPictureNames())
        list.Items()->Add(name, GetFileInfo(folder + name));
    TPicDBObj cache(settings + QStringLiteral("PictureCache"), 128, true);
    cache.LoadIndex();
    std::printf("run\n");
    std::fflush(stdout);
    cache.BuildThumbnails(&list, nullptr, nullptr, nullptr, true, 100000000);
    std::printf("done\n");
    std::fflush(stdout);
}

TEST_F(BuildThumbnails, RunKilledAgainAndAgainKeepsWhatItMade)
{
    const QStringList names = KillPictureNames();
    // Starts a child that runs over the pictures and kills it at a varied moment once its
    // run has begun; true when it was killed, false when it had already ended.
    const auto killedRun = [&](int attempt) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("FILEFRAMES_CHILD_PICTURES"), Pictures.Path());
        env.insert(QStringLiteral("FILEFRAMES_CHILD_SETTINGS"), Settings.Path());
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=BuildThumbnailsChild.RunUntilKilled")});
        if (!child.waitForStarted(10000))
            return false;
        while (!child.readAllStandardOutput().contains("run")
               && child.state() == QProcess::Running)
            child.waitForReadyRead(100);
        QThread::msleep(quint32(attempt * 53 % 400));
        bool killed = false;
        if (child.state() == QProcess::Running) {
            ::kill(pid_t(child.processId()), SIGKILL);
            killed = true;
        }
        child.waitForFinished(10000);
        return killed;
    };
    // A full run of our own: every thumbnail present and of its own picture, also when read
    // back from the cache alone. The data file's size against its live blocks: the run ends
    // alone with the cache, so its tidying has compacted the file if more than half of it was
    // unused. How much a kill leaves behind depends on how fast the machine makes thumbnails,
    // and is measured by bench_thumbnails instead.
    const auto checkAll = [&](int round) {
        Cache = NewCache();
        EXPECT_NO_THROW(Cache->LoadIndex()) << "the index is whole";
        Fill(names);
        EXPECT_NO_THROW(Run());
        for (int i = 0; i < names.size(); ++i) {
            EXPECT_FALSE(Thumb(i).isNull()) << names[i].toStdString();
            EXPECT_LE(ColourDistance(MeanColour(Thumb(i)), KillColour(i, round)), 16)
                << names[i].toStdString();
            const QImage stored = Cache->LoadPicture(Picture(names[i]), false);
            EXPECT_LE(ColourDistance(MeanColour(stored), KillColour(i, round)), 16)
                << names[i].toStdString();
        }
        qint64 live = 0;
        QFile data(Cache->DataFileName);
        if (!data.open(QIODevice::ReadOnly))
            return 0.0;
        const QByteArray bytes = data.readAll();
        for (const TPicEntry& entry : Cache->Entries) {
            if (entry.Info && entry.Info->Offset >= 4 && entry.Info->Offset <= bytes.size())
                live += 4 + qFromLittleEndian<qint32>(bytes.constData() + entry.Info->Offset - 4);
        }
        Cache->CloseData();
        return live > 0 ? double(bytes.size()) / double(live) : 0.0;
    };

    // Kills during the first production: what they leave behind is blocks nobody refers to.
    WriteKillPictures(Pictures.Path(), 0);
    int killed = 0;
    for (int attempt = 0; attempt < 20; ++attempt)
        killed += killedRun(attempt);
    const double firstRatio = checkAll(0);
    // Kills while changed pictures are made again: over their old blocks, into free ones,
    // or appended.
    int round = 0;
    for (int attempt = 20; attempt < 32; ++attempt) {
        if (attempt % 6 == 2)
            WriteKillPictures(Pictures.Path(), ++round);
        killed += killedRun(attempt);
    }
    const double lastRatio = checkAll(round);
    std::printf("kills %d, data file / live blocks after the first production %.2f, at the end "
                "%.2f\n",
                killed, firstRatio, lastRatio);
    // The first child is killed as soon as its run has begun, long before it can have made a
    // hundred thumbnails; how many of the later ones end first depends on the machine.
    EXPECT_GE(killed, 1);
    EXPECT_GT(firstRatio, 0.0);
    EXPECT_LE(firstRatio, 2.0);
    EXPECT_GT(lastRatio, 0.0);
    EXPECT_LE(lastRatio, 2.0);
}
