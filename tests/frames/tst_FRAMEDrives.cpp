// The drive bar against a recorded mount table: one button per volume with its caption,
// hint, glyph and colour, the network button, the wrapping layout and the reports.
#include <QAccessible>
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <functional>
#include <memory>

#include "frames/FRAMEDrives.h"
#include "frames/nv_Input.h"
#include "platform/Paths.h"
#include "platform/Volumes.h"
#include "tests/helpers/MountLine.h"
#include "tests/helpers/TestDir.h"
#include "tools/nv_FrameTools.h"

namespace {

// Volumes of every kind below /mnt of a recorded table. The stick that can be read is
// mounted at /mnt itself, a folder every Linux system has.
struct Machine
{
    TestDir dir;
    QString stick = "/mnt";
    std::shared_ptr<TRecordedVolumeSource> source = std::make_shared<TRecordedVolumeSource>();

    explicit Machine(bool network)
    {
        const QString sys = QDir(dir.Path()).canonicalPath() + "/sys";
        for (const char* disk : {"sdb", "sdc"}) {
            const QString folder = sys + "/devices/pci/usb1/block/" + disk;
            QDir().mkpath(folder);
            QFile(folder + "/removable").open(QIODevice::WriteOnly);
        }
        QDir().mkpath(sys + "/dev/block");
        QFile::link(sys + "/devices/pci/usb1/block/sdb", sys + "/dev/block/8:16");
        QFile::link(sys + "/devices/pci/usb1/block/sdc", sys + "/dev/block/8:32");
        source->Sysfs = sys;
        source->MountInfo = MountLine(1, "/", "ext4", "/dev/vda", "254:0")
            + MountLine(2, "/proc", "proc", "proc", "0:20")
            + MountLine(3, "/mnt/floppy", "vfat", "/dev/fd0", "2:0")
            + MountLine(4, "/mnt/cd", "iso9660", "/dev/sr0", "11:0")
            + MountLine(5, "/mnt/nas", "nfs4", "nas:/x", "0:50")
            + MountLine(6, "/mnt/ram", "tmpfs", "tmpfs", "0:51")
            + MountLine(7, stick, "vfat", "/dev/sdb", "8:16")
            + MountLine(8, "/mnt/gone-card", "exfat", "/dev/sdc", "8:32")
            + MountLine(9, "/mnt/My Disk", "ext4", "/dev/sda1", "8:1");
        source->Labels.insert(stick, "FOTOS");
        source->Network = network;
        SetVolumeSource(source);
    }
    ~Machine() { SetVolumeSource(nullptr); }
};

// The bar in a host whose layout gives it the host's width, as a dialog column would.
struct Bar
{
    QWidget host;
    TFrame_Drives* drives;
    QStringList reports;
    Bar()
    {
        auto* layout = new QVBoxLayout(&host);
        layout->setContentsMargins(0, 0, 0, 0);
        drives = new TFrame_Drives(&host);
        drives->setObjectName("FrDrives");
        layout->addWidget(drives);
        layout->addStretch();
        drives->OnDriveSelect = [this](const QString& drive) { reports << drive; };
        host.resize(800, 200);
        host.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&host));
    }
    void Width(int width)
    {
        host.resize(width, 200);
        QApplication::processEvents();
    }
};

QColor FontColour(const QToolButton* button)
{
    return button->palette().color(QPalette::ButtonText);
}

} // namespace

