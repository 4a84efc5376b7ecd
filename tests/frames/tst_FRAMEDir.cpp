// The directory tree panel: the walk to a folder under the volume's mount point, lazy
// expansion with exact expand buttons, filters, the guards, the path row, the user-folder
// menu and the recent folders in the settings file. Volumes come from a recorded mount
// table in which folders of a temporary directory are mount points of every kind.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QAbstractItemView>
#include <QComboBox>
#include <QCompleter>
#include <QDir>
#include <QDropEvent>
#include <QMimeData>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <algorithm>
#include <functional>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

#include "frames/FRAMEDir.h"
#include "platform/Errors.h"
#include "platform/FileTransfer.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"
#include "platform/Volumes.h"
#include "tests/helpers/PickerDriver.h"
#include "tests/helpers/MountLine.h"
#include "tests/helpers/DialogScript.h"
#include "tests/helpers/TestDir.h"
#include "tools/nv_FrameTools.h"

namespace {

// A temporary folder whose sub folders are volumes of each kind, and a panel inside a host
// that is not shown (the panel's own visibility flag is on, as while a host is built).
struct Tree
{
    // Temporary folder that holds every volume folder made below; it lives as long as the fixture
    // does.
    TestDir dir;
    QString base;   // real path, without trailing '/'
    std::shared_ptr<TRecordedVolumeSource> source = std::make_shared<TRecordedVolumeSource>();
    // A separate temporary folder for the settings file, so the recent-folder tests write nowhere
    // else.
    TestDir settingsDir;
    // Parent of the panel and the window that tests show when they need layout, painting or focus;
    // the panel is deleted with it.
    QWidget host;
    // Owned by host through Qt's parent chain, not by the fixture.
    TFrame_Dir* panel;
    // Each folder passed to OnDirSelect, in call order; tests compare its size before and after a
    // call to tell a rebuild (one new entry) from a silent change (none).
    QStringList notified;

    Tree()
    {
        // Expected paths are built from base, so base must already be the real path the panel
        // reports for a folder, with links in the temporary path resolved.
        base = QDir(dir.Path()).canonicalPath();
        // Each of these six folders becomes a mount point of a different file system type in the
        // table below.
        for (const char* volume : {"disk", "usb", "cd", "floppy", "ram", "net"})
            QDir().mkpath(base + '/' + volume);
        // Besides "/" and the six folders, the last entry puts a proc file system inside disk, so
        // disk/proc is both a folder of disk and a volume of its own.
        source->MountInfo = MountLine(1, "/", "ext4", "/dev/vda", "254:0")
            + MountLine(2, base + "/disk", "ext4", "/dev/sda2", "8:2")
            + MountLine(3, base + "/usb", "vfat", "/dev/sdb1", "8:17")
            + MountLine(4, base + "/cd", "iso9660", "/dev/sr0", "11:0")
            + MountLine(5, base + "/floppy", "vfat", "/dev/fd0", "2:0")
            + MountLine(6, base + "/ram", "tmpfs", "tmpfs", "0:60")
            + MountLine(7, base + "/net", "nfs4", "srv:/data", "0:61")
            + MountLine(8, base + "/disk/proc", "proc", "proc", "0:62");
        const QString sys = base + "/sys";
        QDir().mkpath(sys + "/devices/usb1/1-1/block/sdb/sdb1");
        QFile(sys + "/devices/usb1/1-1/block/sdb/sdb1/partition").open(QIODevice::WriteOnly);
        QDir().mkpath(sys + "/dev/block");
        // The link's name is the same string as the usb entry's last field, and it points at a
        // folder that holds a "partition" file; no other volume gets such a link.
        QFile::link(sys + "/devices/usb1/1-1/block/sdb/sdb1", sys + "/dev/block/8:17");
        source->Sysfs = sys;
        // Label and free-space figures only for disk; WalkOpensTheFolderUnderItsVolume checks that
        // both appear in the volume line.
        source->Labels.insert(base + "/disk", "DATEN");
        source->Free.insert(base + "/disk", {13421772800, 53687091200});   // 12.5 GB
        // Installed before the panel exists, so the panel's first lookup already sees this table.
        SetVolumeSource(source);

        // SettingsDir and SettingsFileName are globals that SaveRecentDirs(nullptr) reads; they
        // are set before the panel is made and point into the fixture's own folder.
        SettingsDir = settingsDir.Path();
        SettingsFileName = settingsDir.Path() + "test.INI";
        panel = new TFrame_Dir(&host);
        // The object name becomes part of the settings section key, which ends in
        // "FrDirDialog-Listen" (see RecentFoldersInTheSettingsFile).
        panel->setObjectName("FrDir");
        host.resize(300, 400);
        // The panel is sized by hand because the host is not shown and no layout sizes it.
        panel->resize(300, 400);
        // Only notifications are recorded; clicks on nodes change Directory() without calling
        // this.
        panel->OnDirSelect = [this](const QString& folder) { notified << folder; };
    }
    // Clears the recorded source again, so that no other test sees this fixture's mount table.
    ~Tree() { SetVolumeSource(nullptr); }

    // Makes the folder and all its parents below base and returns its absolute path; a folder that
    // already exists is simply returned.
    QString Mk(const QString& relative)
    {
        const QString path = base + '/' + relative;
        QDir().mkpath(path);
        return path;
    }
    // Null when the panel has no node for that path, for example a folder below the level that has
    // been listed.
    QTreeWidgetItem* Node(const QString& relative) const
    {
        return panel->FindNodeByPath(base + '/' + relative);
    }
    // Names come from each child's UserRole data, not its shown text, so a name with a line break
    // compares as it is on disk; the list is empty when the node does not exist.
    QStringList Children(const QString& relative) const
    {
        QStringList names;
        if (const QTreeWidgetItem* node = Node(relative))
            for (int i = 0; i < node->childCount(); ++i)
                names << node->child(i)->data(0, Qt::UserRole).toString();
        return names;
    }
    // The walk makes a single top-level item, the volume's mount point; this returns null while
    // the tree is empty.
    QTreeWidgetItem* Root() const { return panel->TVDir->topLevelItem(0); }
    // Counts every item at every depth; a click that leaves this number unchanged has not rebuilt
    // the tree.
    int NodeCount() const
    {
        int count = 0;
        std::function<void(QTreeWidgetItem*)> visit = [&](QTreeWidgetItem* node) {
            ++count;
            for (int i = 0; i < node->childCount(); ++i)
                visit(node->child(i));
        };
        for (int i = 0; i < panel->TVDir->topLevelItemCount(); ++i)
            visit(panel->TVDir->topLevelItem(i));
        return count;
    }
};

// A node shows a button either because its policy asks for one while it is still unlisted, or
// because it already has children; a listed node without children shows none.
bool ShowsExpandButton(const QTreeWidgetItem* node)
{
    return node->childIndicatorPolicy() == QTreeWidgetItem::ShowIndicator
        || node->childCount() > 0;
}

} // namespace

