// File entry record, text helpers and the shell and system queries of nv_FrameTools.

#include <gtest/gtest.h>

#include <cmath>

#include <QApplication>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QFrame>
#include <QImage>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTimer>
#include <QToolButton>
#include <QWidget>

#include <climits>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/helpers/TestDir.h"
#include "platform/FileFinder.h"
#include "platform/ShellIcons.h"
#include "tools/nv_FrameTools.h"

namespace {

// Dates below depend on the zone; ctest sets it too, this keeps a direct run alike.
class BerlinTime : public ::testing::Test
{
protected:
    // Sets TZ to Europe/Berlin before each test of this fixture and keeps the earlier value in
    // FOldTz, so the summer and winter offsets (+2 and +1) are known when local dates are checked.
    void SetUp() override
    {
        FOldTz = qgetenv("TZ");
        qputenv("TZ", "Europe/Berlin");
        // tzset makes the C library read TZ again; without it, conversions could go on using the
        // zone read before the change.
        tzset();
    }
    void TearDown() override
    {
        // Puts the earlier TZ back and rereads it, so tests that run later in the same process see
        // the zone they started with.
        qputenv("TZ", FOldTz);
        tzset();
    }
    // The TZ value found at SetUp, as raw bytes.
    QByteArray FOldTz;
};

} // namespace

// ---- tokens ---------------------------------------------------------------------------------

TEST(Tokens, CountAndFieldsOfSeparatedTexts)
{
    // One row of the table: the text, the count CountTokens must give for it, and pairs of field
    // number and the field GetToken must return.
    struct Case
    {
        QString text;
        int count;
        std::vector<std::pair<int, QString>> fields;
    };
    // Fields are numbered from 1, and number 0, negative numbers and numbers past the last field
    // give an empty string. A trailing separator opens no field ("a;b;" counts 2), while a leading
    // one does (";a" counts 2, with field 1 empty). A lone ";" counts 1.
    const std::vector<Case> cases = {
        {"", 0, {{0, ""}, {1, ""}, {2, ""}}},
        {"a", 1, {{1, "a"}, {2, ""}, {0, ""}, {-1, ""}}},
        {"a;b", 2, {{1, "a"}, {2, "b"}, {3, ""}}},
        {"a;b;", 2, {{1, "a"}, {2, "b"}, {3, ""}}},
        {";", 1, {{1, ""}, {2, ""}}},
        {"a;;b", 3, {{1, "a"}, {2, ""}, {3, "b"}, {4, ""}}},
        {";a", 2, {{1, ""}, {2, "a"}}},
        {"*.bmp;*.jpg;*.jpeg", 3, {{1, "*.bmp"}, {2, "*.jpg"}, {3, "*.jpeg"}}},
    };
    for (const Case& c : cases) {
        // The text is streamed on failure so the failing row can be told apart.
        EXPECT_EQ(CountTokens(u';', c.text), c.count) << c.text.toStdString();
        for (const auto& [n, expected] : c.fields)
            EXPECT_EQ(GetToken(u';', c.text, n), expected)
                << "text '" << c.text.toStdString() << "' n=" << n;
    }
}

TEST(Tokens, PathFieldsWithSlash)
{
    const QString path = QStringLiteral("/home/user/Bilder/");
    // "/home/user/Bilder/" splits into an empty field before the leading slash, then home, user
    // and Bilder. The trailing slash adds no field, so the count is 4.
    ASSERT_EQ(CountTokens(u'/', path), 4);
    EXPECT_EQ(GetToken(u'/', path, 1), QString());
    EXPECT_EQ(GetToken(u'/', path, 4), QStringLiteral("Bilder"));
}

TEST(Tokens, AppendDelimitedAddsOneSeparatorPerItem)
{
    QString list;
    // As traced here, a separator goes in only when the list is not empty and does not already end
    // with one. "a" plus an empty item gives "a^", and "b" then reuses that separator, giving
    // "a^b" rather than "a^^b".
    AppendDelimited(u'^', list, QStringLiteral("a"));
    EXPECT_EQ(list, QStringLiteral("a"));
    AppendDelimited(u'^', list, QString());
    EXPECT_EQ(list, QStringLiteral("a^"));
    AppendDelimited(u'^', list, QStringLiteral("b"));
    EXPECT_EQ(list, QStringLiteral("a^b"));
}

// ---- sizes, boxes, texts ----------------------------------------------------------------------

TEST(FormatFileSize, UnitsAndRounding)
{
    const qint64 gb = 1073741824;
    // Four bands, each upper bound inclusive. Up to 1023 bytes: kb with two decimals (128 / 1024 =
    // 0.125 gives "0.13"). From 1024 bytes up to 1 MiB: whole kb (1048576 gives "1024 kb"). Up to
    // 1 GiB: MB with two decimals (1 GiB gives "1024.00 MB"). Above that: GB with two decimals.
    const std::vector<std::pair<qint64, QString>> cases = {
        {0, "0.00 kb"},
        {1023, "1.00 kb"},
        {128, "0.13 kb"},  // 0.125 exactly: half away from zero
        {1024, "1 kb"},
        {1536, "2 kb"},  // 1.5 -> 2, ties to even
        {2560, "2 kb"},  // 2.5 -> 2
        {3584, "4 kb"},  // 3.5 -> 4
        {1048576, "1024 kb"},
        {1048577, "1.00 MB"},
        {1572864, "1.50 MB"},
        {gb, "1024.00 MB"},
        {gb + 1, "1.00 GB"},
        {5 * gb, "5.00 GB"},
        {qint64(1) << 50, "1048576.00 GB"},
    };
    // The second argument is the decimal separator; passing "." makes these rows independent of
    // the default locale.
    for (const auto& [size, text] : cases)
        EXPECT_EQ(FormatFileSize(size, QStringLiteral(".")), text) << size;
}