TEST(DriveBar, ButtonsByKind)
{
    Machine machine(false);
    if (!IsExistingFolder(machine.stick))
        GTEST_SKIP() << "no /mnt on this machine";
    Bar bar;
    const QList<QToolButton*> buttons = bar.drives->DriveButtons();
    const QColor inherited = bar.drives->palette().color(QPalette::ButtonText);
    const struct
    {
        QString caption;
        QString hint;
        QString glyph;   // the glyph button it takes its picture from; empty: none
        QColor colour;
    } expected[] = {
        {"/", "/: Laufwerk anzeigen...", "gl1", inherited},
        {"FOTOS", "FOTOS: Wechselmedium anzeigen...", "gl2", Qt::red},
        {"My Disk", "My Disk: Laufwerk anzeigen...", "gl1", inherited},
        {"cd", "cd: CD-ROM anzeigen...", "gl4", Qt::blue},
        {"floppy", "floppy: Diskettenlaufwerk anzeigen...", "gl0", inherited},
        {"gone-card", "gone-card: Wechselmedium anzeigen...", "gl2", Qt::gray},
        {"nas", "nas: Netzlaufwerk anzeigen...", "gl3", Qt::blue},
        {"ram", "RAM-Laufwerk anzeigen...", "", inherited},
    };
    ASSERT_EQ(buttons.size(), qsizetype(std::size(expected)));
    EXPECT_EQ(bar.drives->NetworkButton(), nullptr);
    for (qsizetype i = 0; i < buttons.size(); ++i) {
        const auto& e = expected[i];
        QToolButton* b = buttons[i];
        SCOPED_TRACE(e.caption.toStdString());
        EXPECT_EQ(b->objectName(), "bnDriveDrive" + QString::number(i));
        EXPECT_EQ(b->text(), e.caption);
        EXPECT_EQ(b->toolTip(), e.hint);
        EXPECT_EQ(FontColour(b), e.colour);
        EXPECT_EQ(b->font().family(), QStringLiteral("Courier New"));
        EXPECT_EQ(b->height(), 22);
        EXPECT_GE(b->width(), 30);
        EXPECT_GE(b->width(), b->sizeHint().width()) << "the caption fits";
        if (e.glyph.isEmpty()) {
            EXPECT_TRUE(b->icon().isNull());
        } else {
            const auto* glyph = bar.drives->findChild<QToolButton*>(e.glyph);
            ASSERT_NE(glyph, nullptr);
            EXPECT_EQ(b->icon().cacheKey(), glyph->icon().cacheKey());
        }
    }
    EXPECT_TRUE(bar.drives->bnDrive->isHidden());
    EXPECT_EQ(bar.drives->bnDrive->geometry(), QRect(3, 3, 30, 22));
}

TEST(DriveBar, NetworkButtonComesFirst)
{
    Machine machine(true);
    Bar bar;
    QToolButton* first = bar.drives->DriveButtons().value(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, bar.drives->NetworkButton());
    EXPECT_EQ(first->objectName(), QStringLiteral("bnDriveDrive0"));
    EXPECT_EQ(first->text(), QStringLiteral("\\"));
    EXPECT_EQ(first->toolTip(), QStringLiteral("Netzwerkort wählen..."));
    EXPECT_EQ(first->icon().cacheKey(), bar.drives->glNet->icon().cacheKey());
    EXPECT_EQ(bar.drives->DriveButtons().value(1)->text(), QStringLiteral("/"));
}

