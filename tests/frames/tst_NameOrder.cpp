// The order of names wherever the user sees a list of them (the file list in every sort
// order, the directory tree, the recent folders, the filter box, the name box's suggestions),
// under the locales a session may be started in. C and POSIX have no collation of their own
// and order as German does: without regard to case, umlauts beside their base letter.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QLineEdit>
#include <QLocale>
#include <QTest>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <clocale>
#include <memory>
#include <string>

#include "frames/FRAMEDir.h"
#include "frames/FRAMEFileBoxExt2.h"
#include "platform/Collation.h"
#include "platform/Volumes.h"
#include "tests/helpers/FileBoxTest.h"
#include "tests/helpers/MountLine.h"
#include "tests/helpers/TestDir.h"
#include "tools/nv_FrameTools.h"

namespace {

// In the order every list must show them, whatever the locale. "apfel" and "Apfel" differ in
// case alone: lower case first, as the German collation has it.
const QStringList Ordered = {
    "apfel", "Apfel", "Äpfel", "Ärger", "birke", "Birne", "flower.jpg", "Hochformat.JPG",
    "Über", "Übergrößen äöü", "Umbenannt Ääß", "Viele Fotos", "zebra", "Zürich"};

// The same names in no order in particular, as they are made on disk and added to lists.
const QStringList Shuffled = {
    "Birne", "Umbenannt Ääß", "Zürich", "apfel", "birke", "zebra", "Äpfel", "Ärger", "Über",
    "Hochformat.JPG", "flower.jpg", "Übergrößen äöü", "Viele Fotos", "Apfel"};

QStringList Reversed(QStringList list)
{
    std::reverse(list.begin(), list.end());
    return list;
}

QStringList Prefixed(const QString& prefix, const QStringList& names)
{
    QStringList result;
    for (const QString& name : names)
        result << prefix + name;
    return result;
}

// The locales a session may start in. An empty name: the process's own, as it was started
// (the test runner starts one run in C.UTF-8 and one in C).
const char* const Locales[] = {"", "C", "POSIX", "C.UTF-8", "de_DE.UTF-8"};

// The process as a session started with LC_ALL=name would have it, for as long as it lives.
class LocaleScope
{
public:
    explicit LocaleScope(const char* name)
        : FSavedDefault(QLocale()), FSavedC(std::setlocale(LC_ALL, nullptr))
    {
        if (!*name) {
            QLocale::setDefault(QLocale::system());
            return;
        }
        // A locale the system lacks leaves glibc in the one before; that row is skipped.
        FInstalled = std::setlocale(LC_ALL, name) != nullptr;
        QLocale::setDefault(QLocale(QString::fromLatin1(name)));
    }
    ~LocaleScope()
    {
        std::setlocale(LC_ALL, FSavedC.c_str());
        QLocale::setDefault(FSavedDefault);
    }
    bool Installed() const { return FInstalled; }

private:
    QLocale FSavedDefault;
    std::string FSavedC;
    bool FInstalled = true;
};

// Runs `check` once per locale, each in its own scope; a locale the machine lacks is left out.
template <class Check>
void ForEveryLocale(Check check)
{
    for (const char* name : Locales) {
        SCOPED_TRACE(std::string("locale \"") + name + "\"");
        const LocaleScope scope(name);
        if (!scope.Installed()) {
            std::printf("[  SKIPPED ] locale %s is not installed here\n", name);
            continue;
        }
        check();
    }
}

// The size of a file of the names: two sizes, so sorting by size gives two runs of ties.
qint64 SizeOf(const QString& name)
{
    return Shuffled.indexOf(name) % 2 == 0 ? 100 : 200;
}

// A new file-list panel with name box, as the file-select dialog hosts it, over a folder of
// the names, every file of one date and of one of two sizes, so that every sort order falls
// back to the name.
struct NamedFiles
{
    TestDir settings;
    TestDir dir;
    QDialog host;
    TFrame_FileBoxExt2* box;

    NamedFiles() : box(new TFrame_FileBoxExt2(&host))
    {
        SettingsDir = settings.Path();
        SettingsFileName = settings.Path() + QStringLiteral("test.INI");
        for (const QString& name : Shuffled)
            dir.AddFile(name, SizeOf(name), At(5));
        box->setObjectName(QStringLiteral("FrFileLB"));
        (new QVBoxLayout(&host))->addWidget(box);
        host.resize(600, 420);
    }
};

} // namespace

TEST(NameOrder, FileListInEverySortOrder)
{
    // Files without a dot have the empty type, which comes first.
    const QStringList byType = {
        "apfel", "Apfel", "Äpfel", "Ärger", "birke", "Birne", "Über", "Übergrößen äöü",
        "Umbenannt Ääß", "Viele Fotos", "zebra", "Zürich", "flower.jpg", "Hochformat.JPG"};
    QStringList bySize;
    for (qint64 size : {100, 200})
        for (const QString& name : Ordered)
            if (SizeOf(name) == size)
                bySize << name;
    struct Case
    {
        const char* sortType;
        bool down;
        QStringList expected;
    };
    const Case cases[] = {
        {"Datei", true, Ordered},  {"Datei", false, Reversed(Ordered)},
        {"Typ", true, byType},     {"Typ", false, Reversed(byType)},
        {"Datum", true, Ordered},  {"Datum", false, Reversed(Ordered)},
        {"Größe", true, bySize},   {"Größe", false, Reversed(bySize)},
    };
    ForEveryLocale([&] {
        NamedFiles files;
        TFrame_FileBoxExt2* box = files.box;
        box->SetDirectory(files.dir.Path());
        EXPECT_EQ(Names(*box), Ordered) << "first listing";
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.sortType) + (c.down ? " ascending" : " descending"));
            box->SortType = QString::fromUtf8(c.sortType);
            box->DownSort = c.down;
            // Read anew, and sorted again from another order, as a header click does.
            box->ReadDirectory();
            EXPECT_EQ(Names(*box), c.expected);
            box->SortType = QStringLiteral("Datum");
            box->DownSort = !c.down;
            box->SortFiles(true);
            box->SortType = QString::fromUtf8(c.sortType);
            box->DownSort = c.down;
            box->SortFiles(true);
            EXPECT_EQ(Names(*box), c.expected) << "sorted again";
        }
    });
}