TEST(FormatFileSize, FollowsTheLocaleDecimalSeparator)
{
    // A copy of the current default locale, put back at the end so other tests keep it.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // With no separator argument the default locale decides, and German gives a comma. 5 GiB plus
    // 512 MiB is 5.5 GiB, so the text is "5,50 GB".
    EXPECT_EQ(FormatFileSize(1023), QStringLiteral("1,00 kb"));
    EXPECT_EQ(FormatFileSize(qint64(5) * 1073741824 + 536870912), QStringLiteral("5,50 GB"));
    // No group separator, even for four digits before the separator.
    EXPECT_EQ(FormatFileSize(1073741824), QStringLiteral("1024,00 MB"));
    // Switching the default to C brings the point back, so the separator is not fixed by the first
    // call.
    QLocale::setDefault(QLocale::c());
    EXPECT_EQ(FormatFileSize(1023), QStringLiteral("1.00 kb"));
    QLocale::setDefault(saved);
}

TEST(FormatDiskFreeText, MegabytesUpTo1000ThenGigabytes)
{
    // One mebibyte; the cases below are counted in it.
    const qint64 mb = 1048576;
    // Megabytes run up to and including 1000 MB, gigabytes beyond. So 1000 MB plus one byte
    // becomes 1000 / 1024 = 0.977, shown as "0,98 GB". The switch is at 1000 MB, not at 1024 as in
    // FormatFileSize.
    const std::vector<std::pair<qint64, QString>> cases = {
        {0, "0,00 MB"},
        {mb / 2, "0,50 MB"},
        {1000 * mb, "1000,00 MB"},
        {1000 * mb + 1, "0,98 GB"},
        {qint64(12) * 1024 * mb + 512 * mb, "12,50 GB"},
        {qint64(2000) * 1024 * mb, "2000,00 GB"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(FormatDiskFreeText(bytes, QStringLiteral(",")), text) << bytes;
}

// FitToBox multiplies both sides by the smaller of boxW / w and boxH / h and rounds, enlarging
// small pictures as well. 400x200 in 128x128 uses 0.32 and gives 128x64; 200x300 in 128x96 uses
// min(0.64, 0.32) and gives 64x96.
TEST(FitToBox, ScalesToTheLimitingSide)
{
    struct Case
    {
        int boxW, boxH;
        // Input size and the size expected back; they are doubles because FitToBox works on double
        // references.
        double w, h, expectW, expectH;
    };
    const std::vector<Case> cases = {
        {128, 128, 400, 200, 128, 64},
        {128, 128, 50, 20, 128, 51},     // enlarged, 51.2 rounded
        {128, 96, 200, 300, 64, 96},     // height limits
        {100, 100, 200, 101, 100, 50},   // 50.5: ties to even
        {100, 100, 200, 103, 100, 52},   // 51.5: ties to even
        // The ratio is a 32-bit float: 13 / float(2/3) is just below 19.5, while a double
        // ratio would give exactly 19.5 and round to 20.
        {48, 48, 32, 13, 48, 19},
        {48, 48, 32, 1, 48, 1},
    };
    for (const Case& c : cases) {
        // Copies are needed, since FitToBox overwrites w and h with the fitted size.
        double w = c.w, h = c.h;
        FitToBox(c.boxW, c.boxH, w, h);
        EXPECT_EQ(w, c.expectW) << c.w << "x" << c.h << " in " << c.boxW << "x" << c.boxH;
        EXPECT_EQ(h, c.expectH) << c.w << "x" << c.h << " in " << c.boxW << "x" << c.boxH;
    }
}

TEST(FitTextToWidth, KeepsFittingTextAndCutsWithDots)
{
    // Metrics of the application font; FitTextToWidth measures with the metrics it is given, so
    // the widths here match its own.
    const QFontMetrics fm(QApplication::font());
    const QString text = QStringLiteral("Urlaubsbild am Strand von Rimini.jpg");
    const int full = fm.horizontalAdvance(text);

    // A width equal to the text's advance keeps the text whole: the test for fitting is "not wider
    // than".
    EXPECT_EQ(FitTextToWidth(full, fm, text), text) << "a text filling the width exactly";
    EXPECT_EQ(FitTextToWidth(full + 50, fm, text), text);

    const QString cut = FitTextToWidth(full - 1, fm, text);
    ASSERT_TRUE(cut.endsWith(QStringLiteral("...")));
    // A shortened result, dots included, stays at least 2 pixels narrower than the width asked
    // for.
    EXPECT_LE(fm.horizontalAdvance(cut), full - 1 - 2) << "a shortened text keeps 2 pixels";
    const QString kept = cut.chopped(3);
    EXPECT_TRUE(text.startsWith(kept));
    // One character more would not have fitted.
    EXPECT_GT(fm.horizontalAdvance(text.left(kept.size() + 1) + QStringLiteral("...")),
              full - 1 - 2);

    // At width 0 the dots stand alone, although even they do not fit.
    EXPECT_EQ(FitTextToWidth(0, fm, text), QStringLiteral("..."));
    EXPECT_EQ(FitTextToWidth(fm.horizontalAdvance(QStringLiteral("W...")), fm,
                             QStringLiteral("WWWWWWWW")),
              QStringLiteral("..."))
        << "no character fits before the dots once the 2-pixel margin is taken";
    // An empty text stays empty whatever the width.
    EXPECT_EQ(FitTextToWidth(0, fm, QString()), QString());
}

TEST(FitTextToWidth, NoDotsBeforeTheDots)
{
    // Wherever the cut falls, a dot left at its end does not make four dots or more.
    const QFontMetrics fm(QApplication::font());
    const QString text = QStringLiteral("Bericht.2024..Fassung.Endgueltig.txt");
    // Every width below the full advance is tried, so each possible cut point is reached at least
    // once.
    for (int width = 0; width < fm.horizontalAdvance(text); ++width) {
        const QString cut = FitTextToWidth(width, fm, text);
        ASSERT_TRUE(cut.endsWith(QStringLiteral("..."))) << width;
        // The text has dots at several places, and a kept prefix ending in a dot would show four
        // dots. So any dots at the end of the prefix must be gone before the three are added.
        EXPECT_FALSE(cut.endsWith(QStringLiteral("...."))) << cut.toStdString();
        EXPECT_TRUE(text.startsWith(cut.chopped(3))) << cut.toStdString();
    }
}

TEST(FitTextToWidth, NeverSplitsASurrogatePair)
{
    const QFontMetrics fm(QApplication::font());
    // Each U+1F600 is two UTF-16 units, a high and a low surrogate, so a cut counted in units
    // could fall between them.
    const QString text = QStringLiteral("ab") + QString::fromUcs4(U"\U0001F600\U0001F600") +
        QStringLiteral("cdefghijkl");
    for (int width = 0; width < fm.horizontalAdvance(text); ++width) {
        const QString cut = FitTextToWidth(width, fm, text);
        for (qsizetype i = 0; i < cut.size(); ++i) {
            if (cut.at(i).isHighSurrogate()) {
                // Any high surrogate in the result must be followed by its low surrogate; a cut
                // inside a pair would leave half a character before the dots.
                ASSERT_TRUE(i + 1 < cut.size() && cut.at(i + 1).isLowSurrogate()) << width;
            }
        }
    }
}

TEST(PathText, DelimiterHelpersAndFolderPart)
{
    // IncludeBackslash appends "/" when the text does not already end with one. An empty text
    // stays empty, and "a//" keeps both slashes.
    const std::vector<std::pair<QString, QString>> include = {
        {"", ""}, {"/", "/"}, {"/home", "/home/"}, {"/home/", "/home/"}, {"a//", "a//"}};
    for (const auto& [in, out] : include)
        EXPECT_EQ(IncludeBackslash(in), out) << in.toStdString();

    // ExcludeBackslash removes a single trailing "/": "a//" becomes "a/" and "/" becomes "".
    const std::vector<std::pair<QString, QString>> exclude = {
        {"", ""}, {"/home/", "/home"}, {"/home", "/home"}, {"a//", "a/"}, {"/", ""}};
    for (const auto& [in, out] : exclude)
        EXPECT_EQ(ExcludeBackslash(in), out) << in.toStdString();

    // FolderPart keeps everything up to and including the last "/"; a name with none gives "".
    const std::vector<std::pair<QString, QString>> folder = {
        {"/data/*.jpg", "/data/"}, {"/data/", "/data/"}, {"name.jpg", ""}, {"/", "/"},
        {"", ""}, {"rel/x", "rel/"}};
    for (const auto& [in, out] : folder)
        EXPECT_EQ(FolderPart(in), out) << in.toStdString();
}

TEST(FileExtKey, ThreeCharactersAfterTheLastDotWithAsciiLowered)
{
    // The key is up to three characters after the last dot, with only ASCII letters lowered.
    // "x.Ä1B" keeps the Ä and gives "Ä1b", and ".bashrc" takes its leading dot as the last one.
    // "trail." and "noext" give "", and "x.7z" has only two characters.
    const std::vector<std::pair<QString, QString>> cases = {
        {"x.JPEG", "jpe"}, {"A.JPG", "jpg"}, {"noext", ""},  {"a.b.Png", "png"},
        {"trail.", ""},    {".bashrc", "bas"}, {"x.Ä1B", "Ä1b"}, {"x.7z", "7z"},
    };
    for (const auto& [name, ext] : cases)
        EXPECT_EQ(FileExtKey(name), ext) << name.toStdString();
}

// ---- dates ----------------------------------------------------------------------------------

TEST(FormatFRDateTime, FormatsLikeQtForEveryDay)
{
    // Every day of two centuries against QDate, around the epoch and the leap rules.
    for (QDate d(1899, 12, 30); d <= QDate(2101, 1, 2); d = d.addDays(1)) {
        // The range covers 1900 and 2100, which are not leap years, and 2000, which is. ASSERT
        // stops at the first wrong day instead of reporting thousands.
        const TFRDateTime t = EncodeFRDateTime(d.year(), d.month(), d.day(), 23, 5, 9);
        ASSERT_EQ(FormatFRDateTime(t, "dd.MM.yyyy HH:mm:ss"),
                  d.toString(QStringLiteral("dd.MM.yyyy")) + QStringLiteral(" 23:05:09"));
    }
}

TEST(FormatFRDateTime, LettersAndLiterals)
{
    const TFRDateTime t = EncodeFRDateTime(2004, 12, 22, 23, 45, 7);
    // hh and HH both give the 24-hour value, 23, and single letters give numbers without leading
    // zeros.
    EXPECT_EQ(FormatFRDateTime(t, "dd.MM.yyyy HH:mm"), QStringLiteral("22.12.2004 23:45"));
    EXPECT_EQ(FormatFRDateTime(t, "yyyy.MM.dd hh:mm:ss"), QStringLiteral("2004.12.22 23:45:07"));
    EXPECT_EQ(FormatFRDateTime(EncodeFRDateTime(2009, 3, 4, 5, 6, 7), "d.M.yy h:m:s"),
              QStringLiteral("4.3.09 5:6:7"));
    // Text in single quotes is copied as it stands.
    EXPECT_EQ(FormatFRDateTime(t, "'Tag' dd"), QStringLiteral("Tag 22"));
    // Dates before 1970 format the same way as later ones.
    EXPECT_EQ(FormatFRDateTime(EncodeFRDateTime(1969, 12, 31, 23, 59, 59), "dd.MM.yyyy HH:mm:ss"),
              QStringLiteral("31.12.1969 23:59:59"));
    // Numeric order is text order of "yyyy.MM.dd HH:mm:ss".
    EXPECT_LT(EncodeFRDateTime(2004, 12, 22, 23, 59, 59), EncodeFRDateTime(2004, 12, 23));
}

TEST_F(BerlinTime, FillFileInfoInLocalTime)
{
    struct Case
    {
        // The UTC moment, turned into seconds for the call; the local TFRDateTime expected; and
        // the date and time texts expected.
        QDateTime utc;
        TFRDateTime local;
        QString date, time;
    };
    // Berlin is UTC+2 in July and UTC+1 in winter. So 23:30:01 UTC on 31 December 2021 is already
    // 00:30:01 on 1 January 2022, and the local date, not the UTC one, goes into the row.
    const std::vector<Case> cases = {
        {QDateTime(QDate(2021, 7, 1), QTime(10, 20, 30), Qt::UTC),
         EncodeFRDateTime(2021, 7, 1, 12, 20, 30), "01.07.2021", "12:20:30"},  // summer, +2
        {QDateTime(QDate(2021, 12, 31), QTime(23, 30, 1), Qt::UTC),
         EncodeFRDateTime(2022, 1, 1, 0, 30, 1), "01.01.2022", "00:30:01"},  // winter, +1
        {QDateTime(QDate(1970, 1, 1), QTime(0, 0, 0), Qt::UTC),
         EncodeFRDateTime(1970, 1, 1, 1, 0, 0), "01.01.1970", "01:00:00"},
        {QDateTime(QDate(2021, 7, 1), QTime(11, 0, 0), Qt::UTC),
         EncodeFRDateTime(2021, 7, 1, 13, 0, 0), "01.07.2021", "13:00:00"},  // same day again
    };
    for (const Case& c : cases) {
        TFR_FileInfo info;
        // The arguments are the row, the name, the folder, the size and the modification time in
        // seconds since 1970 UTC.
        FillFileInfo(info, QStringLiteral("Bild.JPEG"), QStringLiteral("/p/"), 42,
                     c.utc.toSecsSinceEpoch());
        EXPECT_EQ(info.Modified, c.local) << c.date.toStdString();
        EXPECT_EQ(info.DateText, c.date);
        EXPECT_EQ(info.TimeText, c.time);
        EXPECT_EQ(info.Name, QStringLiteral("Bild.JPEG"));
        EXPECT_EQ(info.Path, QStringLiteral("/p/"));
        EXPECT_EQ(info.Size, 42);
        // The extension key follows FileExtKey: "Bild.JPEG" gives "jpe".
        EXPECT_EQ(info.Ext, QStringLiteral("jpe"));
        // A filled row starts unmarked.
        EXPECT_FALSE(info.Marked);
    }
}

// Rows share the texts of recent days and types; a day or type handed out again must be the
// row's own, also after others took its place, and in either order through the days.
TEST_F(BerlinTime, FillFileInfoSharedTextsStayTheRowsOwn)
{
    // The names cover upper case, two dots, no dot, a trailing dot, a non-ASCII extension and a
    // two-letter one.
    const QStringList names = {"a.jpg", "b.PNG", "c.txt", "d.tar.gz", "e", "f.JPEG", "g.bmp",
                               "h.doc", "i.pdf", "j.x", "k.ÄBC", "l.", "m.Jpg", "n.7z"};
    // 3000 consecutive days from 1 January 2001, about eight years.
    std::vector<int> days(3000);
    for (int d = 0; d < int(days.size()); ++d)
        days[size_t(d)] = d;
    // The same days run once forwards and once in reverse, so dates already handed out are asked
    // for again from both directions.
    for (const bool backwards : {false, true}) {
        SCOPED_TRACE(backwards ? "backwards" : "forwards");
        // Reversed in place, so the second pass goes from day 2999 down to day 0.
        if (backwards)
            std::reverse(days.begin(), days.end());
        for (size_t k = 0; k < days.size(); ++k) {
            // Noon local time keeps the date clear of the one-hour shifts at the summer-time
            // changes.
            const QDateTime noon(QDate(2001, 1, 1).addDays(days[k]), QTime(12, 0), Qt::LocalTime);
            // The names repeat every 14 rows while the days move on, so each day meets different
            // types across the run.
            const QString& name = names[qsizetype(k % size_t(names.size()))];
            TFR_FileInfo info;
            FillFileInfo(info, name, QString(), 0, noon.toSecsSinceEpoch());
            // The row's date must be its own day, even after thousands of other days were filled
            // in between.
            ASSERT_EQ(info.DateText, noon.date().toString(QStringLiteral("dd.MM.yyyy")));
            const qsizetype dot = name.lastIndexOf(u'.');
            // The expected key is worked out here by the same rule: three characters after the
            // last dot, ASCII lowered.
            QString ext = dot < 0 ? QString() : name.mid(dot + 1, 3);
            for (QChar& c : ext)
                if (c.unicode() < 0x80)
                    c = c.toLower();
            ASSERT_EQ(info.Ext, ext) << name.toStdString();
        }
    }
}

TEST_F(BerlinTime, FillFileInfoInvalidStampGivesTheFallbackDate)
{
    TFR_FileInfo info;
    // A text left from before, which FillFileInfo must clear.
    info.DateText = QStringLiteral("stale");
    // LLONG_MAX seconds cannot become a calendar time, so the fallback of 24 December 1980 at
    // midnight applies, with an empty date text and "00:00:00" as the time.
    FillFileInfo(info, QStringLiteral("x"), QString(), 0, LLONG_MAX);
    EXPECT_EQ(info.Modified, EncodeFRDateTime(1980, 12, 24));
    EXPECT_EQ(FormatFRDateTime(info.Modified, "dd.MM.yyyy HH:mm"),
              QStringLiteral("24.12.1980 00:00"));
    EXPECT_TRUE(info.DateText.isEmpty());
    EXPECT_EQ(info.TimeText, QStringLiteral("00:00:00"));
    // "x" has no dot and so no extension key.
    EXPECT_EQ(info.Ext, QString());
}

// A large folder's local times are worked out on the listing's second thread; the rows made
// from them read as rows made from the stamps alone, across both changes of summer time.
TEST_F(BerlinTime, FillFileInfoFromALargeListingAsFromTheStamp)
{
    TestDir dir;
    // The folder as bytes in the file system's encoding, for the POSIX calls below.
    const QByteArray at = QFile::encodeName(dir.Path());
    // Midnight UTC on 27 March 2021, the day before Berlin's spring change.
    const qint64 start = QDateTime(QDate(2021, 3, 27), QTime(0, 0), Qt::UTC).toSecsSinceEpoch();
    // More files than FindFilesSplitFrom, so the listing is large enough to split its work.
    const int count = int(FindFilesSplitFrom) + 700;
    for (int i = 0; i < count; ++i) {
        // Every 7919 seconds for a while, then jumps of about a week: the hours around both
        // changes in 2021 and the months between them.
        const qint64 stamp = start + (i < 1000 ? qint64(i) * 7919 : qint64(i) * 600000);
        const QByteArray name = at + "f" + QByteArray::number(i) + ".jpg";
        // Creates an empty file; only its name and times matter here.
        const int fd = open(name.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        // The first timespec is the access time and the second the modification time; both are set
        // to the stamp.
        const timespec times[2] = {{time_t(stamp), 0}, {time_t(stamp), 0}};
        ASSERT_EQ(futimens(fd, times), 0);
        close(fd);
    }
    int rows = 0;
    // FindFiles calls the lambda once for each file matching the pattern.
    FindFiles(dir.Path() + QStringLiteral("*.jpg"), [&](const TFoundFile& found) {
        ++rows;
        TFR_FileInfo listed, stamped;
        // One row is made from the listing's own record and one from its plain fields; the two
        // must agree in every field compared.
        FillFileInfo(listed, found, dir.Path());
        FillFileInfo(stamped, found.Name, dir.Path(), found.Size, found.MTime);
        ASSERT_EQ(listed.Modified, stamped.Modified) << found.Name.toStdString();
        ASSERT_EQ(listed.DateText, stamped.DateText) << found.Name.toStdString();
        ASSERT_EQ(listed.TimeText, stamped.TimeText) << found.Name.toStdString();
        ASSERT_EQ(listed.Ext, stamped.Ext);
        ASSERT_EQ(listed.Name, stamped.Name);
    });
    // Every file created is listed.
    EXPECT_EQ(rows, count);
}

TEST_F(BerlinTime, GetFileInfoTakesTheFirstMatch)
{
    TestDir dir;
    // 29 February 2020, a leap day, as local time.
    const QDateTime stamp(QDate(2020, 2, 29), QTime(8, 9, 10), Qt::LocalTime);
    dir.AddFile(QStringLiteral("A.JPG"), 1234, stamp);
    dir.AddFile(QStringLiteral("notes.txt"), 3);
    dir.AddDir(QStringLiteral("Sub"));

    // The pattern "*.jpg" matches "A.JPG", so case does not matter in the match, while Name keeps
    // the file's own case.
    const auto info = GetFileInfo(dir.Path() + QStringLiteral("*.jpg"));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->Name, QStringLiteral("A.JPG"));
    EXPECT_EQ(info->Path, dir.Path());
    EXPECT_EQ(info->Ext, QStringLiteral("jpg"));
    EXPECT_EQ(info->Size, 1234);
    EXPECT_EQ(info->DateText, QStringLiteral("29.02.2020"));
    EXPECT_EQ(info->TimeText, QStringLiteral("08:09:10"));
    EXPECT_EQ(info->Modified, EncodeFRDateTime(2020, 2, 29, 8, 9, 10));
    // GetFileInfo makes no thumbnail.
    EXPECT_TRUE(info->Thumbnail.isNull());

    EXPECT_FALSE(GetFileInfo(dir.Path() + QStringLiteral("*.png")));
    // A folder that does not exist gives an empty result.
    EXPECT_FALSE(GetFileInfo(dir.Path() + QStringLiteral("missing/*.*")));

    const auto exact = GetFileInfo(dir.Path() + QStringLiteral("notes.txt"));
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->Size, 3);

    // A plain name without wildcards matches folders as well as files.
    const auto folder = GetFileInfo(dir.Path() + QStringLiteral("Sub"));
    ASSERT_TRUE(folder) << "folders are admitted";
    EXPECT_EQ(folder->Name, QStringLiteral("Sub"));
}

// ---- folders and files ------------------------------------------------------------------------

TEST(IsDirAccessible, TestsTheFolderPartOfThePath)
{
    TestDir dir;
    const QString empty = dir.AddDir(QStringLiteral("empty"));
    const QString file = dir.AddFile(QStringLiteral("file.txt"), 1);
    // A path ending in "/" tests that folder; without it, the folder part is tested. So ".../gone"
    // tests the test folder and is true, although "gone" does not exist.
    const std::vector<std::pair<QString, bool>> cases = {
        {empty + u'/', true},                                     // empty folder, with delimiter
        {dir.Path() + QStringLiteral("gone"), true},              // without: tests the parent
        {dir.Path() + QStringLiteral("gone/"), false},
        {dir.Path() + QStringLiteral("gone/x.jpg"), false},
        {file + u'/', false},                                     // a file is no folder
        {QStringLiteral("/"), true},
        {QStringLiteral("/nonexistent-volume-xyz/"), false},
    };
    for (const auto& [path, accessible] : cases)
        EXPECT_EQ(IsDirAccessible(path), accessible) << path.toStdString();
}

TEST(IsDirAccessible, FalseForAFolderThatCannotBeRead)
{
    // root passes permission checks, so a folder with mode 0 would still be readable.
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads every folder";
    TestDir dir;
    const QString locked = dir.AddDir(QStringLiteral("locked"));
    // Mode 0 takes read and search rights from everyone.
    ASSERT_EQ(chmod(QFile::encodeName(locked).constData(), 0), 0);
    EXPECT_FALSE(IsDirAccessible(locked + u'/'));
    // The rights go back so that TestDir can remove the folder.
    chmod(QFile::encodeName(locked).constData(), 0700);
}

namespace {

// Reads a whole file; a file that cannot be opened reads as an empty array.
QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Writes data to path, replacing what was there.
void WriteAll(const QString& path, const QByteArray& data)
{
    QFile f(path);
    // ASSERT_* returns from the function it is in, which is why this helper returns void.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

} // namespace

TEST(MoveFileSafe, RenamesReplacesAndCreatesFolders)
{
    TestDir dir;
    const QString a = dir.Path() + QStringLiteral("a.txt");
    WriteAll(a, "alpha");

    const QString b = dir.Path() + QStringLiteral("b.txt");
    // A plain rename in one folder: the source is gone and the content is at the new name.
    ASSERT_TRUE(MoveFileSafe(a, b));
    EXPECT_FALSE(QFile::exists(a));
    EXPECT_EQ(ReadAll(b), QByteArray("alpha"));

    const QString existing = dir.Path() + QStringLiteral("existing.txt");
    WriteAll(existing, "old content");
    ASSERT_TRUE(MoveFileSafe(b, existing)) << "an existing destination is replaced";
    EXPECT_FALSE(QFile::exists(b));
    EXPECT_EQ(ReadAll(existing), QByteArray("alpha"));

    const QString deep = dir.Path() + QStringLiteral("x/y/z/c.txt");
    // None of x, y and z exists before the move.
    ASSERT_TRUE(MoveFileSafe(existing, deep)) << "the folder chain is created first";
    EXPECT_EQ(ReadAll(deep), QByteArray("alpha"));

    // Moving a file onto its own path succeeds and leaves the content as it was.
    ASSERT_TRUE(MoveFileSafe(deep, deep)) << "a move onto itself keeps the file";
    EXPECT_EQ(ReadAll(deep), QByteArray("alpha"));
}

TEST(MoveFileSafe, FailuresLeaveTheSourceAlone)
{
    TestDir dir;
    const QString a = dir.Path() + QStringLiteral("a.txt");
    WriteAll(a, "alpha");

    // A destination without a folder part is refused, and nothing appears in the working folder.
    EXPECT_FALSE(MoveFileSafe(a, QStringLiteral("bare.txt"))) << "no folder part";
    EXPECT_FALSE(QFile::exists(QStringLiteral("bare.txt")));
    EXPECT_FALSE(MoveFileSafe(dir.Path() + QStringLiteral("missing.txt"),
                              dir.Path() + QStringLiteral("m2.txt")));
    const QString blocker = dir.AddFile(QStringLiteral("blocker"), 1);
    // "blocker" is a file, so no folder of that name can be made for the destination.
    EXPECT_FALSE(MoveFileSafe(a, blocker + QStringLiteral("/a.txt")))
        << "the destination folder cannot be created over a file";
    const QString folder = dir.AddDir(QStringLiteral("folder"));
    EXPECT_FALSE(MoveFileSafe(a, folder)) << "a folder is not replaced by a file";
    // After every refused move the source is still there with its content.
    EXPECT_EQ(ReadAll(a), QByteArray("alpha"));
}

TEST(MoveFileSafe, AcrossVolumesCopiesKeepingTimeAndPermissions)
{
    // /dev/shm is a separate memory file system on Linux: the rename fails there with EXDEV.
    TestDir dir;
    const QString target = QStringLiteral("/dev/shm/");
    struct stat a{}, b{};
    // A different st_dev means the test folder and /dev/shm lie on different file systems, so a
    // rename between them cannot work. The test is skipped when that is not so or when /dev/shm is
    // not writable.
    if (stat(QFile::encodeName(dir.Path()).constData(), &a) != 0
        || stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev || access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no second writable volume";

    const QDateTime stamp(QDate(2011, 5, 6), QTime(7, 8, 9), Qt::UTC);
    const QString source = dir.AddFile(QStringLiteral("pic.jpg"), 300000, stamp);
    // Owner read and write plus group read make mode 0640, which the copy must carry over.
    ASSERT_TRUE(QFile::setPermissions(source, QFile::ReadOwner | QFile::WriteOwner
                                                  | QFile::ReadGroup));
    const QByteArray content = ReadAll(source);
    const QString destination =
        target + QStringLiteral("tst_nv_FrameTools-%1/pic.jpg").arg(QCoreApplication::applicationPid());

    ASSERT_TRUE(MoveFileSafe(source, destination));
    EXPECT_FALSE(QFile::exists(source));
    EXPECT_EQ(ReadAll(destination), content);
    const QFileInfo moved(destination);
    // The copy has the source's modification time, not the time of copying.
    EXPECT_EQ(moved.lastModified().toUTC(), stamp);
    struct stat st{};
    ASSERT_EQ(stat(QFile::encodeName(destination).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    const QDir destinationDir(moved.absolutePath());
    // Only pic.jpg is in the folder, so nothing written along the way was left behind.
    EXPECT_EQ(destinationDir.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("pic.jpg")})
        << "no temporary file is left behind";
    // /dev/shm lies outside TestDir, so the folder made there is removed here.
    QDir(moved.absolutePath()).removeRecursively();
}

// ---- events and widgets -----------------------------------------------------------------------

TEST(WaitTicks, LetsEventsRunAndWaitsAtLeastTheTime)
{
    bool ran = false;
    // A zero-delay single shot runs on the next pass of the event loop.
    QTimer::singleShot(0, [&] { ran = true; });
    // Even with 0 ticks, WaitTicks processes events at least once.
    WaitTicks(0);
    EXPECT_TRUE(ran) << "one cycle always runs";

    int fired = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++fired; });
    // A 10 ms timer against a 120 ms wait: at least two firings show that events are handled
    // throughout.
    timer.start(10);
    QElapsedTimer clock;
    clock.start();
    WaitTicks(120);
    // The wait lasts more than the ticks given, never less.
    EXPECT_GT(clock.elapsed(), 120);
    EXPECT_GE(fired, 2) << "timers fire during the wait, not only at its end";
}

TEST(PopupUnderButton, OpensOnePixelBelowTheButton)
{
    QWidget parent;
    parent.setGeometry(50, 60, 300, 200);
    QToolButton button(&parent);
    // The button sits at (10, 20) in the parent and is 30 wide and 15 high.
    button.setGeometry(10, 20, 30, 15);
    parent.show();
    QMenu menu;
    menu.addAction(QStringLiteral("eins"));
    PopupUnderButton(&button, &menu);
    EXPECT_TRUE(menu.isVisible());
    // The menu opens at the button's left edge, at y = 20 + 15 + 1 = 36 in the parent, mapped to
    // screen coordinates.
    EXPECT_EQ(menu.pos(), parent.mapToGlobal(QPoint(10, 20 + 15 + 1)));
    menu.hide();
}

TEST(FrameKey, ComputerNameFollowedByTheComponentName)
{
    const QString computer = GetComputerNameText();
    EXPECT_FALSE(computer.isEmpty());
    // The computer name is the host name Qt reports.
    EXPECT_EQ(computer, QSysInfo::machineHostName());
    QWidget frame;
    frame.setObjectName(QStringLiteral("FrDir"));
    // The key is the computer name with the component's object name appended, with no separator.
    EXPECT_EQ(GetFrameKey(&frame), computer + QStringLiteral("FrDir"));
}

namespace {

// A window as a host builds it: a form, a container, two unnamed file lists and a named one.
struct HostLayout
{
    // The form owns every widget made below through Qt's parent links, so they are deleted with
    // it.
    QWidget form;
    QWidget* box;
    QWidget* first;
    QWidget* second;
    QWidget* named;
    // An empty formName leaves the form unnamed, so names start from its class.
    explicit HostLayout(const QString& formName = QString())
    {
        form.setObjectName(formName);
        box = new QWidget(&form);
        new QObject(box);  // children of other classes do not count
        first = new QFrame(box);
        // The named frame is made between the two unnamed ones, so second is the third frame in
        // the box.
        named = new QFrame(box);
        named->setObjectName(QStringLiteral("FrDir"));
        second = new QFrame(box);
    }
};

} // namespace

TEST(FrameKey, UnnamedComponentsGetStableDistinctNames)
{
    const QString computer = GetComputerNameText();
    QStringList keys;
    {
        HostLayout host;
        keys = {GetFrameKey(host.first), GetFrameKey(host.second), GetFrameKey(host.named)};
        // An unnamed component is named by the class names from the top window down, joined with
        // dots.
        EXPECT_EQ(FrameName(host.first), QStringLiteral("QWidget.QWidget.QFrame"));
        // The suffix "-3" tells second from first: second is the third widget child of the box.
        // The named frame counts toward that number; the plain QObject does not.
        EXPECT_EQ(FrameName(host.second), QStringLiteral("QWidget.QWidget.QFrame-3"));
        EXPECT_EQ(keys[2], computer + QStringLiteral("FrDir"));
    }
    EXPECT_NE(keys[0], keys[1]);
    // An unnamed frame still gets a name after the computer name, never the bare computer key.
    EXPECT_NE(keys[0], computer) << "the computer's own section is no panel's";

    // The same window built again (the next run) finds the same sections.
    HostLayout again;
    // The keys depend only on the layout, so the same window built again gives the same three.
    EXPECT_EQ(QStringList({GetFrameKey(again.first), GetFrameKey(again.second),
                           GetFrameKey(again.named)}),
              keys);

    // A named ancestor anchors the name.
    HostLayout dialog(QStringLiteral("FRDlg_FileSelect"));
    // The chain starts at the nearest named ancestor, here the form's own name.
    EXPECT_EQ(FrameName(dialog.second), QStringLiteral("FRDlg_FileSelect.QWidget.QFrame-3"));

    // Once made, the name stays for the component's life, also when its host moves it.
    QWidget other;
    // After a move to another parent, the key made earlier is kept rather than worked out again.
    again.first->setParent(&other);
    EXPECT_EQ(GetFrameKey(again.first), keys[0]);
    // A name the host gives later wins.
    again.first->setObjectName(QStringLiteral("FrFiles"));
    // An object name set later replaces the made one.
    EXPECT_EQ(GetFrameKey(again.first), computer + QStringLiteral("FrFiles"));
    // No component gives the computer name alone.
    EXPECT_EQ(GetFrameKey(nullptr), computer);
}

// ---- shell and system queries -----------------------------------------------------------------

TEST(OSName, ModernUnlessAClassicWindowsName)
{
    // Only the listed classic Windows names count as not modern. Any other name, Unknown or a
    // Linux description included, is modern.
    const std::vector<std::pair<QString, bool>> cases = {
        {"Windows 95", false}, {"Windows 98", false}, {"Windows 98SE", false},
        {"Windows ME", false}, {"Windows NT", false}, {"Windows 2000", false},
        {"Windows XP", false}, {"Windows Vista", true}, {"Unknown", true},
        {"Debian GNU/Linux 12 (bookworm)", true},
    };
    for (const auto& [name, modern] : cases)
        EXPECT_EQ(IsModernOSName(name), modern) << name.toStdString();
    EXPECT_FALSE(GetOSName().isEmpty());
}

TEST(DiskQueries, FreeSpaceAndVolumeName)
{
    qint64 freeBytes = 0, totalBytes = 0;
    // Free and total bytes of the volume holding "/".
    ASSERT_TRUE(GetDiskFreeBytes(QStringLiteral("/"), freeBytes, totalBytes));
    EXPECT_GE(freeBytes, 0);
    EXPECT_LE(freeBytes, totalBytes);

    // On failure both outputs are set to -1, and the text form is empty.
    EXPECT_FALSE(GetDiskFreeBytes(QStringLiteral("/nonexistent-volume-xyz/"), freeBytes,
                                  totalBytes));
    EXPECT_EQ(freeBytes, -1);
    EXPECT_EQ(totalBytes, -1);
    EXPECT_EQ(GetDiskFreeText(QStringLiteral("/nonexistent-volume-xyz/")), QString());

    const QLocale saved;
    // With the German default locale, the text is digits, a comma, two decimals and MB or GB, as
    // FormatDiskFreeText gives.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+,\\d\\d [MG]B$"))
                    .match(GetDiskFreeText(QStringLiteral("/")))
                    .hasMatch())
        << GetDiskFreeText(QStringLiteral("/")).toStdString();
    QLocale::setDefault(saved);

    EXPECT_FALSE(GetVolumeName(QStringLiteral("/")).isEmpty());
    // A path that cannot be queried is named "/", its mount point.
    EXPECT_EQ(GetVolumeName(QStringLiteral("/nonexistent-volume-xyz/")), QStringLiteral("/"))
        << "a volume that cannot be queried is named by its mount point";
}

TEST(DrawShellIcon, DrawsTheTypeIconAtTheOffsetCorner)
{
    // On a device of each pixel ratio the icon is the one made for it, laid 1:1 on the
    // device's pixels from the whole device pixel nearest its corner (at 1.5, the corner
    // (13, 23) lies between device pixels), never an enlarged 16-pixel picture.
    const QString file = QStringLiteral("/nowhere/does-not-exist.jpg");
    for (const qreal ratio : {1.0, 1.5, 2.0}) {
        SCOPED_TRACE(ratio);
        // 80 logical pixels square, which is 80, 120 and 160 device pixels.
        QImage image(int(80 * ratio), int(80 * ratio), QImage::Format_ARGB32);
        // With the ratio set, the painter works in logical coordinates.
        image.setDevicePixelRatio(ratio);
        const QRgb background = qRgb(1, 2, 3);
        image.fill(background);
        {
            QPainter painter(&image);
            // The rect's corner (11, 21) plus the offsets 2 and 2 puts the icon at logical (13,
            // 23).
            DrawShellIcon(&painter, file, QRect(11, 21, 60, 40), false, 2, 2);
        }
        QPixmap icon = FileTypeIcon(file, false, ratio);
        // The icon is made for the ratio: ceil(16 * ratio) gives 16, 24 and 32 device pixels.
        ASSERT_EQ(icon.width(), int(std::ceil(16 * ratio)));
        // Ratio 1 makes the pixmap draw pixel for pixel on the device.
        icon.setDevicePixelRatio(1.0);
        QImage expected(image.size(), QImage::Format_ARGB32);
        expected.fill(background);
        {
            QPainter painter(&expected);
            // std::round rounds halves away from zero. At 1.5, 13 * 1.5 = 19.5 becomes 20 and 23 *
            // 1.5 = 34.5 becomes 35.
            painter.drawPixmap(int(std::round(13 * ratio)), int(std::round(23 * ratio)), icon);
        }
        int differ = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                differ += image.pixel(x, y) != expected.pixel(x, y);
        EXPECT_EQ(differ, 0) << "of " << image.width() * image.height() << " device pixels";
        EXPECT_NE(image, QImage(image.size(), QImage::Format_ARGB32))
            << "the icon of the type is drawn although the file does not exist";
    }
}