// A button shows a few letters and a picture; a screen reader says the kind of drive and
// its name, where the button leads and the room left there, and Tab reaches every button.
TEST(DriveBar, EveryButtonIsNamedForAScreenReaderAndReachedByTab)
{
    Machine machine(true);
    constexpr qint64 GB = 1LL << 30;
    machine.source->Free.insert("/", {5 * GB / 2, 100 * GB});
    machine.source->Free.insert("/mnt/nas", {7 * GB, 9 * GB});  // never asked: it may hang
    machine.source->Free.insert("/mnt/ram", {512LL << 20, GB});
    Bar bar;
    // In the numbers of the rest of the system, whichever decimal mark it uses.
    const auto Free = [](qint64 bytes) {
        const QString dot = GetDiskFreeText(QStringLiteral("/")).contains(QLatin1Char(','))
                                ? QStringLiteral(",")
                                : QStringLiteral(".");
        return FormatDiskFreeText(bytes, dot) + QStringLiteral(" frei");
    };
    const struct
    {
        QString caption;
        QString name;
        QString description;
    } expected[] = {
        {"\\", "Netzwerk", "Netzwerkort wählen"},
        {"/", "Laufwerk /", "/: Laufwerk anzeigen, " + Free(5 * GB / 2)},
        {"cd", "CD-ROM cd", "cd: CD-ROM anzeigen"},
        {"nas", "Netzlaufwerk nas", "nas: Netzlaufwerk anzeigen"},
        {"ram", "RAM-Laufwerk ram", "RAM-Laufwerk anzeigen, " + Free(512LL << 20)},
    };
    const QList<QToolButton*> buttons = bar.drives->DriveButtons();
    for (const auto& e : expected) {
        SCOPED_TRACE(e.caption.toStdString());
        const auto it = std::find_if(buttons.begin(), buttons.end(),
                                     [&](QToolButton* b) { return b->text() == e.caption; });
        ASSERT_NE(it, buttons.end());
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(*it);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->role(), QAccessible::Button);
        EXPECT_EQ(a->text(QAccessible::Name), e.name);
        // The cd's free space is whatever the machine's folder says, if it exists at all.
        if (e.caption == "cd") {
            EXPECT_TRUE(a->text(QAccessible::Description).startsWith(e.description));
        } else {
            EXPECT_EQ(a->text(QAccessible::Description), e.description);
        }
    }
    for (QToolButton* b : buttons) {
        SCOPED_TRACE(b->text().toStdString());
        EXPECT_FALSE(QAccessible::queryAccessibleInterface(b)->text(QAccessible::Name).isEmpty());
        EXPECT_TRUE(b->focusPolicy() & Qt::TabFocus);
        EXPECT_FALSE(b->focusPolicy() & Qt::ClickFocus) << "a click leaves the focus where it was";
    }

    // The room left is told anew when the keyboard comes to the button.
    machine.source->Free.insert("/", {GB * 3, 100 * GB});
    bar.host.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&bar.host));
    buttons.value(1)->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(buttons.value(1))->text(QAccessible::Description),
              "/: Laufwerk anzeigen, " + Free(3 * GB));
}

TEST(DriveBar, ClickReportsTheMountPoint)
{
    Machine machine(false);
    Bar bar;
    const struct
    {
        int button;
        QString report;
    } cases[] = {
        {0, "/"},
        {1, "/mnt"},
        {2, "/mnt/My Disk"},
        {5, "/mnt/gone-card"},   // no medium, no folder: reported all the same
    };
    for (const auto& c : cases) {
        QTest::mouseClick(bar.drives->DriveButtons()[c.button], Qt::LeftButton);
        EXPECT_EQ(bar.reports.last(), c.report);
        EXPECT_EQ(bar.drives->SelectedDrive, c.report);
    }
    EXPECT_EQ(bar.reports.size(), qsizetype(std::size(cases)));
}

TEST(DriveBar, NetworkDialog)
{
    Machine machine(true);
    Bar bar;
    TestDir share;
    const QString folder = share.AddDir("freigabe");
    struct Case
    {
        const char* what;
        QString typed;
        bool confirm;
        QString report;
    };
    const Case cases[] = {
        {"cancelled before anything was chosen", "/tmp", false, ""},
        {"an existing folder", folder, true, folder},
        {"a folder that does not exist", "/nicht/da", true, folder},
        {"a relative name", "freigabe", true, folder},
        {"cancelled", "/tmp", false, folder},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QString title, prompt;
        bool folderButton = false;
        QTimer::singleShot(0, [&] {
            auto* input = qobject_cast<TnvInput*>(QApplication::activeModalWidget());
            ASSERT_NE(input, nullptr);
            title = input->windowTitle();
            prompt = input->lbPrompt->text();
            folderButton = !input->bnDir->isHidden();
            input->edInput->setText(c.typed);
            c.confirm ? input->accept() : input->reject();
        });
        QTest::mouseClick(bar.drives->NetworkButton(), Qt::LeftButton);
        EXPECT_EQ(title, QStringLiteral("Netzwerke"));
        EXPECT_EQ(prompt, QStringLiteral("Bitte wählen Sie einen Netzwerkort"));
        EXPECT_TRUE(folderButton);
        EXPECT_EQ(bar.reports.last(), c.report) << "reported in every case";
    }
}