TEST(DirTree, NewPanel)
{
    Tree t;
    // Nothing is listed until SetDirectory is called, although the path box already reads "/".
    EXPECT_EQ(t.panel->TVDir->topLevelItemCount(), 0);
    EXPECT_EQ(t.panel->edPath->currentText(), QStringLiteral("/"));
    EXPECT_TRUE(t.panel->Directory().isEmpty());
    EXPECT_TRUE(t.panel->VolumeInfo().isEmpty());
    EXPECT_FALSE(t.panel->mnu_ShowHiddenDirs->isChecked());
    EXPECT_FALSE(t.panel->mnu_ShowSysDirs->isChecked());
    EXPECT_EQ(t.panel->mnu_ShowSysDirs->text(), QStringLiteral("Systemverzeichnisse anzeigen"));
    EXPECT_EQ(t.panel->mnu_ShowHiddenDirs->text(),
              QStringLiteral("Versteckte Verzeichnisse zeigen"));
    EXPECT_EQ(t.panel->edPath->toolTip(), QStringLiteral("Zuletzt benutzte Verzeichnisse"));
    EXPECT_EQ(t.panel->bnGotoDir->toolTip(), QStringLiteral("Verzeichnisinhalt anzeigen  "));
    EXPECT_EQ(t.panel->bnUserDirs->toolTip(), QStringLiteral("Verzeichnis wählen "));
    // Fixed sizes of the path row's buttons and row height, checked before any layout has run.
    EXPECT_EQ(t.panel->bnGotoDir->size(), QSize(33, 24));
    EXPECT_EQ(t.panel->bnUserDirs->size(), QSize(32, 24));
    EXPECT_EQ(t.panel->PnGoPath->height(), 30);
    EXPECT_EQ(t.panel->TVDir->indentation(), 19);
    EXPECT_EQ(t.panel->edPath->maxVisibleItems(), 20);
    EXPECT_EQ(t.panel->mnu_OtherDir->text(), QStringLiteral("Anderes Verzeichnis..."));
    // The path row's buttons follow the right edge.
    t.host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&t.host));
    // The right edge of the user-folder button sits 2 pixels inside the path row, and the box ends
    // before the go button starts.
    EXPECT_EQ(t.panel->bnUserDirs->geometry().right(), t.panel->PnGoPath->width() - 2);
    EXPECT_LT(t.panel->edPath->geometry().right(), t.panel->bnGotoDir->geometry().left());
}

// Files dropped on a folder of the tree go into that folder; the cursor tells first.
TEST(DirTree, FilesDroppedOnAFolderGoIntoIt)
{
    // Files are moved from Quelle into Ziel, a folder one level below the folder shown.
    Tree t;
    const QString shown = t.Mk("disk/Bilder");
    const QString into = t.Mk("disk/Bilder/Ziel");
    t.Mk("disk/Quelle");
    const QString a = t.base + "/disk/Quelle/a.jpg";
    QFile file(a);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("a");
    file.close();
    // Showing Bilder lists its children, so Ziel has a node that can be hit.
    t.panel->SetDirectory(shown);
    t.host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&t.host));
    QTreeWidgetItem* target = t.Node("disk/Bilder/Ziel");
    ASSERT_NE(target, nullptr);
    // Scrolled into view so that its rectangle lies inside the viewport and the drop point hits
    // it.
    t.panel->TVDir->scrollToItem(target);
    QWidget* viewport = t.panel->TVDir->viewport();
    const QPoint at = t.panel->TVDir->visualItemRect(target).center();
    // Same column as the target but near the bottom of the viewport, where the few rows of this
    // tree leave empty space.
    const QPoint below(at.x(), viewport->height() - 2);   // no folder there
    std::unique_ptr<QMimeData> data(NewFileListMimeData({a}));
    const Qt::DropActions both = Qt::CopyAction | Qt::MoveAction;
    // Every event carries Shift, and the drag offers both copy and move.
    QDragEnterEvent enter(below, both, data.get(), Qt::LeftButton, Qt::ShiftModifier);
    QCoreApplication::sendEvent(viewport, &enter);
    // A move over empty space is refused, so the cursor shows no drop there.
    QDragMoveEvent nowhere(below, both, data.get(), Qt::LeftButton, Qt::ShiftModifier);
    QCoreApplication::sendEvent(viewport, &nowhere);
    EXPECT_FALSE(nowhere.isAccepted());
    QDragMoveEvent over(at, both, data.get(), Qt::LeftButton, Qt::ShiftModifier);
    QCoreApplication::sendEvent(viewport, &over);
    EXPECT_TRUE(over.isAccepted());
    // With Shift held and both actions offered, the panel picks a move.
    EXPECT_EQ(over.dropAction(), Qt::MoveAction);
    // Collects the texts of any dialogs shown while it exists; it stays empty when the move asks
    // nothing.
    TDialogScript script;
    QDropEvent drop(at, both, data.get(), Qt::LeftButton, Qt::ShiftModifier);
    QCoreApplication::sendEvent(viewport, &drop);
    EXPECT_TRUE(drop.isAccepted());
    // Polled, because the transfer may finish only after the drop event has returned.
    QTRY_VERIFY(FileExists(into + "/a.jpg"));
    EXPECT_FALSE(FileExists(a));
    EXPECT_TRUE(script.Texts.isEmpty());
}

TEST(DirTree, WalkOpensTheFolderUnderItsVolume)
{
    Tree t;
    // The target is four levels below the mount point; sibling folders, an empty folder and a file
    // in disk fill the levels around it.
    const QString target = t.Mk("disk/Bilder/2024/Urlaub");
    t.Mk("disk/Bilder/2024/Urlaub/Tag 1");
    t.Mk("disk/Bilder/alt");
    t.Mk("disk/Bilder/alt/x");
    t.Mk("disk/Bilder/leer");
    t.Mk("disk/b");
    t.Mk("disk/Achtung");
    // A file beside the folders, which must not appear among disk's children.
    QFile(t.base + "/disk/datei.txt").open(QIODevice::WriteOnly);

    t.panel->SetDirectory(target);

    ASSERT_EQ(t.panel->TVDir->topLevelItemCount(), 1);
    // The root is the mount point base/disk, not "/" from the first entry of the table.
    EXPECT_EQ(t.Root()->text(0), t.base + "/disk") << "the mount point is the root";
    EXPECT_EQ(TFrame_Dir::NodeImage(t.Root()), 2) << "hard disk";
    EXPECT_EQ(t.panel->Directory(), target);
    EXPECT_EQ(t.notified, QStringList{target});
    EXPECT_EQ(t.panel->edPath->currentText(), target);
    // The volume line is "( label, frei: free space )", with the free space formatted using the
    // current locale's decimal point.
    EXPECT_EQ(t.panel->VolumeInfo(),
              "( DATEN, frei: " + FormatDiskFreeText(13421772800, QLocale().decimalPoint()) + " )");

    QTreeWidgetItem* node = t.panel->TVDir->currentItem();
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(t.panel->GetNodePath(node), target);
    EXPECT_TRUE(node->isExpanded());
    // Each node on the way up, up to the root, is expanded as well.
    for (QTreeWidgetItem* up = node->parent(); up; up = up->parent())
        EXPECT_TRUE(up->isExpanded());

    // Folders only, "proc" is a system folder; sorted regardless of case.
    EXPECT_EQ(t.Children("disk"), (QStringList{"Achtung", "b", "Bilder"}));
    // Digits sort before letters, and "alt" before "leer".
    EXPECT_EQ(t.Children("disk/Bilder"), (QStringList{"2024", "alt", "leer"}));
    // Listed folders carry their own children, so their expand buttons are exact; the level
    // below them shows one until it is listed.
    EXPECT_FALSE(ShowsExpandButton(t.Node("disk/Bilder/leer")));
    EXPECT_TRUE(ShowsExpandButton(t.Node("disk/Bilder/alt")));
    EXPECT_EQ(t.Node("disk/Bilder/alt/x")->childIndicatorPolicy(),
              QTreeWidgetItem::ShowIndicator);
    // The target itself is listed together with its children.
    EXPECT_EQ(t.Children("disk/Bilder/2024/Urlaub"), QStringList{"Tag 1"});
    EXPECT_FALSE(ShowsExpandButton(t.Node("disk/Bilder/2024/Urlaub/Tag 1")));
    // A plain folder below the root gets image 0, unlike the root's drive image.
    EXPECT_EQ(TFrame_Dir::NodeImage(t.Node("disk/Bilder")), 0);
}

