// The thumbnail run over a file list: what it makes, what it takes from the cache, how the
// owner stops it, what handlers running inside it may do, and a damaged cache.

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "controls/ListBox.h"
#include "frames/nv_FrameImageDB.h"
#include "platform/Errors.h"
#include "platform/Jpeg.h"
#include "platform/LockedFile.h"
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
        seen << QStringLiteral("%1|%2|%3|%4|%5|%6")
                    .arg(label.text())
                    .arg(!bar.isHidden())
                    .arg(bar.maximum())
                    .arg(!stop.isHidden())
                    .arg(stop.property("tag").toInt())
                    .arg(Cache->Busy);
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