TEST(NameOrder, NameBoxSuggestionsAndFilterList)
{
    QStringList withE;
    for (const QString& name : Ordered)
        if (name.contains(u'e', Qt::CaseInsensitive))
            withE << name;
    ForEveryLocale([&] {
        NamedFiles files;
        TFrame_FileBoxExt2* box = files.box;
        files.host.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&files.host));
        // Listed backwards, so the suggestions are sorted on their own.
        box->SortType = QStringLiteral("Größe");
        box->DownSort = false;
        box->SetDirectory(files.dir.Path());
        box->edFile()->lineEdit()->clear();
        box->edFile()->setFocus();
        QTest::keyClicks(box->edFile(), QStringLiteral("e"));
        EXPECT_EQ(box->Suggestions(), withE);

        box->SetFilterList(Prefixed("*.", Shuffled).join(u';'));
        QStringList filters;
        for (int i = 0; i < box->cbFilter()->count(); ++i)
            filters << box->cbFilter()->itemText(i);
        EXPECT_EQ(filters, QStringList{"*.*"} + Prefixed("*.", Ordered));
    });
}

TEST(NameOrder, TreeFoldersAndRecentFolders)
{
    TestDir dir;
    TestDir settings;
    SettingsDir = settings.Path();
    SettingsFileName = settings.Path() + QStringLiteral("test.INI");
    const QString base = QDir(dir.Path()).canonicalPath();
    const QString parent = base + QStringLiteral("/Namen");
    for (const QString& name : Shuffled)
        ASSERT_TRUE(QDir().mkpath(parent + u'/' + name));
    // The temporary folder is a volume of its own, so the tree's root is there.
    auto source = std::make_shared<TRecordedVolumeSource>();
    source->MountInfo = MountLine(1, "/", "ext4", "/dev/vda", "254:0")
        + MountLine(2, base, "ext4", "/dev/sda2", "8:2");
    SetVolumeSource(source);
    struct Restore
    {
        ~Restore() { SetVolumeSource(nullptr); }
    } restore;

    ForEveryLocale([&] {
        QWidget host;
        auto* panel = new TFrame_Dir(&host);
        panel->setObjectName(QStringLiteral("FrDir"));
        panel->resize(300, 400);
        panel->SetDirectory(parent);
        const QTreeWidgetItem* node = panel->FindNodeByPath(parent);
        ASSERT_NE(node, nullptr);
        QStringList children;
        for (int i = 0; i < node->childCount(); ++i)
            children << node->child(i)->text(0);
        EXPECT_EQ(children, Ordered) << "tree";

        for (const QString& name : Shuffled)
            panel->AddRecentDir(parent + u'/' + name);
        EXPECT_EQ(panel->RecentDirs(), Prefixed(parent + u'/', Ordered)) << "recent folders";
    });
}

// The order is total: two names compare equal only when they are the same text, so a list
// reads the same whatever order its names came in; and a list long enough to be sorted on two
// cores comes out as one sorted by comparisons.
TEST(NameOrder, CollatorBreaksEveryTie)
{
    const QString composed = QStringLiteral("\u00c4pfel");     // Ä as one character
    const QString decomposed = QStringLiteral("A\u0308pfel");  // A and a combining diaeresis
    const QStringList names = Ordered + QStringList{decomposed, QString()};
    QStringList many;
    for (int i = 0; i < 30000; ++i)
        many << Shuffled[i % Shuffled.size()].left(1 + i % 7) + QString::number(i % 977);
    ForEveryLocale([&] {
        const TNameCollator& collator = NameCollator();
        for (const QString& a : names)
            for (const QString& b : names) {
                const int ab = collator.Compare(a, b);
                EXPECT_EQ(ab == 0, a == b) << a.toStdString() << " / " << b.toStdString();
                EXPECT_EQ(ab < 0, collator.Compare(b, a) > 0);
            }
        const auto sortedBy = [](const QStringList& list, const std::vector<size_t>& order) {
            QStringList sorted;
            for (size_t i : order)
                sorted << list[qsizetype(i)];
            return sorted;
        };
        // The two spellings of one word stand side by side, in a fixed order; no name first.
        QStringList expected = QStringList{QString()} + Ordered;
        expected.insert(expected.indexOf(composed), decomposed);
        EXPECT_EQ(sortedBy(names, NameOrder({names.cbegin(), names.cend()})), expected);

        QStringList compared = many;
        std::sort(compared.begin(), compared.end(),
                  [&](const QString& a, const QString& b) { return collator.Less(a, b); });
        EXPECT_EQ(sortedBy(many, NameOrder({many.cbegin(), many.cend()})), compared);
    });
}