TEST(DirTree, SameFolderAgainAndUntidyPaths)
{
    Tree t;
    // disk/a and disk/A are two folders, which matters for the last but one case below.
    const QString target = t.Mk("disk/a/b");
    t.Mk("disk/a/c");
    t.Mk("disk/A/b");
    t.panel->SetDirectory(target);
    // The first walk counts as the one notification so far.
    ASSERT_EQ(t.notified.size(), 1);

    struct Case
    {
        QString written;
        bool rebuilds;
        QString directory;
    };
    // The first three spellings clean up to the current folder and change nothing; a relative, a
    // missing and an empty path are ignored; a different case is another folder, and a/c/.. cleans
    // up to a.
    const Case cases[] = {
        {target + "/", false, target},
        {t.base + "//disk/a/./b", false, target},
        {t.base + "/disk/a/c/../b/", false, target},
        {"relative/path", false, target},
        {t.base + "/disk/nicht-da", false, target},
        {"", false, target},
        {t.base + "/disk/A/b", true, t.base + "/disk/A/b"},   // another folder on Linux
        {t.base + "/disk/a/c/..", true, t.base + "/disk/a"},
    };
    for (const Case& c : cases) {
        const qsizetype before = t.notified.size();
        t.panel->SetDirectory(c.written);
        // A rebuild shows as exactly one new notification, a skipped path as none.
        EXPECT_EQ(t.notified.size() - before, c.rebuilds ? 1 : 0) << c.written.toStdString();
        EXPECT_EQ(t.panel->Directory(), c.directory) << c.written.toStdString();
        if (c.rebuilds) {
            EXPECT_EQ(t.notified.last(), c.directory) << "a tidy path reaches the host";
        }
    }
}

TEST(DirTree, RootImagesByVolumeKind)
{
    Tree t;
    const struct
    {
        const char* folder;
        int image;
        bool volumeLine;
    } cases[] = {
        {"disk/x", 2, true}, {"usb/DCIM", 5, true}, {"cd/x", 4, true},
        {"floppy/x", 3, true}, {"ram/x", 0, true}, {"net/x", 7, false},
    };
    // Each call moves the tree to another volume and replaces its root.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        t.panel->SetDirectory(t.Mk(c.folder));
        EXPECT_EQ(TFrame_Dir::NodeImage(t.Root()), c.image);
        // Every volume here except the network one gets a volume line.
        EXPECT_EQ(!t.panel->VolumeInfo().isEmpty(), c.volumeLine);
    }
}

TEST(DirTree, NetworkVolumeIsListedOneLevelOnly)
{
    Tree t;
    // Bilder lies two levels below the nfs mount point, and 2024/Mai lies two levels below Bilder.
    const QString target = t.Mk("net/data/Bilder");
    t.Mk("net/data/Bilder/2024/Mai");
    t.Mk("net/data/Texte");
    t.panel->SetDirectory(target);
    // A network volume gets image 7 and no volume line.
    EXPECT_EQ(TFrame_Dir::NodeImage(t.Root()), 7);
    EXPECT_TRUE(t.panel->VolumeInfo().isEmpty());
    // Children show expand buttons without having been listed.
    QTreeWidgetItem* texte = t.Node("net/data/Texte");
    ASSERT_NE(texte, nullptr);
    EXPECT_EQ(texte->childCount(), 0);
    EXPECT_EQ(texte->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
    // The target's child is listed, but unlike on a local volume its own children are not.
    EXPECT_EQ(t.Children("net/data/Bilder"), QStringList{"2024"});
    EXPECT_EQ(t.Node("net/data/Bilder/2024")->childCount(), 0);
    // Expanding lists one level, still without the level below.
    t.Node("net/data/Bilder/2024")->setExpanded(true);
    EXPECT_EQ(t.Children("net/data/Bilder/2024"), QStringList{"Mai"});
    EXPECT_EQ(t.Node("net/data/Bilder/2024/Mai")->childIndicatorPolicy(),
              QTreeWidgetItem::ShowIndicator);
}

TEST(DirTree, HiddenAndSystemFolders)
{
    Tree t;
    // A hidden folder with a child, a plain folder, and a folder named like the proc mount point,
    // which the table makes a virtual file system.
    t.Mk("disk/.versteckt/innen");
    t.Mk("disk/sichtbar");
    t.Mk("disk/proc");
    t.panel->SetDirectory(t.base + "/disk/sichtbar");
    // By default neither hidden folders nor proc appear.
    EXPECT_EQ(t.Children("disk"), QStringList{"sichtbar"});

    // A path through a hidden folder switches the hidden filter on before the walk.
    t.panel->SetDirectory(t.base + "/disk/.versteckt/innen");
    EXPECT_TRUE(t.panel->mnu_ShowHiddenDirs->isChecked());
    EXPECT_FALSE(t.panel->mnu_ShowSysDirs->isChecked());
    EXPECT_EQ(t.panel->Directory(), t.base + "/disk/.versteckt/innen");
    EXPECT_EQ(t.Children("disk"), (QStringList{".versteckt", "sichtbar"}));
    // A hidden folder gets image 1, and its plain child image 0.
    EXPECT_EQ(TFrame_Dir::NodeImage(t.Node("disk/.versteckt")), 1);
    EXPECT_EQ(TFrame_Dir::NodeImage(t.Node("disk/.versteckt/innen")), 0);

    // The mount point of a virtual file system is a system folder, and the root of its
    // own tree when it is the folder.
    EXPECT_FALSE(t.panel->PathHasAttribute(t.base + "/disk/sichtbar",
                                           TFrame_Dir::TFolderAttribute::System));
    // The proc mount point is asked for directly, while system folders are still switched off.
    t.panel->SetDirectory(t.base + "/disk/proc");
    // It becomes the root of a tree of its own, and the switch for system folders stays off.
    EXPECT_EQ(t.Root()->text(0), t.base + "/disk/proc");
    EXPECT_EQ(TFrame_Dir::NodeImage(t.Root()), 0);
    EXPECT_FALSE(t.panel->mnu_ShowSysDirs->isChecked());
    EXPECT_FALSE(t.panel->PathHasAttribute(t.base + "/disk", TFrame_Dir::TFolderAttribute::Hidden))
        << "the mount point itself is not tested";
    // With system folders on, proc is listed among disk's children; hidden folders are still on
    // from the walk through .versteckt.
    t.panel->mnu_ShowSysDirs->setChecked(true);
    t.panel->SetDirectory(t.base + "/disk/sichtbar");
    EXPECT_EQ(t.Children("disk"), (QStringList{".versteckt", "proc", "sichtbar"}));

    // The switches are never turned off by a rebuild.
    EXPECT_TRUE(t.panel->mnu_ShowHiddenDirs->isChecked());
}

TEST(DirTree, ClickingANodeChangesDirectorySilently)
{
    Tree t;
    const QString target = t.Mk("disk/a/b");
    t.Mk("disk/c");
    t.panel->SetDirectory(target);
    // The node count is taken before the click and compared after it.
    const int nodes = t.NodeCount();
    t.panel->TVDir->setCurrentItem(t.Node("disk/c"));
    EXPECT_EQ(t.panel->Directory(), t.base + "/disk/c");
    EXPECT_EQ(t.notified.size(), 1) << "no notification";
    EXPECT_EQ(t.NodeCount(), nodes) << "no rebuild";
    // The panel is no longer in its changing state once the click has been handled.
    EXPECT_FALSE(t.panel->Changing());

    // A folder deleted while it is shown: its node is clicked, nothing changes.
    QDir(t.base + "/disk/a/b").removeRecursively();
    // The click lands on a node whose folder no longer exists on disk.
    t.panel->TVDir->setCurrentItem(t.Node("disk/a/b"));
    // Directory() keeps the folder from the previous click.
    EXPECT_EQ(t.panel->Directory(), t.base + "/disk/c");
}

TEST(DirTree, ExpandingListsOneLevelBelow)
{
    Tree t;
    t.Mk("disk/a/b/c/d");
    t.Mk("disk/a/b/e");
    // Showing disk lists a and its children; b gets a button but no children yet.
    t.panel->SetDirectory(t.base + "/disk");
    QTreeWidgetItem* b = t.Node("disk/a/b");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->childCount(), 0);
    EXPECT_TRUE(ShowsExpandButton(b));
    // Expanding b lists its children and their children, so c's button is exact and e shows none.
    b->setExpanded(true);
    // b is looked up again, so the node used from here on is the one the tree holds after listing.
    b = t.Node("disk/a/b");
    EXPECT_EQ(t.Children("disk/a/b"), (QStringList{"c", "e"}));
    EXPECT_EQ(t.Children("disk/a/b/c"), QStringList{"d"});
    EXPECT_FALSE(ShowsExpandButton(t.Node("disk/a/b/e")));

    // A folder removed while it is expanded: the next expansion finds nothing, calmly.
    b->setExpanded(false);
    QDir(t.base + "/disk/a/b").removeRecursively();
    // Expanding a folder that has been deleted finds no children and leaves the current folder
    // alone.
    b->setExpanded(true);
    EXPECT_EQ(t.Node("disk/a/b")->childCount(), 0);
    EXPECT_FALSE(ShowsExpandButton(t.Node("disk/a/b")));
    EXPECT_EQ(t.panel->Directory(), t.base + "/disk");
}