TEST(DriveBar, WrapsIntoRowsAndBack)
{
    Machine machine(false);
    Bar bar;
    EXPECT_EQ(bar.drives->RowCount(), 1);
    EXPECT_EQ(bar.drives->height(), 28);
    const QList<QToolButton*> buttons = bar.drives->DriveButtons();
    int x = 2;
    for (QToolButton* b : buttons) {
        EXPECT_EQ(b->pos(), QPoint(x, 3)) << b->text().toStdString();
        x += b->width() - 1;   // neighbours overlap by one pixel
    }

    // Narrow: the buttons that do not fit go to a second row at x = 2; the first of them is
    // followed by a full width, the others by width - 1. Six tenths of one row's width hold
    // the rest in the second row.
    const int narrow = x * 6 / 10;
    int fitting = 0;
    for (int right = 2; fitting < buttons.size(); ++fitting) {
        if (right + buttons[fitting]->width() >= narrow)
            break;
        right += buttons[fitting]->width() - 1;
    }
    bar.Width(narrow + 2);   // the bar lies inside the panel's one-pixel margin
    ASSERT_EQ(bar.drives->pnDriveBar->width(), narrow);
    ASSERT_LT(fitting, buttons.size());
    EXPECT_EQ(bar.drives->RowCount(), 2);
    EXPECT_EQ(bar.drives->height(), 52);
    EXPECT_EQ(bar.drives->pnDriveBar->height(), 50);
    QToolButton* wrapped = buttons[fitting];
    EXPECT_EQ(wrapped->pos(), QPoint(2, 27));
    if (fitting + 1 < buttons.size() && buttons[fitting + 1]->y() == 27) {
        EXPECT_EQ(buttons[fitting + 1]->x(), 2 + wrapped->width());
    }

    // Narrower still: more rows, and the panel grows with them.
    bar.Width(100);
    EXPECT_GT(bar.drives->RowCount(), 2);
    EXPECT_EQ(bar.drives->height(), bar.drives->RowCount() * 24 + 4);
    for (QToolButton* b : buttons)
        EXPECT_LE(b->geometry().right(), std::max(bar.drives->pnDriveBar->width(), 2 + b->width()));

    // Wide again: one row of 28 pixels.
    bar.Width(800);
    EXPECT_EQ(bar.drives->RowCount(), 1);
    EXPECT_EQ(bar.drives->height(), 28);
    EXPECT_EQ(buttons.last()->y(), 3);
}

TEST(DriveBar, HostMakesRoomInNestedLayouts)
{
    // The bar in a column beside another column of a window, as in a dialog: when the window
    // narrows, the bar grows a row and what lies below it moves down.
    Machine machine(false);
    QWidget window;
    auto* row = new QHBoxLayout(&window);
    auto* left = new QWidget;
    auto* column = new QVBoxLayout(left);
    auto* drives = new TFrame_Drives(left);
    auto* below = new QWidget;
    column->addWidget(drives);
    column->addWidget(below, 1);
    row->addWidget(left, 1);
    row->addWidget(new QWidget, 1);
    window.resize(900, 400);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    for (const int width : {240, 180, 900}) {
        window.resize(width, 400);
        QApplication::processEvents();
        QApplication::processEvents();
        SCOPED_TRACE(width);
        EXPECT_EQ(drives->height(), drives->RowCount() * 24 + 4);
        EXPECT_GE(below->y(), drives->geometry().bottom()) << "nothing is covered";
    }
}
