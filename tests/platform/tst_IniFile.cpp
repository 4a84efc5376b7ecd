// The settings file: round trips, case-insensitive names, number defaults, refused writes
// and the save through a temporary file.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <vector>

#include "platform/Errors.h"
#include "platform/IniFile.h"
#include "tests/helpers/TestDir.h"

namespace {

// As std::string, so that a failure shows the text.
std::string ReadAll(const QString& fileName)
{
    // Returns an empty string when the file cannot be opened, so a missing file and an empty one
    // compare alike here. Tests that must tell them apart list the folder with Entries instead.
    QFile f(fileName);
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

void WriteAll(const QString& fileName, const QByteArray& data)
{
    QFile f(fileName);
    // ASSERT_TRUE in a void helper returns only from the helper. The calling test goes on with
    // whatever the file holds, so a failed open shows up both here and in later expectations.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

QStringList Entries(const QString& dir)
{
    // Hidden and system entries are included, so a leftover temporary file whose name begins with
    // a dot would be listed. "." and ".." are left out, so an untouched folder gives an empty
    // list.
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                               | QDir::NoDotAndDotDot);
}

// The section name shared by several tests below, spelt exactly as it must appear in the saved
// text.
const QString S = QStringLiteral("PC7FrFileLB");

} // namespace

// Each value is read back twice: once by the object that wrote it, and once by a fresh object that
// can only know what the saved text holds. The values hold '=', quotes, blanks at either end,
// tabs, comment and section markers and non-ASCII text, none of which may change on the way.
TEST(IniFile, ValuesRoundTripThroughTheFile)
{
    TestDir dir;
    const QString name = dir.Path() + "pickmate.INI";
    const QStringList values = {
        "",
        "Details",
        "a=b=c",
        "  leading",
        "trailing  ",
        " both ",
        "\ttab",
        "\"quoted\"",
        "\"",
        "\"half",
        "Größe",
        "/home/anna/Bilder/Urlaub 2023/",
        "; not a comment",
        "# neither",
        "[not a section]",
        "<<<EOF",
        "ÄÖÜäöüß € 日本",
    };
    {
        TIniFile ini(name);
        // Keys are numbered by index, Key0 to Key16, so a failure names the value that did not
        // survive.
        for (int i = 0; i < values.size(); ++i)
            ini.WriteString(S, QStringLiteral("Key%1").arg(i), values[i]);
        for (int i = 0; i < values.size(); ++i)
            EXPECT_EQ(ini.ReadString(S, QStringLiteral("Key%1").arg(i), "-"), values[i]) << i;
    }
    // A second object on the same name reads only what reached the disk.
    TIniFile again(name);
    for (int i = 0; i < values.size(); ++i)
        EXPECT_EQ(again.ReadString(S, QStringLiteral("Key%1").arg(i), "-"), values[i])
            << "value " << i << ": " << values[i].toStdString();
    // Index 10 is "Größe": stored as plain UTF-8, unquoted, with an LF line end.
    EXPECT_NE(ReadAll(name).find("Key10=Größe\n"), std::string::npos);
}

TEST(IniFile, KeysAsTheUserKeyedThem)
{
    TestDir dir;
    // The file name, section, key and value are all non-ASCII, to check that none of them is
    // changed on the way to disk.
    const QString name = dir.Path() + "Größe.INI";
    TIniFile ini(name);
    ini.WriteString("Größe", "Größe", "Größe");
    EXPECT_EQ(TIniFile(name).ReadString("Größe", "Größe", ""), "Größe");
    // The whole file: one section line, one key line, LF endings and no blank line after the last
    // entry.
    EXPECT_EQ(ReadAll(name), std::string("[Größe]\nGröße=Größe\n"));
}

TEST(IniFile, SectionAndKeyNamesIgnoreLetterCase)
{
    TestDir dir;
    const QString name = dir.Path() + "x.INI";
    TIniFile ini(name);
    ini.WriteString("Optionen", "Writing", "Test");
    EXPECT_EQ(ini.ReadString("OPTIONEN", "writing", ""), "Test");
    EXPECT_TRUE(ini.ValueExists("optionen", "WRITING"));
    EXPECT_TRUE(ini.SectionExists("oPtIoNeN"));

    // A write whose names differ only in case replaces the existing entry instead of adding a
    // second one.
    ini.WriteString("optionen", "WRITING", "Neu");
    EXPECT_EQ(TIniFile(name).ReadString("Optionen", "Writing", ""), "Neu");
    // One entry, spelt as first written.
    EXPECT_EQ(ReadAll(name), std::string("[Optionen]\nWriting=Neu\n"));
}

TEST(IniFile, NumbersAndDefaults)
{
    TestDir dir;
    const QString name = dir.Path() + "n.INI";
    // Raw text, so the reads below meet values that no write here would produce.
    WriteAll(name, "[N]\n"
                   "Empty=\n"
                   "Word=abc\n"
                   "Mixed=12abc\n"
                   "Spaced=  42  \n"
                   "Negative=-7\n"
                   "Zero=0\n"
                   "One=1\n"
                   "Two=2\n"
                   "MinusOne=-1\n"
                   "Huge=99999999999\n");
    TIniFile ini(name);

    // integer is what ReadInteger gives with default 5; boolFromTrue and boolFromFalse are what
    // ReadBool gives with default true and with default false.
    struct Case { const char* key; int integer; bool boolFromTrue; bool boolFromFalse; };
    // Worked rows: "  42  " gives 42, so blanks around the number are ignored. "12abc" and
    // "99999999999" (beyond int) give the default 5. A bool follows the integer: 0 is false, any
    // other number (2, -1) is true, and text that is no number falls back to the default passed
    // in.
    const Case cases[] = {
        {"Missing", 5, true, false},
        {"Empty", 5, true, false},
        {"Word", 5, true, false},
        {"Mixed", 5, true, false},
        {"Spaced", 42, true, true},
        {"Negative", -7, true, true},
        {"Zero", 0, false, false},
        {"One", 1, true, true},
        {"Two", 2, true, true},
        {"MinusOne", -1, true, true},
        {"Huge", 5, true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ini.ReadInteger("N", c.key, 5), c.integer) << c.key;
        EXPECT_EQ(ini.ReadBool("N", c.key, true), c.boolFromTrue) << c.key;
        EXPECT_EQ(ini.ReadBool("N", c.key, false), c.boolFromFalse) << c.key;
    }
}

TEST(IniFile, BooleansAndIntegersAreWrittenAsDigits)
{
    TestDir dir;
    const QString name = dir.Path() + "b.INI";
    TIniFile ini(name);
    ini.WriteBool(S, "FileBoxDownSort", true);
    ini.WriteBool(S, "Other", false);
    ini.WriteInteger(S, "FileBoxImageSize", -128);
    // Keys keep the order in which they were first written, and booleans are stored as 1 and 0.
    EXPECT_EQ(ReadAll(name),
              std::string("[PC7FrFileLB]\nFileBoxDownSort=1\nOther=0\nFileBoxImageSize=-128\n"));
    EXPECT_TRUE(ini.ReadBool(S, "FileBoxDownSort", false));
    EXPECT_FALSE(ini.ReadBool(S, "Other", true));
    EXPECT_EQ(ini.ReadInteger(S, "FileBoxImageSize", 0), -128);
}

// A name that does not exist behaves as an empty file for every read.
TEST(IniFile, MissingFileIsEmptyAndReadingCreatesNothing)
{
    TestDir dir;
    const QString name = dir.Path() + "absent.INI";
    TIniFile ini(name);
    EXPECT_EQ(ini.FileName(), name);
    EXPECT_EQ(ini.ReadString("A", "B", "def"), "def");
    EXPECT_EQ(ini.ReadInteger("A", "B", 3), 3);
    EXPECT_FALSE(ini.SectionExists("A"));
    EXPECT_FALSE(ini.ValueExists("A", "B"));
    // Neither the constructor nor any read creates the file.
    EXPECT_TRUE(Entries(dir.Path()).isEmpty());
}

TEST(IniFile, ExistingFileKeepsItsOrderCommentsAndOtherSections)
{
    TestDir dir;
    const QString name = dir.Path() + "keep.INI";
    // Written elsewhere: a BOM, CR LF line ends, blanks around '=' and a comment.
    WriteAll(name, "\xEF\xBB\xBF; von Hand\r\n"
                   "[Erste]\r\n"
                   "Zeta = 1\r\n"
                   "Alpha = 2\r\n"
                   "Mitte = 3\r\n"
                   "\r\n"
                   "[WinPos]\r\n"
                   "Left=10\r\n");
    TIniFile ini(name);
    EXPECT_EQ(ini.ReadInteger("Erste", "Alpha", 0), 2);
    ini.WriteString("Erste", "Alpha", "neu");
    ini.WriteString("Erste", "Neu", "x");
    ini.WriteString("Dritte", "K", "v");
    // After three writes: the BOM and CR are dropped and blanks around '=' go. The changed key
    // stays in its place and the new key goes at the end of its section. The new section goes at
    // the end of the file, and sections are parted by two blank lines.
    EXPECT_EQ(ReadAll(name), std::string("; von Hand\n"
                                        "\n\n" // a leading comment stays apart
                                        "[Erste]\n"
                                        "Zeta=1\n"
                                        "Alpha=neu\n"
                                        "Mitte=3\n"
                                        "Neu=x\n"
                                        "\n\n"
                                        "[WinPos]\n"
                                        "Left=10\n"
                                        "\n\n"
                                        "[Dritte]\n"
                                        "K=v\n"));
}

TEST(IniFile, SectionAndKeyRemoval)
{
    TestDir dir;
    const QString name = dir.Path() + "del.INI";
    TIniFile ini(name);
    ini.WriteString("A", "k1", "1");
    ini.WriteString("A", "k2", "2");
    ini.WriteString("B", "k", "3");

    // Names are matched ignoring case here too: "a"/"K1" removes "A"/"k1".
    ini.DeleteKey("a", "K1");
    EXPECT_FALSE(TIniFile(name).ValueExists("A", "k1"));
    EXPECT_TRUE(TIniFile(name).ValueExists("A", "k2"));

    ini.DeleteKey("A", "k2");
    // Removing the last key of a section removes the section as well.
    EXPECT_FALSE(ini.SectionExists("A")) << "a section without keys holds nothing";

    ini.EraseSection("b");
    EXPECT_FALSE(TIniFile(name).SectionExists("B"));
    // Removing something that was never there is no error.
    EXPECT_NO_THROW(ini.EraseSection("Never"));
    EXPECT_NO_THROW(ini.DeleteKey("Never", "k"));
}

TEST(IniFile, WriteTheSystemRefusesRaisesEIniFileError)
{
    TestDir dir;
    // A file where the folder should be: refused even for root.
    const QString notADir = dir.AddFile("notadir", 3);
    const QStringList names = {
        notADir + "/settings.INI",
        dir.Path() + "missing/folder/settings.INI",
    };
    for (const QString& name : names) {
        TIniFile ini(name);
        try {
            ini.WriteString("Optionen", "Writing", "Test");
            // Reached only if the write did not throw.
            ADD_FAILURE() << "no error for " << name.toStdString();
        } catch (const EIniFileError& e) {
            // The message names the file it could not save and begins with the German text shown
            // to the user.
            EXPECT_TRUE(e.Message().contains(name)) << e.Message().toStdString();
            EXPECT_TRUE(e.Message().startsWith("Die Einstellungen konnten nicht gespeichert"))
                << e.Message().toStdString();
        }
        // The integer and bool writes report the same error as the string write.
        EXPECT_THROW(ini.WriteInteger("Optionen", "N", 1), EIniFileError);
        EXPECT_THROW(ini.WriteBool("Optionen", "B", true), EIniFileError);
        // The refused value is not pretended to be stored.
        EXPECT_EQ(ini.ReadString("Optionen", "Writing", "none"), "none");
    }
    // The refused saves created nothing beside the file, not even a temporary one.
    EXPECT_EQ(Entries(dir.Path()), QStringList{"notadir"});
    // The blocking file still has its 3 bytes.
    EXPECT_EQ(ReadAll(notADir).size(), 3);
}

TEST(IniFile, ReadOnlyFolderRaisesEIniFileError)
{
    // Root ignores the folder's missing write permission, so the throw would not happen.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders; covered by the refused-write test";
    TestDir dir;
    const QString sub = dir.AddDir("ro");
    // Read and enter only: the folder can be listed but nothing can be created in it.
    ASSERT_TRUE(QFile::setPermissions(sub, QFile::ReadOwner | QFile::ExeOwner));
    TIniFile ini(sub + "/x.INI");
    EXPECT_THROW(ini.WriteString("A", "B", "C"), EIniFileError);
    QFile::setPermissions(sub, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Checked after write permission is back: the refused save left no temporary file in the
    // folder.
    EXPECT_TRUE(Entries(sub).isEmpty());
}

TEST(IniFile, UnreadableFileIsNeverReplaced)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    TestDir dir;
    const QString name = dir.Path() + "locked.INI";
    WriteAll(name, "[A]\nKeep=1\n");
    // Write-only: the object cannot read the existing text, so a save would lose Keep=1. The write
    // must throw rather than replace the file.
    ASSERT_TRUE(QFile::setPermissions(name, QFile::WriteOwner));
    TIniFile ini(name);
    EXPECT_THROW(ini.WriteString("A", "New", "2"), EIniFileError);
    QFile::setPermissions(name, QFile::ReadOwner | QFile::WriteOwner);
    // The file's text is still exactly what it was before the refused write.
    EXPECT_EQ(ReadAll(name), std::string("[A]\nKeep=1\n"));
}

TEST(IniFile, LineBreaksAndBrokenNamesCannotDamageTheFile)
{
    TestDir dir;
    const QString name = dir.Path() + "inject.INI";
    TIniFile ini(name);
    ini.WriteString("A", "Filedirs", "/home");
    // Byte-for-byte snapshot, compared after each refused write.
    const std::string before = ReadAll(name);

    struct Case { const char* section; const char* key; const char* value; };
    // Each case would make the saved text read differently: a line break in a value or section
    // name, ']' in a section name, '=' in a key, an empty key, or a key starting with '[' or ';'.
    // Each must throw EIniFileError and leave the file unchanged.
    const Case cases[] = {
        {"A", "Filedirs", "/tmp\n[WinPos]\nLeft=-32000"},
        {"A", "Filedirs", "line\rbreak"},
        {"A\n[B]", "k", "v"},
        {"A]", "k", "v"},
        {"A", "k=v", "x"},
        {"A", "", "x"},
        {"A", "[B]", "x"},
        {"A", ";k", "x"},
    };
    for (const Case& c : cases) {
        EXPECT_THROW(ini.WriteString(c.section, c.key, c.value), EIniFileError) << c.key;
        EXPECT_EQ(ReadAll(name), before);
    }
    // The value written before the refused writes is still there.
    EXPECT_EQ(ini.ReadString("A", "Filedirs", ""), "/home");
}

TEST(IniFile, SavesLeaveNoTemporaryFiles)
{
    TestDir dir;
    const QString name = dir.Path() + "atomic.INI";
    TIniFile ini(name);
    // Twenty saves over five keys (i % 5 gives K0..K4), each one replacing the file.
    for (int i = 0; i < 20; ++i)
        ini.WriteInteger("A", QStringLiteral("K%1").arg(i % 5), i);
    ini.DeleteKey("A", "K0");
    ini.EraseSection("A");
    ini.WriteString("B", "x", "y");
    // Only the settings file is left, with no temporary file beside it.
    EXPECT_EQ(Entries(dir.Path()), QStringList{"atomic.INI"});
}

TEST(IniFile, SaveReplacesTheFileInOneStep)
{
    // Someone holding the old file open keeps reading the old, complete text: the new text
    // arrives under a new inode, never by rewriting the old one in place.
    TestDir dir;
    const QString name = dir.Path() + "swap.INI";
    TIniFile ini(name);
    ini.WriteString("A", "k", "old");
    QFile held(name);
    ASSERT_TRUE(held.open(QIODevice::ReadOnly));
    ini.WriteString("A", "k", "new");
    // The handle still points at the old inode, so it reads the complete old text while the name
    // now shows the new one.
    EXPECT_EQ(held.readAll().toStdString(), std::string("[A]\nk=old\n"));
    EXPECT_EQ(ReadAll(name), std::string("[A]\nk=new\n"));
}

TEST(IniFile, OtherSettingsObjectsSeeWritesAndKeepThem)
{
    TestDir dir;
    const QString name = dir.Path() + "shared.INI";
    TIniFile first(name);
    TIniFile second(name); // opened before anything was written
    first.WriteString("Dialog", "FileDlgPicwidth", "200");
    // The second object was made before the write and still sees it, so its reads do not depend
    // only on what it read when it was made.
    EXPECT_EQ(second.ReadString("Dialog", "FileDlgPicwidth", ""), "200");
    EXPECT_EQ(TIniFile(name).ReadInteger("Dialog", "FileDlgPicwidth", 0), 200);

    // A panel saving through its own object while its host holds another one: the host's
    // later write must not undo the panel's.
    {
        TIniFile panel(name);
        panel.WriteString("PC7FrFileLB", "FileBoxViewType", "Imagelist");
    }
    // This later write through the first object must not save its own older view over the panel's
    // entry.
    first.WriteString("Dialog", "FileDlgPicHeight", "150");
    TIniFile check(name);
    EXPECT_EQ(check.ReadString("PC7FrFileLB", "FileBoxViewType", ""), "Imagelist");
    EXPECT_EQ(check.ReadString("Dialog", "FileDlgPicwidth", ""), "200");
    EXPECT_EQ(check.ReadString("Dialog", "FileDlgPicHeight", ""), "150");
}

TEST(IniFile, AnUpdateSavesOnceAndKeepsWhatOthersSavedMeanwhile)
{
    TestDir dir;
    const QString name = dir.Path() + "batch.INI";
    WriteAll(name, "[Dialog]\nFileDlgPicwidth=280\nOld=1\n");
    TIniFile host(name);
    host.BeginUpdate();
    host.WriteInteger("Dialog", "FileDlgPicwidth", 310);
    // Nested BeginUpdate calls are counted; only the EndUpdate that brings the count back to zero
    // saves.
    host.BeginUpdate();  // nested: only the outer end saves
    host.DeleteKey("Dialog", "Old");
    host.WriteString("WinPos", "FRDlg_FileSelect", "1^2^3^4^1^");
    host.EndUpdate();
    // Nothing on disk yet, while this object already reads its own writes.
    EXPECT_EQ(ReadAll(name), std::string("[Dialog]\nFileDlgPicwidth=280\nOld=1\n"));
    EXPECT_EQ(host.ReadInteger("Dialog", "FileDlgPicwidth", 0), 310);
    EXPECT_FALSE(host.ValueExists("Dialog", "Old"));
    // A panel saving through an object of its own meanwhile.
    TIniFile(name).WriteString("PC7FrFileLB", "FileBoxViewType", "Imagelist");
    // The outer end saves once and merges onto the file as it is now, so the panel's entry is
    // kept.
    host.EndUpdate();

    TIniFile check(name);
    EXPECT_EQ(check.ReadInteger("Dialog", "FileDlgPicwidth", 0), 310);
    EXPECT_FALSE(check.ValueExists("Dialog", "Old"));
    EXPECT_EQ(check.ReadString("WinPos", "FRDlg_FileSelect", ""), "1^2^3^4^1^");
    EXPECT_EQ(check.ReadString("PC7FrFileLB", "FileBoxViewType", ""), "Imagelist");
    // One save left one file and no temporary file.
    EXPECT_EQ(Entries(dir.Path()), QStringList{"batch.INI"});
}

TEST(IniFile, AnUpdateLeftOpenOrRefusedLosesNothingStored)
{
    TestDir dir;
    const QString name = dir.Path() + "open.INI";
    {
        TIniFile ini(name);
        ini.BeginUpdate();
        ini.WriteString("A", "k", "v");
    }  // gone without EndUpdate: saved all the same
    // The destructor saved the pending write of the update that was never ended.
    EXPECT_EQ(ReadAll(name), std::string("[A]\nk=v\n"));

    // A folder that refuses the save: EndUpdate says so, and the file is as it was.
    const QString notADir = dir.AddFile("notadir", 3);
    TIniFile refused(notADir + "/settings.INI");
    refused.BeginUpdate();
    // During an update, writes only change memory, so the refused folder is not noticed yet. The
    // error comes from EndUpdate.
    EXPECT_NO_THROW(refused.WriteString("A", "k", "v"));
    EXPECT_THROW(refused.EndUpdate(), EIniFileError);
    EXPECT_EQ(ReadAll(notADir).size(), 3u);
    // After the failed save the pending value is dropped, not kept as if stored.
    EXPECT_EQ(refused.ReadString("A", "k", "none"), "none");
}

TEST(IniFile, WritingTheStoredValueAgainLeavesTheFileAlone)
{
    // Closing a window writes every setting; the unchanged ones cost no save.
    TestDir dir;
    const QString name = dir.Path() + "same.INI";
    TIniFile ini(name);
    ini.WriteString("A", "k", "v");
    struct stat before {};
    // Inode before the repeat: a save would bring a new inode, as the one-step replace test shows,
    // so an equal inode means nothing was saved.
    ASSERT_EQ(::stat(QFile::encodeName(name).constData(), &before), 0);
    ini.WriteString("A", "k", "v");
    ini.WriteString("a", "K", "v");  // names ignore case
    struct stat after {};
    ASSERT_EQ(::stat(QFile::encodeName(name).constData(), &after), 0);
    // Neither the same value nor the same names in other case caused a save.
    EXPECT_EQ(before.st_ino, after.st_ino);
    ini.WriteString("A", "k", "w");
    EXPECT_EQ(ReadAll(name), std::string("[A]\nk=w\n"));
}

namespace {

// Builds UTF-16 bytes by hand: each QChar is one code unit, split into its high and low byte. With
// mark, FE FF comes first for big-endian and FF FE for little-endian. For example 'A' (0x0041)
// becomes 00 41 big-endian and 41 00 little-endian.
QByteArray Utf16(const QString& text, bool bigEndian, bool mark)
{
    QByteArray out;
    if (mark)
        out += bigEndian ? QByteArray("\xFE\xFF") : QByteArray("\xFF\xFE");
    for (const QChar c : text) {
        const char hi = char(c.unicode() >> 8), lo = char(c.unicode() & 0xFF);
        out += bigEndian ? QByteArray{&hi, 1} + QByteArray{&lo, 1}
                         : QByteArray{&lo, 1} + QByteArray{&hi, 1};
    }
    return out;
}

} // namespace

TEST(IniFile, FilesSavedByOtherEditorsAreReadInFull)
{
    const QString text = QStringLiteral("[A]\r\nKeep=Größe\r\n; Kommentar\r\n[B]\r\nMore=1\r\n");
    const QByteArray utf8 = text.toUtf8();
    QByteArray strayZeros = utf8;
    // Both positions are found in utf8, not in strayZeros. That works because "[B]" lies after
    // "ße": the first insertion does not shift the earlier position.
    strayZeros.insert(utf8.indexOf("[B]"), QByteArray(1, '\0'));
    strayZeros.insert(utf8.indexOf("ße"), QByteArray(1, '\0'));  // inside a value
    struct Case
    {
        const char* what;
        QByteArray content;
    };
    // The same text with a UTF-8 BOM, in UTF-16 of either byte order with and without a mark, and
    // in UTF-8 with zero bytes between the lines, inside a value and at the end.
    const Case cases[] = {
        {"UTF-8 with mark", "\xEF\xBB\xBF" + utf8},
        {"UTF-16 LE with mark", Utf16(text, false, true)},
        {"UTF-16 BE with mark", Utf16(text, true, true)},
        {"UTF-16 LE without mark", Utf16(text, false, false)},
        {"UTF-16 BE without mark", Utf16(text, true, false)},
        {"UTF-8 with stray zero bytes", strayZeros},
        {"UTF-8 ending in a zero byte", utf8 + QByteArray(1, '\0')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestDir dir;
        const QString name = dir.Path() + "other.INI";
        WriteAll(name, c.content);
        {
            TIniFile ini(name);
            // Every form reads to the same values, and a write into it succeeds.
            EXPECT_EQ(ini.ReadString("A", "Keep", "-"), QStringLiteral("Größe"));
            EXPECT_EQ(ini.ReadString("B", "More", "-"), QStringLiteral("1"));
            EXPECT_NO_THROW(ini.WriteString("C", "New", "2"));
        }
        // Saved back as plain UTF-8, nothing lost and no zero byte left.
        const std::string saved = ReadAll(name);
        // The saved text has no zero byte at all.
        EXPECT_EQ(saved.find('\0'), std::string::npos);
        // rfind at position 0 tests for a prefix: the saved text begins with "[A]", so no
        // byte-order mark was written.
        EXPECT_EQ(saved.rfind("[A]", 0), 0u);
        EXPECT_NE(saved.find("; Kommentar"), std::string::npos);
        TIniFile reread(name);
        EXPECT_EQ(reread.ReadString("A", "Keep", "-"), QStringLiteral("Größe"));
        EXPECT_EQ(reread.ReadString("B", "More", "-"), QStringLiteral("1"));
        EXPECT_EQ(reread.ReadString("C", "New", "-"), QStringLiteral("2"));
    }
}

TEST(IniFile, TextThatCannotBeToldIsLeftAlone)
{
    QByteArray loneSurrogate = Utf16(QStringLiteral("[A]\nKeep=1\n"), false, true);
    // The appended units, little-endian, are 0xD800 and then 'A': a high surrogate with no low one
    // after it.
    loneSurrogate += QByteArray("\x00\xD8\x41\x00", 4);  // U+D800 then 'A'
    QByteArray latin1 = "[A]\nKeep=Gr\xF6\xDF" "e\n";
    // The zero goes before the first '\n', in text whose other bytes are not valid UTF-8.
    latin1.insert(3, QByteArray(1, '\0'));
    struct Case
    {
        const char* what;
        QByteArray content;
    };
    const Case cases[] = {
        {"UTF-16 cut in the middle of a unit", Utf16("[A]\nKeep=1\n", false, true) + "x"},
        {"UTF-16 with a lone surrogate", loneSurrogate},
        {"zero bytes in text that is no UTF-8", latin1},
        {"UTF-32", QByteArray("\xFF\xFE\0\0[\0\0\0A\0\0\0]\0\0\0", 16)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestDir dir;
        const QString name = dir.Path() + "odd.INI";
        WriteAll(name, c.content);
        TIniFile ini(name);
        // Text that cannot be decoded reads as empty, and writes and removals throw rather than
        // save a guessed text.
        EXPECT_EQ(ini.ReadString("A", "Keep", "-"), QStringLiteral("-"));
        EXPECT_THROW(ini.WriteString("A", "New", "2"), EIniFileError);
        EXPECT_THROW(ini.DeleteKey("A", "Keep"), EIniFileError);
        // The file still holds exactly the bytes written at the start.
        EXPECT_EQ(ReadAll(name), c.content.toStdString());
    }
}

namespace {

// Everything a settings object reads: section, key and value, in the order of the file.
std::vector<std::array<QString, 3>> Everything(const TIniFile& ini)
{
    // Pairs ReadSections with ReadSection, so the order of sections and keys is part of what is
    // compared.
    std::vector<std::array<QString, 3>> out;
    for (const QString& section : ini.ReadSections())
        for (const QString& key : ini.ReadSection(section))
            out.push_back({section, key, ini.ReadString(section, key, QStringLiteral("<none>"))});
    return out;
}

QString Utf8KeepingAMark(const QByteArray& bytes)
{
    // ConvertInitialBom makes the decoder keep a leading U+FEFF as a character instead of dropping
    // it as a mark.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    return decoder.decode(bytes);
}

} // namespace

TEST(IniFile, SectionsAndKeysAreListedInTheOrderOfTheFile)
{
    TestDir dir;
    const QString name = dir.Path() + "list.INI";
    // "top=0" comes before any section line and belongs to the nameless section. [Leer] has no
    // keys.
    WriteAll(name, "top=0\n[Zweite]\nb=1\na=2\n[Leer]\n[erste]\nGröße=3\n");
    TIniFile ini(name);
    // The nameless section is listed as "", [Leer] is left out, and names keep the file's spelling
    // and order, not sorted.
    EXPECT_EQ(ini.ReadSections(), QStringList({"", "Zweite", "erste"}));
    // The lookup ignores case, and keys come in file order: b before a.
    EXPECT_EQ(ini.ReadSection("zweite"), QStringList({"b", "a"}));
    EXPECT_EQ(ini.ReadSection("Erste"), QStringList({"Größe"}));
    EXPECT_EQ(ini.ReadSection("Leer"), QStringList());
    EXPECT_EQ(ini.ReadSection("fehlt"), QStringList());
}

// A value or a name that begins with U+FEFF is text like any other: the character is no
// byte-order mark there, and neither reading it back nor saving may drop it.
TEST(IniFile, AValueOrKeyBeginningWithUFEFFReadsBackWhole)
{
    QString fromFile;
    const QString data = SharedTestData();
    // Without the shared data the value read from that file is left out and the fixed values still
    // run.
    if (!data.isEmpty()) {
        // The bytes of the value are what follows the file's first line break.
        QFile file(data + "hostile-found/ini-bom-value.ini");
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // The value starts right after the first line break and is decoded with its leading U+FEFF
        // kept.
        fromFile = Utf8KeepingAMark(bytes.mid(bytes.indexOf('\n') + 1));
        ASSERT_EQ(fromFile, QStringLiteral(u"\uFEFFab"));
    }
    const QString mark(QChar(0xFEFF));
    // U+FEFF at the start, alone, twice, after a blank, and before blanks.
    QStringList values = {mark + "ab", mark, mark + mark + "x", " " + mark, mark + " x "};
    if (!fromFile.isEmpty())
        values.append(fromFile);
    // Keys of the nameless section need no section line above them, so they can stand at the very
    // start of the file, where leading bytes could be taken for a mark.
    for (const QString& section : {QString(), S}) {
        SCOPED_TRACE(section.toStdString());
        TestDir dir;
        const QString name = dir.Path() + "mark.INI";
        {
            TIniFile ini(name);
            for (int i = 0; i < values.size(); ++i) {
                // The key begins with U+FEFF too.
                ini.WriteString(section, mark + QStringLiteral("Key%1").arg(i), values[i]);
                EXPECT_EQ(ini.ReadString(section, mark + QStringLiteral("Key%1").arg(i), "-"),
                          values[i]) << i;
            }
        }
        // Each round saves another key, so the file is rewritten and read again twice.
        for (int round = 0; round < 2; ++round) {
            TIniFile again(name);
            for (int i = 0; i < values.size(); ++i)
                EXPECT_EQ(again.ReadString(section, mark + QStringLiteral("Key%1").arg(i), "-"),
                          values[i]) << "round " << round << ", value " << i;
            again.WriteString("Andere", "Runde", QString::number(round));
        }
    }
}

// Whatever a settings object read from a file, a write of something else and a fresh read
// return again, however many writes follow; the file's first bytes never turn into a mark.
TEST(IniFile, AWriteNeverChangesHowTheRestOfTheFileReads)
{
    struct Case
    {
        const char* what;
        QByteArray content;
    };
    // FF FE and FE FF starting a line other than the first, U+FEFF starting a key in the middle of
    // the file, and section lines that never close their bracket or close it lines later.
    std::vector<Case> cases = {
        {"blank line, then a key beginning with FF FE", "\n\xFF\xFE" "a=1\n[s]\nk=v\n"},
        {"blank line, then a key beginning with FE FF", "\n\xFE\xFF" "a=1\n[s]\nk=v\n"},
        {"a key of the nameless section beginning with U+FEFF",
         "[s]\nk=v\n\n\xEF\xBB\xBF" "Erster=1\n"},
        {"a key beginning with U+FEFF twice", "x\n\xEF\xBB\xBF\xEF\xBB\xBF" "k=1\n[s]\nk=v\n"},
        {"a section line without its bracket", "[U\nk=v\n[s]\nx=1\n"},
        {"a section line without its bracket, blanks first", "a=1\r\n  [U  \r\nk]\r\nk=v\r\n"},
        {"brackets only further down", "[ab\ncd\nef]\ny=2\n"},
    };
    const QString data = SharedTestData();
    for (const char* found : {"ini-mark-rewrite.ini", "ini-bom-key.ini"}) {
        // Without shared test data only the fixed cases run.
        if (data.isEmpty())
            break;
        QFile file(data + "hostile-found/" + found);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << found;
        cases.push_back({found, file.readAll()});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestDir dir;
        const QString name = dir.Path() + "marks.INI";
        WriteAll(name, c.content);
        std::vector<std::array<QString, 3>> expected;
        {
            TIniFile ini(name);
            expected = Everything(ini);
            // An empty first read would make the later comparisons prove nothing.
            ASSERT_FALSE(expected.empty());
        }
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(round);
            TIniFile ini(name);
            ini.WriteString("Runde", "Nummer", QString::number(round));
            // Built from the first read each round, so it holds exactly one Runde entry. For
            // example, round 2 expects the first read plus {Runde, Nummer, "2"}, because each
            // round's write replaces the one before it.
            auto withTheWrite = expected;
            withTheWrite.push_back({"Runde", "Nummer", QString::number(round)});
            // A fresh object reads everything the first one read, in the same order, plus the one
            // key this round wrote.
            EXPECT_EQ(Everything(TIniFile(name)), withTheWrite);
        }
    }
}