TEST(DirTree, ExpandingKeepsTheCurrentFolder)
{
    Tree t;
    const QString deep = t.Mk("disk/a/b/c/d");
    t.Mk("disk/a/x");
    // The current folder b is one level below a.
    t.panel->SetDirectory(t.base + "/disk/a/b");
    // Collapsing and expanding "a" again makes its children anew; b stays current.
    QTreeWidgetItem* a = t.Node("disk/a");
    a->setExpanded(false);
    a->setExpanded(true);
    ASSERT_NE(t.panel->TVDir->currentItem(), nullptr);
    EXPECT_EQ(t.panel->GetNodePath(t.panel->TVDir->currentItem()), t.base + "/disk/a/b");
    EXPECT_EQ(t.panel->Directory(), t.base + "/disk/a/b");

    // A current folder three levels below is not listed again: "a" becomes current.
    t.panel->SetDirectory(deep);
    a = t.Node("disk/a");
    a->setExpanded(false);
    a->setExpanded(true);
    // Directory() falls back to a, the node that was expanded.
    EXPECT_EQ(t.panel->Directory(), t.base + "/disk/a");
    // The fallback calls no OnDirSelect, so the last notification is still the deep folder.
    EXPECT_EQ(t.notified.last(), deep) << "no rebuild";
}

TEST(DirTree, LinkToItsOwnParentExpandsOneLevelAtATime)
{
    Tree t;
    t.Mk("disk/loop/sub");
    // A link inside loop that points at loop itself, so the path loop/self/self/... never ends.
    ASSERT_TRUE(QFile::link(t.base + "/disk/loop", t.base + "/disk/loop/self"));
    t.panel->SetDirectory(t.base + "/disk/loop");
    // The link is listed as a folder, sorted with the real child.
    EXPECT_EQ(t.Children("disk/loop"), (QStringList{"self", "sub"}));
    // Its own children are listed one level deep, like those of any folder.
    EXPECT_EQ(t.Children("disk/loop/self"), (QStringList{"self", "sub"}));
    QString path = "disk/loop";
    // Each round expands one more self and checks that only the next level is listed, never more.
    for (int level = 0; level < 5; ++level) {
        path += "/self";
        QTreeWidgetItem* node = t.Node(path);
        ASSERT_NE(node, nullptr) << level;
        node->setExpanded(true);
        EXPECT_EQ(t.Children(path + "/self"), (QStringList{"self", "sub"}));
        EXPECT_EQ(t.Node(path + "/self/self")->childCount(), 0) << "no deeper than one level";
    }
    // A path through the link opens as written; Directory() keeps the self parts and does not
    // resolve them.
    t.panel->SetDirectory(t.base + "/disk/loop/self/self/self/sub");
    EXPECT_EQ(t.panel->Directory(), t.base + "/disk/loop/self/self/self/sub");
}

TEST(DirTree, UnreadableFolderIsListedButHasNoChildren)
{
    // A superuser can read the folder despite its mode, so the checks below would not hold.
    if (geteuid() == 0)
        GTEST_SKIP() << "the superuser reads every folder";
    Tree t;
    t.Mk("disk/zu/innen");
    t.Mk("disk/offen");
    // Mode 0311 takes away the read bit, so the folder cannot be listed but can still be passed
    // through.
    ASSERT_EQ(chmod(QFile::encodeName(t.base + "/disk/zu").constData(), 0311), 0);
    t.panel->SetDirectory(t.base + "/disk/offen");
    EXPECT_EQ(t.Children("disk"), (QStringList{"offen", "zu"}));
    // Listing zu fails, so it shows up as a child of disk but has no children of its own.
    EXPECT_EQ(t.Node("disk/zu")->childCount(), 0);
    // Passable but unreadable: the path still opens, its folder gets a node.
    t.panel->SetDirectory(t.base + "/disk/zu/innen");
    EXPECT_EQ(t.panel->Directory(), t.base + "/disk/zu/innen");
    EXPECT_NE(t.Node("disk/zu/innen"), nullptr);
    // Read permission comes back before the fixture is destroyed, so the folder can be listed and
    // deleted.
    chmod(QFile::encodeName(t.base + "/disk/zu").constData(), 0755);
}

TEST(DirTree, FindNodeByPathWholeNames)
{
    Tree t;
    t.Mk("disk/Win/x");
    t.Mk("disk/Windows/y");
    t.Mk("disk/Windows.old");
    // Showing disk lists Win, Windows and Windows.old together with one level below each of them.
    t.panel->SetDirectory(t.base + "/disk");
    const struct
    {
        const char* path;
        const char* found;   // empty: none
    } cases[] = {
        {"disk/Windows", "disk/Windows"},
        {"disk/Windows.old", "disk/Windows.old"},
        {"disk/Win", "disk/Win"},
        {"disk/Wind", ""},
        {"disk/windows", ""},       // names keep their case
        {"disk/Windows/y", "disk/Windows/y"},
        {"disk", "disk"},
    };
    for (const auto& c : cases) {
        QTreeWidgetItem* node = t.Node(c.path);
        if (QString(c.found).isEmpty()) {
            EXPECT_EQ(node, nullptr) << c.path;
        } else {
            ASSERT_NE(node, nullptr) << c.path;
            EXPECT_EQ(t.panel->GetNodePath(node), t.base + '/' + c.found);
        }
    }
    // An empty path finds no node.
    EXPECT_EQ(t.panel->FindNodeByPath(""), nullptr);
}

