// The folder picker keeps its answer inside its root.

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QAbstractProxyModel>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/stat.h>

#include "platform/UserFolders.h"
#include "tests/helpers/PickerDriver.h"
#include "tests/helpers/TestDir.h"

namespace {

// A root with a sub folder, a sibling whose name begins like the root's, and links that
// lead out of the root and back into it.
struct Tree
{
    TestDir dir;
    QString Base = dir.Path().chopped(1);
    QString Root = dir.AddDir("root");
    QString Sub = dir.AddDir("root/sub");
    QString Sibling = dir.AddDir("root2");
    QString Outside = dir.AddDir("outside");
    Tree()
    {
        EXPECT_TRUE(QFile::link(Outside, Root + "/out-link"));
        EXPECT_TRUE(QFile::link(Sub, Root + "/in-link"));
        EXPECT_TRUE(QFile::link(Root, Base + "/root-link"));
    }
};

} // namespace

TEST(IsInsideFolder, ByWhereTheFileSystemPutsIt)
{
    Tree t;
    struct Case
    {
        QString path;
        QString root;
        bool inside;
    };
    const Case cases[] = {
        {t.Root, t.Root, true},
        {t.Sub, t.Root, true},
        {t.Root + "/", t.Root + "/", true},
        {t.Sibling, t.Root, false},  // "/x/root2" begins like "/x/root"
        {t.Base, t.Root, false},
        {t.Root + "/..", t.Root, false},
        {t.Sub + "/../..", t.Root, false},
        {t.Sub + "/..", t.Root, true},
        {t.Root + "/out-link", t.Root, false},
        {t.Root + "/in-link", t.Root, true},
        {t.Base + "/root-link/sub", t.Root, true},  // the root reached through a link
        {t.Sub, t.Base + "/root-link", true},
        {t.Root + "/missing", t.Root, false},
        {t.Sub, t.Base + "/missing", false},
        {t.Sub, "/", true},
        {QString(), t.Root, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsInsideFolder(c.path, c.root), c.inside)
            << c.path.toStdString() << " in " << c.root.toStdString();
}

TEST(PickFolder, AnAnswerOutsideTheRootCountsAsCancelled)
{
    Tree t;
    struct Case
    {
        QString typed;   // into the picker's name box, relative to the root
        QString answer;  // empty: cancelled
    };
    const Case cases[] = {
        {"sub", t.Sub},
        {"in-link", t.Root + "/in-link"},
        {t.Sub, t.Sub},
        {"", t.Root},
        {"..", {}},
        {"../outside", {}},
        {"sub/../../outside", {}},
        {t.Outside, {}},
        {t.Sibling, {}},
        {"out-link", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        WhenPickerShows([&](QFileDialog* dialog) {
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(name, nullptr);
            name->setText(c.typed);
        });
        EXPECT_EQ(PickFolder(nullptr, t.Root, QString(), QStringLiteral("Ordner")), c.answer);
    }
}

TEST(PickFolder, StaysInsideItsRoot)
{
    Tree t;
    // A start folder outside the root is not offered; the picker opens at its root.
    QString openedIn;
    WhenPickerShows([&](QFileDialog* dialog) { openedIn = dialog->directory().absolutePath(); },
                    false);
    EXPECT_TRUE(PickFolder(nullptr, t.Root, t.Outside, QStringLiteral("Ordner")).isEmpty());
    EXPECT_EQ(openedIn, t.Root);

    // The root as start folder opens as itself, and OK answers it.
    WhenPickerShows([&](QFileDialog* dialog) { openedIn = dialog->directory().absolutePath(); });
    EXPECT_EQ(PickFolder(nullptr, t.Root, t.Root, QStringLiteral("Ordner")), t.Root);
    EXPECT_EQ(openedIn, t.Root);

    // Going up from the root leads back into it, and OK then answers the root.
    QString after;
    WhenPickerShows([&](QFileDialog* dialog) {
        auto* up = dialog->findChild<QToolButton*>(QStringLiteral("toParentButton"));
        ASSERT_NE(up, nullptr);
        up->click();
        after = dialog->directory().absolutePath();
    });
    EXPECT_EQ(PickFolder(nullptr, t.Root, t.Sub, QStringLiteral("Ordner")), t.Root);
    EXPECT_EQ(after, t.Root);

    // Without a root that exists there is nothing to pick from.
    EXPECT_TRUE(PickFolder(nullptr, t.Base + "/missing", QString(), "Ordner").isEmpty());
}

// The picker's date column reads as the file list's dates do, also in a C locale, where Qt
// would write "17 Dec 2026".
TEST(PickFolder, DatesAsTheProgramWritesThem)
{
    TestDir dir;
    const QDateTime stamp(QDate(2007, 12, 24), QTime(13, 45));
    const QString folder = dir.AddDir("Weihnachten");
    const timespec times[2] = {{stamp.toSecsSinceEpoch(), 0}, {stamp.toSecsSinceEpoch(), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(folder).constData(), times, 0), 0);
    // A picker before this one left its date column narrow; Qt hands that width on.
    WhenPickerShows(
        [](QFileDialog* dialog) {
            if (auto* details = dialog->findChild<QTreeView*>(QStringLiteral("treeView")))
                details->setColumnWidth(3, 20);
        },
        false);
    PickFolder(nullptr, dir.Path().chopped(1), QString(), QStringLiteral("Ordner"));

    QString shown;
    bool wideEnough = false;
    WhenPickerShows(
        [&](QFileDialog* dialog) {
            auto* files = dialog->findChild<QFileSystemModel*>();
            ASSERT_NE(files, nullptr);
            ASSERT_NE(dialog->proxyModel(), nullptr);
            // The model reads a folder's details on a thread of its own: wait for them.
            QElapsedTimer waited;
            waited.start();
            while (waited.elapsed() < 10000) {
                const QModelIndex source = files->index(folder, 3);
                shown = dialog->proxyModel()->mapFromSource(source).data().toString();
                if (source.isValid() && !shown.isEmpty())
                    break;
                QApplication::processEvents(QEventLoop::AllEvents, 20);
            }
            // Wide enough for it, whatever width an earlier picker left behind.
            auto* details = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
            ASSERT_NE(details, nullptr);
            const int needed = details->fontMetrics().horizontalAdvance(shown);
            while (waited.elapsed() < 10000 && details->columnWidth(3) < needed)
                QApplication::processEvents(QEventLoop::AllEvents, 20);
            wideEnough = details->columnWidth(3) >= needed;
        },
        false);
    PickFolder(nullptr, dir.Path().chopped(1), QString(), QStringLiteral("Ordner"));
    EXPECT_EQ(shown, QStringLiteral("24.12.2007 13:45"));
    EXPECT_TRUE(wideEnough);
}