TEST(DirTree, StrangeNamesAreShownAndEntered)
{
    Tree t;
    // A folder name with a line break in it.
    const QString lineBreak = t.Mk("disk/zwei\nZeilen");
    // A name made of raw bytes and created with mkdir directly, so it never passes through a
    // QString on its way to the disk.
    const QByteArray raw = EncodeFileName(t.base + "/disk/") + "caf\xe9";
    ASSERT_EQ(mkdir(raw.constData(), 0755), 0);
    // The same name turned back into a QString; SetDirectory takes this form.
    const QString latin1 = DecodeFileName(raw);
    t.panel->SetDirectory(lineBreak);
    QTreeWidgetItem* node = t.Node("disk/zwei\nZeilen");
    ASSERT_NE(node, nullptr);
    // The line break is shown as U+21B5, so the row stays one line high while the node keeps the
    // real name.
    EXPECT_EQ(node->text(0), QString("zwei") + QChar(0x21B5) + "Zeilen") << "one row";
    EXPECT_EQ(t.panel->Directory(), lineBreak);
    t.panel->SetDirectory(latin1);
    EXPECT_EQ(t.panel->Directory(), latin1);
    ASSERT_NE(t.panel->TVDir->currentItem(), nullptr);
    // The node's path, encoded again, gives back the exact bytes the folder was created with.
    EXPECT_EQ(EncodeFileName(t.panel->GetNodePath(t.panel->TVDir->currentItem())), raw);
}

TEST(DirTree, PathRow)
{
    Tree t;
    const QString a = t.Mk("disk/a");
    const QString b = t.Mk("disk/b");
    QLineEdit* edit = t.panel->edPath->lineEdit();

    // Enter on an existing folder goes there; on anything else nothing, and nothing is added.
    t.panel->edPath->setEditText(a + "/");
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(t.panel->Directory(), a);
    t.panel->edPath->setEditText(t.base + "/disk/nicht-da");
    QTest::keyClick(edit, Qt::Key_Enter);
    EXPECT_EQ(t.panel->Directory(), a);
    // The count stays 0, so neither Enter added a recent entry, not even the one that went to a
    // folder.
    EXPECT_EQ(t.panel->edPath->count(), 0) << "Enter adds no entry";

    t.panel->edPath->setEditText(b);
    // The go button reads the box's text just as Enter does.
    QTest::mouseClick(t.panel->bnGotoDir, Qt::LeftButton);
    EXPECT_EQ(t.panel->Directory(), b);

    // An entry chosen from the list.
    t.panel->AddRecentDir(a);
    t.panel->edPath->setCurrentIndex(0);
    Q_EMIT t.panel->edPath->activated(0);
    EXPECT_EQ(t.panel->Directory(), a);

    // The list is as wide as its widest entry, at least 250, plus 30. How wide the entries
    // are depends on where the temporary folder lies.
    t.panel->edPathDropDown();
    const QFontMetrics metrics(t.panel->TVDir->font());
    int widest = 0;
    for (int i = 0; i < t.panel->edPath->count(); ++i)
        widest = std::max(widest, metrics.horizontalAdvance(t.panel->edPath->itemText(i)));
    EXPECT_EQ(t.panel->edPath->view()->minimumWidth(), std::max(250, widest) + 30);
    // Sixty x's after the base path make this entry wider than 250, so the list becomes its width
    // plus 30.
    const QString longName = t.Mk("disk/" + QString(60, u'x'));
    t.panel->AddRecentDir(longName);
    t.panel->edPathDropDown();
    EXPECT_EQ(t.panel->edPath->view()->minimumWidth(),
              QFontMetrics(t.panel->TVDir->font()).horizontalAdvance(longName) + 30);
}

TEST(DirTree, RightClickOpensTheSwitchesAndKeepsTheSelection)
{
    Tree t;
    t.Mk("disk/a");
    t.Mk("disk/.b");
    t.panel->SetDirectory(t.base + "/disk/a");
    t.host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&t.host));
    const QRect rootRect = t.panel->TVDir->visualItemRect(t.Root());
    // Runs once the event loop turns inside the menu's own loop; it checks that the menu is shown
    // and closes it so that the click below returns.
    QTimer::singleShot(0, t.panel->PopDirMenu, [&] {
        EXPECT_TRUE(t.panel->PopDirMenu->isVisible());
        t.panel->PopDirMenu->close();
    });
    // A right click on the root, which is not the current folder.
    QTest::mouseClick(t.panel->TVDir->viewport(), Qt::RightButton, Qt::NoModifier,
                      rootRect.center());
    QTest::qWait(20);
    // The right click did not select the root: Directory() is still a.
    EXPECT_EQ(t.panel->Directory(), t.base + "/disk/a");
    // A switch takes effect at the next listing; the tree shown is left as it is.
    t.panel->mnu_ShowHiddenDirs->trigger();
    EXPECT_TRUE(t.panel->mnu_ShowHiddenDirs->isChecked());
    EXPECT_EQ(t.Children("disk"), QStringList{"a"});
    t.Root()->setExpanded(false);
    // Collapsing and expanding the root lists disk again, this time with .b.
    t.Root()->setExpanded(true);
    EXPECT_EQ(t.Children("disk"), (QStringList{".b", "a"}));
}

TEST(DirTree, VolumeLineIsDrawnBesideTheRoot)
{
    Tree t;
    t.panel->SetDirectory(t.Mk("disk/a"));
    // Room beside the root's text, however long the temporary folder's path makes it.
    const int rootText = QFontMetrics(t.panel->TVDir->font()).horizontalAdvance(t.Root()->text(0));
    // At least 250 pixels are left to the right of the root's text for the volume line.
    t.host.resize(std::max(300, rootText + 250), 400);
    t.panel->resize(t.host.size());
    t.host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&t.host));
    t.panel->TVDir->scrollToTop();
    const QImage shot = t.panel->TVDir->viewport()->grab().toImage();
    const QRect row = t.panel->TVDir->visualItemRect(t.Root());
    // A fixed offset is added before the width of the root's text; pixels are counted from that
    // point to the viewport's right edge.
    const int textEnd = row.left() + 16 + 8
        + QFontMetrics(t.panel->TVDir->font()).horizontalAdvance(t.Root()->text(0));
    int grey = 0;
    for (int x = textEnd; x < shot.width(); ++x)
        for (int y = row.top(); y <= row.bottom(); ++y) {
            const QColor c = shot.pixelColor(x, y);
            // A pixel counts as grey when its red part lies between 60 and 220 and differs from
            // its blue part by less than 8.
            grey += c.red() < 220 && std::abs(c.red() - c.blue()) < 8 && c.red() > 60;
        }
    EXPECT_GT(grey, 10) << "grey text to the right of the root";
}

TEST(DirTree, UserFolderMenu)
{
    Tree t;
    // The user folders of a test run lie in the home folder under their standard names.
    const QByteArray home = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(t.base + "/home"));
    struct Restore
    {
        QByteArray home;
        ~Restore() { qputenv("HOME", home); }
    } restore{home};
    // Documents, Pictures and Desktop exist; no music folder is made, so em points at a folder
    // that does not exist.
    const QString docs = t.Mk("home/Documents");
    const QString pics = t.Mk("home/Pictures");
    const QString desk = t.Mk("home/Desktop");

    // Fills the menu's actions with captions and paths without showing the menu.
    t.panel->PopSystemDirsPopup();
    EXPECT_EQ(t.panel->ed->text(), QStringLiteral("Dokumente"));
    EXPECT_EQ(t.panel->eb->text(), QStringLiteral("Bilder"));
    EXPECT_EQ(t.panel->em->text(), QStringLiteral("Musik"));
    EXPECT_EQ(t.panel->Desktop1->text(), QStringLiteral("Desktop"));
    EXPECT_EQ(t.panel->ed->data().toString(), docs);
    EXPECT_EQ(t.panel->eb->data().toString(), pics);
    // The Desktop entry keeps a trailing slash in its data, which the other entries do not.
    EXPECT_EQ(t.panel->Desktop1->data().toString(), desk + "/");
    EXPECT_EQ(t.panel->ed->toolTip(), docs);

    t.panel->eb->trigger();
    EXPECT_EQ(t.panel->Directory(), pics);
    EXPECT_EQ(t.panel->edPath->currentText(), pics);
    // A folder the user does not have changes nothing.
    t.panel->em->trigger();
    EXPECT_EQ(t.panel->Directory(), pics);
    t.panel->Desktop1->trigger();
    // Directory() reports the Desktop folder without the slash its action carried.
    EXPECT_EQ(t.panel->Directory(), desk);

    // An older system keeps the old captions and looks below the documents folder.
    t.panel->OSName = QStringLiteral("Windows XP");
    // A new panel whose OSName is set before its popup is filled, so the older captions and paths
    // are the ones used.
    auto fresh = std::make_unique<TFrame_Dir>(&t.host);
    fresh->OSName = QStringLiteral("Windows XP");
    fresh->PopSystemDirsPopup();
    EXPECT_EQ(fresh->ed->text(), QStringLiteral("Eigene Dateien"));
    EXPECT_EQ(fresh->eb->text(), QStringLiteral("Eigene Bilder"));
    // With the older captions, Pictures and Music are looked for inside the documents folder.
    EXPECT_EQ(fresh->eb->data().toString(), docs + "/Eigene Bilder");
    EXPECT_EQ(fresh->em->data().toString(), docs + "/Eigene Musik");

    // The menu opens just below its button.
    t.host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&t.host));
    // Checked while the menu is open: its top left corner is 2 pixels below the button's bottom
    // edge, mapped to global coordinates.
    QTimer::singleShot(0, t.panel->PopSystemDirs, [&] {
        const QPoint expected = t.panel->PnGoPath->mapToGlobal(
            QPoint(t.panel->bnUserDirs->x(), t.panel->bnUserDirs->geometry().bottom() + 2));
        EXPECT_EQ(t.panel->PopSystemDirs->pos(), expected);
        t.panel->PopSystemDirs->close();
    });
    QTest::mouseClick(t.panel->bnUserDirs, Qt::LeftButton);
    QTest::qWait(20);
}

TEST(DirTree, OtherFolderThroughThePicker)
{
    Tree t;
    const QString desktop = GetSpecialFolderPath(TSpecialFolder::Desktop);
    // Made inside the real Desktop folder, and removed again when `inside` goes out of scope.
    QTemporaryDir inside(desktop + "/dirtree-XXXXXX");
    ASSERT_TRUE(inside.isValid());
    const QString chosen = QDir::cleanPath(inside.path());
    const QString start = t.Mk("disk/start");
    t.panel->SetDirectory(start);

    QString title, preselected;
    // Records the picker's title and preselected entry; going by the checks below, the second
    // argument false cancels the picker and true accepts it.
    WhenPickerShows([&](QFileDialog* picker) {
        title = picker->windowTitle();
        preselected = picker->selectedFiles().value(0);
    }, false);
    t.panel->mnu_OtherDir->trigger();
    EXPECT_EQ(title, QStringLiteral("Wählen Sie ein Verzeichnis aus:"));
    // The picker starts at the text of the path box, which after the walk is the start folder.
    EXPECT_EQ(preselected, start) << "starts at the combo text";
    EXPECT_EQ(t.panel->Directory(), start) << "cancelled";

    WhenPickerShows([&](QFileDialog* picker) {
        // The picker is moved to the chosen folder's parent, and the folder is selected there.
        picker->setDirectory(QFileInfo(chosen).path());
        picker->selectFile(chosen);
    }, true);
    t.panel->mnu_OtherDir->trigger();
    EXPECT_EQ(t.panel->Directory(), chosen);
    EXPECT_EQ(t.panel->edPath->currentText(), chosen);
}

TEST(DirTree, RecentFoldersInTheSettingsFile)
{
    Tree t;
    // The section name is the frame key followed by "Dialog-Listen".
    const QString section = GetFrameKey(t.panel) + "Dialog-Listen";
    EXPECT_TRUE(section.endsWith("FrDirDialog-Listen"));
    TIniFile ini(SettingsFileName);

    // Missing section: nothing changes; a stored value: its fields, case kept, sorted, no
    // empty fields and no duplicates.
    t.panel->LoadRecentDirs(&ini);
    EXPECT_TRUE(t.panel->RecentDirs().isEmpty());
    // A value of '^'-separated fields with one empty field and one duplicate; loading keeps three,
    // sorted without regard to case, so "/home/anna" comes before "/home/Zora".
    ini.WriteString(section, "Filedirs", "/home/Zora^^/daten/Bilder^/home/anna^/home/anna^");
    t.panel->LoadRecentDirs(&ini);
    EXPECT_EQ(t.panel->RecentDirs(), (QStringList{"/daten/Bilder", "/home/anna", "/home/Zora"}));
    // An exact duplicate is not added again, while the same path in another case is added.
    t.panel->AddRecentDir("/home/anna");
    t.panel->AddRecentDir("/home/Anna");   // another folder on Linux
    t.panel->AddRecentDir("/Daten");
    EXPECT_EQ(t.panel->RecentDirs(), (QStringList{"/Daten", "/daten/Bilder", "/home/anna",
                                                  "/home/Anna", "/home/Zora"}));

    // Names the file cannot hold are left out of the value; the save still succeeds.
    t.panel->AddRecentDir("/home/zwei\nZeilen");
    t.panel->AddRecentDir("/home/a^b");
    // A null file means the file named by SettingsFileName.
    t.panel->SaveRecentDirs(nullptr);   // the file at SettingsFileName
    TIniFile again(SettingsFileName);
    EXPECT_EQ(again.ReadString(section, "Filedirs", "?"),
              "/Daten^/daten/Bilder^/home/anna^/home/Anna^/home/Zora");
    // The five earlier entries and the two that could not be saved.
    EXPECT_EQ(t.panel->RecentDirs().size(), 7) << "the list itself keeps them";

    // An empty list is saved as an empty value.
    TFrame_Dir empty(&t.host);
    empty.setObjectName("FrDir");
    empty.SaveRecentDirs(&again);
    EXPECT_TRUE(again.ValueExists(section, "Filedirs"));
    EXPECT_EQ(again.ReadString(section, "Filedirs", "?"), QString());

    // A settings file that refuses the write says so and loses nothing.
    SettingsFileName = t.settingsDir.Path() + "nicht-da/test.INI";
    // The failure comes out as EIniFileError, and the list in memory keeps all 7 entries.
    EXPECT_THROW(t.panel->SaveRecentDirs(nullptr), EIniFileError);
    EXPECT_EQ(t.panel->RecentDirs().size(), 7);
}

TEST(DirTree, EnterTypedIntoThePathBoxItself)
{
    // A user's key goes to the combo box, which passes it on to its line edit.
    Tree t;
    const QString a = t.Mk("disk/a");
    t.panel->edPath->setEditText(a);
    // The key goes to the combo box itself, not to its line edit.
    QTest::keyClick(t.panel->edPath, Qt::Key_Return);
    EXPECT_EQ(t.panel->Directory(), a);
}

TEST(DirTree, PathBoxTakesFoldersAsTheFileListDoes)
{
    // HOME for "~", and a current folder elsewhere: relative paths are taken from the folder
    // shown, never from wherever the process happens to be.
    struct Home
    {
        // HOME and the process's current folder are saved here and restored by the destructor when
        // the test ends.
        QByteArray old = qgetenv("HOME");
        QString oldCurrent = QDir::currentPath();
        ~Home()
        {
            qputenv("HOME", old);
            QDir::setCurrent(oldCurrent);
        }
    } restore;
    Tree t;
    const QString shown = t.Mk("disk/Berge");
    const QString peak = t.Mk("disk/Berge/Gipfel");
    const QString home = t.Mk("disk/heim");
    const QString pictures = t.Mk("disk/heim/Bilder");
    qputenv("HOME", QFile::encodeName(home));
    // The process's current folder is elsewhere and has its own Gipfel, so a relative path
    // resolved against it would give another folder than the panel's.
    QDir::setCurrent(t.Mk("disk/anderswo"));
    t.Mk("disk/anderswo/Gipfel");

    const struct
    {
        const char* typed;
        QString expected;  // empty: no such folder
    } cases[] = {
        {"Gipfel", peak},
        {"./Gipfel/", peak},
        {"Gipfel/..", shown},
        {"..", t.base + "/disk"},
        {"~", home},
        {"~/Bilder", pictures},
        {"~/Bilder/", pictures},
        {"nicht-da", {}},
        {"~/nicht-da", {}},
    };
    const struct
    {
        const char* how;
        std::function<void(TFrame_Dir*)> go;
    } ways[] = {
        {"Enter", [](TFrame_Dir* p) { QTest::keyClick(p->edPath->lineEdit(), Qt::Key_Return); }},
        {"go button", [](TFrame_Dir* p) { QTest::mouseClick(p->bnGotoDir, Qt::LeftButton); }},
        {"entry of the list",
         [](TFrame_Dir* p) {
             const QString text = p->edPath->currentText();
             // The typed text, even one that names no folder, is added to the list and then chosen
             // from it.
             p->AddRecentDir(text);
             p->edPath->setCurrentIndex(p->edPath->findText(text));
             Q_EMIT p->edPath->activated(p->edPath->currentIndex());
         }},
    };
    // Every typed text is tried through each of the three ways of going to it.
    for (const auto& way : ways) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(way.how) + ": " + c.typed);
            // Each case starts from the same folder shown, so relative paths have the same base.
            t.panel->SetDirectory(shown);
            ASSERT_EQ(t.panel->Directory(), shown);
            const QString typed = QString::fromUtf8(c.typed);
            t.panel->edPath->setEditText(typed);
            way.go(t.panel);
            QLineEdit* edit = t.panel->edPath->lineEdit();
            if (!c.expected.isEmpty()) {
                EXPECT_EQ(t.panel->Directory(), c.expected);
                // The box reads the folder gone to, as a full path.
                EXPECT_EQ(t.panel->edPath->currentText(), c.expected);
                // After a successful go, the box is no longer marked as naming a missing folder.
                EXPECT_FALSE(t.panel->PathMissing());
                continue;
            }
            EXPECT_EQ(t.panel->Directory(), shown);
            // Said plainly where the user looks, and no window to close.
            EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
            EXPECT_TRUE(t.panel->PathMissing());
            // The box's text turns red, and its tooltip names the typed path.
            EXPECT_EQ(edit->palette().color(QPalette::Text), QColor(Qt::red));
            EXPECT_TRUE(t.panel->edPath->toolTip().contains(typed))
                << t.panel->edPath->toolTip().toStdString();
            // The reason is on screen at once, not only when the mouse rests on the box.
            EXPECT_TRUE(QToolTip::isVisible());
            EXPECT_EQ(QToolTip::text(), t.panel->edPath->toolTip());
            // The box keeps the text as typed, so the user can correct it.
            EXPECT_EQ(t.panel->edPath->currentText(), typed);
            // Until the next edit.
            edit->setFocus();
            edit->end(false);
            // One edit in the box clears the red text, the tooltip on screen and the
            // missing-folder mark, and the usual tooltip comes back.
            QTest::keyClick(edit, Qt::Key_Backspace);
            EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }));
            EXPECT_FALSE(t.panel->PathMissing());
            EXPECT_NE(edit->palette().color(QPalette::Text), QColor(Qt::red));
            EXPECT_EQ(t.panel->edPath->toolTip(), QStringLiteral("Zuletzt benutzte Verzeichnisse"));
        }
        // Empties the combo's list before the next way, dropping the entries the third way added.
        t.panel->edPath->clear();
    }
}

// ---- completion of the path box -------------------------------------------------------

namespace {

// The rows the completion list shows, once it is open; empty when it stays closed.
QStringList Completions(TFrame_Dir* panel)
{
    // The completer that the panel attaches to its path box.
    QCompleter* completer = panel->PathCompleter();
    QStringList rows;
    // A closed list gives an empty result, so waiting for a given list also waits for the list to
    // open.
    if (!completer->popup()->isVisible())
        return rows;
    for (int i = 0; i < completer->completionModel()->rowCount(); ++i)
        rows << completer->completionModel()->index(i, 0).data().toString();
    return rows;
}

// Types `text` into the emptied path box as a user does, key by key.
void TypePath(TFrame_Dir* panel, const QString& text)
{
    panel->edPath->setFocus();
    panel->edPath->lineEdit()->clear();
    // Keys go to the combo box, which passes them on to its line edit, so the completer reacts as
    // it does to typing.
    QTest::keyClicks(panel->edPath, text);
}

struct ShownTree : Tree
{
    QByteArray oldHome = qgetenv("HOME");
    QString shown;
    QString home;
    ShownTree()
    {
        // Berge holds four visible folders, one hidden folder and a file.
        shown = Mk("disk/Berge");
        for (const char* name : {"Alpen", "alt", "Anden", "Gipfel", ".versteckt"})
            Mk(QStringLiteral("disk/Berge/") + QLatin1String(name));
        QFile(shown + "/Anfang.txt").open(QIODevice::WriteOnly);   // a file: never offered
        // heim becomes HOME, with two visible folders and one hidden one.
        home = Mk("disk/heim");
        for (const char* name : {"Bilder", "Briefe", ".config"})
            Mk(QStringLiteral("disk/heim/") + QLatin1String(name));
        // HOME is set before the walk, so "~" in the box means heim.
        qputenv("HOME", QFile::encodeName(home));
        panel->SetDirectory(shown);
        // The completion list opens only in a shown, active window with focus in the box.
        host.show();
        host.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&host));
    }
    // Restores HOME; Tree's destructor runs afterwards and clears the volume source.
    ~ShownTree() { qputenv("HOME", oldHome); }
};

} // namespace

TEST(DirTree, ThePathBoxOffersTheSubfoldersOfWhatIsTyped)
{
    ShownTree t;
    const QStringList none;
    const struct
    {
        const char* what;
        QString typed;
        bool hidden;             // hidden folders shown in the tree
        QStringList offered;     // in the list's order; empty: the list stays closed
        QString firstCompletion; // what the first row writes into the box
    } cases[] = {
        {"a full path", t.shown + "/A", false, {"Alpen", "alt", "Anden"}, t.shown + "/Alpen/"},
        {"without regard to case", t.shown + "/an", false, {"Anden"}, t.shown + "/Anden/"},
        {"every subfolder after a '/'", t.shown + "/", false,
         {"Alpen", "alt", "Anden", "Gipfel"}, t.shown + "/Alpen/"},
        {"hidden ones not while hidden folders are not shown", t.shown + "/.", false, none, {}},
        {"hidden ones while they are shown", t.shown + "/.v", true, {".versteckt"},
         t.shown + "/.versteckt/"},
        {"home folder", "~/B", false, {"Bilder", "Briefe"}, "~/Bilder/"},
        {"hidden in the home folder", "~/", true, {".config", "Bilder", "Briefe"}, "~/.config/"},
        {"relative to the folder shown", "G", false, {"Gipfel"}, "Gipfel/"},
        {"relative with a dot", "./al", false, {"Alpen", "alt"}, "./Alpen/"},
        {"a level up", "../Berge/Gi", false, {"Gipfel"}, "../Berge/Gipfel/"},
        {"nothing matches", t.shown + "/xyz", false, none, {}},
        {"a folder that does not exist", t.shown + "/nicht-da/", false, none, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Whether hidden names are offered follows this switch, case by case.
        t.panel->mnu_ShowHiddenDirs->setChecked(c.hidden);
        TypePath(t.panel, c.typed);
        if (c.offered.isEmpty()) {
            // No list is expected, so a fixed wait gives it time to open before checking that it
            // stayed closed.
            QTest::qWait(300);
            EXPECT_EQ(Completions(t.panel), none);
            continue;
        }
        // Polled, because the list may be filled and opened only after the last key has been
        // handled.
        EXPECT_TRUE(QTest::qWaitFor([&] { return Completions(t.panel) == c.offered; }))
            << Completions(t.panel).join(u'|').toStdString();
        // The first row's edit text keeps the typed prefix as written ("~/", "./", "../") and adds
        // the folder name and a '/'; "~/B" gives "~/Bilder/".
        EXPECT_EQ(t.panel->PathCompleter()->completionModel()->index(0, 0).data(Qt::EditRole),
                  c.firstCompletion);
        // Nothing is chosen before the user chooses; the box holds what was typed.
        EXPECT_FALSE(t.panel->PathCompleter()->popup()->currentIndex().isValid());
        EXPECT_EQ(t.panel->edPath->currentText(), c.typed);
        EXPECT_EQ(t.panel->Directory(), t.shown);
        // Closed by hand, so the next case starts with no list open.
        t.panel->PathCompleter()->popup()->hide();
    }
}

TEST(DirTree, ACompletionIsChosenWithTheArrowsAndGoneToWithEnter)
{
    ShownTree t;
    // Keys go to the widget that has focus inside the list, or to the list itself when none has.
    const auto keyToList = [&](Qt::Key key) {
        QWidget* popup = t.panel->PathCompleter()->popup();
        QTest::keyClick(popup->focusWidget() ? popup->focusWidget() : popup, key);
    };
    const struct
    {
        const char* what;
        QString typed;
        std::function<void()> choose;
        QString shownText;   // the box's text once chosen
        QString goneTo;      // empty: stays
    } cases[] = {
        {"two rows down, Enter", t.shown + "/A",
         [&] { keyToList(Qt::Key_Down); keyToList(Qt::Key_Down); keyToList(Qt::Key_Return); },
         t.shown + "/alt", t.shown + "/alt"},
        {"down and up again, Enter takes the text typed", t.shown + "/Gipfel",
         [&] { keyToList(Qt::Key_Down); keyToList(Qt::Key_Up); keyToList(Qt::Key_Return); },
         t.shown + "/Gipfel", t.shown + "/Gipfel"},
        {"Enter without a choice goes where the text says", "~/Bilder",
         [&] { keyToList(Qt::Key_Enter); }, t.home + "/Bilder", t.home + "/Bilder"},
        {"a click on a row", "~/B",
         [&] {
             auto* view = t.panel->PathCompleter()->popup();
             const QRect row = view->visualRect(view->model()->index(1, 0));
             QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, row.center());
         },
         t.home + "/Briefe", t.home + "/Briefe"},
        {"Escape closes the list and nothing else", t.shown + "/A",
         [&] { keyToList(Qt::Key_Down); keyToList(Qt::Key_Escape); }, t.shown + "/Alpen/", {}},
    };
    // Each case starts from Berge and types again, so that no earlier choice is left over.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        t.panel->SetDirectory(t.shown);
        TypePath(t.panel, c.typed);
        // Waits for the list to open before any key is sent to it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !Completions(t.panel).isEmpty(); }));
        c.choose();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !t.panel->PathCompleter()->popup()->isVisible(); }));
        // An empty goneTo means Directory() stays at the folder shown.
        EXPECT_EQ(t.panel->Directory(), c.goneTo.isEmpty() ? t.shown : c.goneTo);
        // A folder gone to shows as a full path ("~/Bilder" becomes home + "/Bilder"); Escape
        // leaves the text of the row highlighted by Down, with its trailing '/'.
        EXPECT_EQ(t.panel->edPath->currentText(), c.shownText);
        // Focus stays in the box after the list closes, whatever closed it.
        EXPECT_TRUE(t.panel->edPath->hasFocus());
    }
}

TEST(DirTree, TheCurrentFolderStaysInViewWhenTheTreeIsResized)
{
    // Enough folders beside and below the current one to need scrolling in every height.
    Tree t;
    // Sixty siblings a00 to a59, so disk's level alone needs scrolling at every height below.
    for (int i = 0; i < 60; ++i)
        t.Mk(QStringLiteral("disk/a%1").arg(i, 2, 10, QLatin1Char('0')));
    // A name 200 characters long inside a01, which needs a horizontal scroll bar once a01 is
    // expanded.
    t.Mk("disk/a01/" + QString(200, QLatin1Char('x')));
    // The current folder has forty children of its own below it.
    const QString deep = t.Mk("disk/a30/mitte");
    for (int i = 0; i < 40; ++i)
        t.Mk(QStringLiteral("disk/a30/mitte/u%1").arg(i, 2, 10, QLatin1Char('0')));
    t.host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&t.host));
    t.panel->SetDirectory(deep);
    QTreeWidget* tree = t.panel->TVDir;
    QTreeWidgetItem* current = tree->currentItem();
    ASSERT_NE(current, nullptr);
    ASSERT_EQ(t.panel->GetNodePath(current), deep);
    // In view from top to bottom; sideways the tree may be scrolled as the user left it.
    const auto inView = [&] {
        const QRect row = tree->visualItemRect(current);
        return row.isValid() && row.top() >= 0 && row.bottom() < tree->viewport()->height();
    };
    EXPECT_TRUE(inView());
    // As when the dialog is maximized and restored, and made small and big again.
    for (int height : {900, 150, 700, 120, 400, 90}) {
        SCOPED_TRACE(height);
        t.host.resize(300, height);
        t.panel->resize(300, height);
        // Polled, because the tree may scroll to the current folder only after the resize has been
        // handled.
        EXPECT_TRUE(QTest::qWaitFor(inView));
        EXPECT_EQ(tree->currentItem(), current);
    }
    // A scroll bar coming or going is no resize of the tree: the rows the user scrolled to
    // stay, although the current folder is out of view.
    t.host.resize(700, 300);
    t.panel->resize(700, 300);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !tree->horizontalScrollBar()->isVisible(); }));
    // Scrolled to the top, so a01 is in view and the current folder is not.
    tree->verticalScrollBar()->setValue(0);
    QTreeWidgetItem* other = t.Node("disk/a01");
    ASSERT_NE(other, nullptr);
    const QRect before = tree->visualItemRect(other);
    ASSERT_TRUE(before.isValid() && before.bottom() < tree->viewport()->height());
    // Expanding a01 shows the long name and brings up the horizontal scroll bar, which makes the
    // viewport lower.
    other->setExpanded(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tree->horizontalScrollBar()->isVisible(); }));
    QTest::qWait(50);
    // The row stays where the user scrolled it, so the change in viewport height did not bring the
    // current folder back into view.
    EXPECT_EQ(tree->visualItemRect(other).top(), before.top());
    EXPECT_FALSE(inView());
}
