// Window placement: the stored value, the single-screen corrections and the round trip
// through the settings file.

#include <gtest/gtest.h>

#include <QFile>
#include <QTest>
#include <QWidget>

#include "platform/IniFile.h"
#include "tests/helpers/TestDir.h"
#include "tools/nv_FrameTools.h"

namespace {

// One 1024 x 768 screen; the task bar takes the bottom 30 pixels, or the left 60.
TScreenFacts OneScreen(QRect workArea = QRect(0, 0, 1024, 738))
{
    // Filled field by field on a default TScreenFacts; fields not set here keep their defaults,
    // such as CanPlaceWindows, which one test turns off.
    TScreenFacts facts;
    facts.ScreenWidth = 1024;
    facts.ScreenHeight = 768;
    facts.WorkArea = workArea;
    facts.Monitors = 1;
    return facts;
}

// Same screen and work area as OneScreen, but a second monitor, under which a value far off the
// first screen is kept as stored.
TScreenFacts TwoScreens()
{
    TScreenFacts facts = OneScreen();
    facts.Monitors = 2;
    return facts;
}

// A settings file of its own per test, and a window named as the dialog is.
struct Stored
{
    TestDir dir;
    // Declared after dir, so dir already exists when its path names the file.
    TIniFile settings{dir.Path() + QStringLiteral("winpos.INI")};
    QWidget window;
    Stored()
    {
        // Every window in these tests gets this object name, so GetFrameKey gives them one key,
        // and a value saved by one window is loaded by another.
        window.setObjectName(QStringLiteral("FRDlg_FileSelect"));
    }
    QString Key() const { return GetFrameKey(&window); }
    void Put(const QString& value)
    {
        settings.WriteString(QStringLiteral("WinPos"), Key(), value);
    }
    QString Value() const
    {
        return settings.ReadString(QStringLiteral("WinPos"), Key(), QStringLiteral("<none>"));
    }
};

} // namespace

// Values are left^top^right^bottom^state, right and bottom exclusive: "100^50^900^650" gives 800 x
// 600 at (100, 50). A right edge 8 pixels past the 1024 screen is kept and 9 spreads the window
// over the full width. Likewise a bottom of 776 is kept and 777 gives the full height. A top of
// -15 stays and -20 moves to 1. A left past the screen moves to the work area's left, 60, keeping
// its width of 5.
TEST(WindowPos, StoredValueOnTheScreens)
{
    const QRect leftTaskBar(60, 0, 964, 768);
    struct Case
    {
        const char* what;
        QString value;
        TScreenFacts screens;
        QRect bounds;
        int state;
    } cases[] = {
        {"plain", "100^50^900^650^1^", OneScreen(), {100, 50, 800, 600}, 1},
        {"no trailing separator", "100^50^900^650^3", OneScreen(), {100, 50, 800, 600}, 3},
        {"right within the tolerance", "100^50^1032^650^1^", OneScreen(), {100, 50, 932, 600}, 1},
        {"right beyond the tolerance", "100^50^1033^650^1^", OneScreen(), {0, 50, 1024, 600}, 1},
        {"bottom within the tolerance", "100^50^900^776^1^", OneScreen(), {100, 50, 800, 726}, 1},
        {"bottom beyond the tolerance", "100^50^900^777^1^", OneScreen(), {100, 0, 800, 768}, 1},
        {"top far above the work area", "100^-20^900^580^1^", OneScreen(), {100, 1, 800, 600}, 1},
        {"top just above the work area", "100^-15^900^585^1^", OneScreen(), {100, -15, 800, 600}, 1},
        {"left beyond the screen", "1025^50^1030^650^1^", OneScreen(leftTaskBar), {60, 50, 5, 600}, 1},
        {"left at the screen's edge", "1024^50^1030^650^1^", OneScreen(leftTaskBar), {1024, 50, 6, 600}, 1},
        {"second monitor exactly", "3000^-400^3800^200^3^", TwoScreens(), {3000, -400, 800, 600}, 3},
        {"unknown show state", "100^50^900^650^7^", OneScreen(), {100, 50, 800, 600}, 7},
    };
    for (const Case& c : cases) {
        TWindowPlacement placement;
        // ASSERT stops at the first value that fails to parse, since the placement checks would
        // mean nothing after it.
        ASSERT_TRUE(ComputeWindowPos(c.value, c.screens, placement)) << c.what;
        EXPECT_EQ(placement.Bounds, c.bounds) << c.what;
        EXPECT_EQ(placement.ShowState, c.state) << c.what;
    }
}

TEST(WindowPos, ValuesThatGiveTheDefaultPlacement)
{
    const QString values[] = {
        "",
        "1^2^",
        "1^2^3^4^",
        "a^b^c^d^e^",
        "100^50^900^650^x^",
        "100^^900^650^1^",
        "99999999999^0^100^100^1^",           // beyond a number
        "0^0^2147483647^2147483647^1^",        // beyond any desktop, on two screens too
        "-2147483648^0^2147483647^600^1^",     // its width would overflow
        "900^50^100^650^1^",                   // inside out
        "100^50^100^650^1^",                   // no width
    };
    // Each value must be refused on one screen and on two alike.
    for (const TScreenFacts& screens : {OneScreen(), TwoScreens()})
        for (const QString& value : values) {
            TWindowPlacement placement;
            EXPECT_FALSE(ComputeWindowPos(value, screens, placement))
                << qPrintable(value) << " monitors " << screens.Monitors;
        }
}

// The saved corner is the frame's, pos(), and the size the inside's, so right = frame.x() + 800.
// Loading on a 4000-pixel screen keeps the corrections from moving it.
TEST(WindowPos, RoundTripThroughTheSettingsFile)
{
    Stored s;
    s.window.setGeometry(100, 50, 800, 600);
    s.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&s.window));
    const QPoint frame = s.window.pos();
    SaveWindowPos(&s.window, &s.settings);
    EXPECT_EQ(s.Value(), QStringLiteral("%1^%2^%3^%4^1^")
                             .arg(frame.x()).arg(frame.y())
                             .arg(frame.x() + 800).arg(frame.y() + 600));

    QWidget again;
    again.setObjectName(QStringLiteral("FRDlg_FileSelect"));
    TScreenFacts big = OneScreen();
    big.ScreenWidth = big.ScreenHeight = 4000;
    // The bool decides whether the stored show state is applied, as the maximized test shows with
    // false.
    ASSERT_TRUE(LoadWindowPos(&again, true, &s.settings, big));
    EXPECT_EQ(again.pos(), frame);
    EXPECT_EQ(again.size(), QSize(800, 600));
}

TEST(WindowPos, MaximizedWindowKeepsItsNormalRectangle)
{
    Stored s;
    s.window.setGeometry(100, 50, 400, 300);
    s.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&s.window));
    s.window.showMaximized();
    // Gives the platform time to apply the maximize before the state is checked.
    QTest::qWait(50);
    ASSERT_TRUE(s.window.isMaximized());
    SaveWindowPos(&s.window, &s.settings);
    // The normal rectangle 400 x 300 is stored, not the maximized one, with state 3, which the
    // state cases show is maximized.
    EXPECT_EQ(s.Value(), QStringLiteral("100^50^500^350^3^"));

    QWidget withState;
    withState.setObjectName(QStringLiteral("FRDlg_FileSelect"));
    ASSERT_TRUE(LoadWindowPos(&withState, true, &s.settings, OneScreen()));
    EXPECT_TRUE(withState.windowState() & Qt::WindowMaximized);

    QWidget withoutState;
    withoutState.setObjectName(QStringLiteral("FRDlg_FileSelect"));
    // Without the state, only the normal rectangle comes back.
    ASSERT_TRUE(LoadWindowPos(&withoutState, false, &s.settings, OneScreen()));
    EXPECT_FALSE(withoutState.windowState() & Qt::WindowMaximized);
    EXPECT_EQ(withoutState.geometry().size(), QSize(400, 300));
    EXPECT_EQ(withoutState.pos(), QPoint(100, 50));
}

// State 1 clears a maximize, 2 minimises, 3 maximises, and 0 leaves the window's state as it was.
TEST(WindowPos, StateFlagApplied)
{
    struct Case
    {
        const char* value;
        Qt::WindowStates before;
        Qt::WindowStates after;
    } cases[] = {
        {"10^20^410^320^1^", Qt::WindowMaximized, Qt::WindowNoState},
        {"10^20^410^320^2^", Qt::WindowNoState, Qt::WindowMinimized},
        {"10^20^410^320^3^", Qt::WindowNoState, Qt::WindowMaximized},
        {"10^20^410^320^0^", Qt::WindowMaximized, Qt::WindowMaximized},
    };
    for (const Case& c : cases) {
        Stored s;
        s.Put(QString::fromLatin1(c.value));
        s.window.setWindowState(c.before);
        ASSERT_TRUE(LoadWindowPos(&s.window, true, &s.settings, OneScreen())) << c.value;
        EXPECT_EQ(s.window.windowState(), c.after) << c.value;
    }
}

TEST(WindowPos, BadOrMissingEntryLeavesTheWindowAlone)
{
    // Each bad value makes the load answer false and leaves geometry and state untouched.
    for (const char* value : {"", "1^2^", "a^b^c^d^e^", "99999999999^1^2^3^1^"}) {
        Stored s;
        s.Put(QString::fromLatin1(value));
        s.window.setGeometry(33, 44, 321, 234);
        EXPECT_FALSE(LoadWindowPos(&s.window, true, &s.settings, OneScreen())) << value;
        EXPECT_EQ(s.window.geometry(), QRect(33, 44, 321, 234)) << value;
        EXPECT_EQ(s.window.windowState(), Qt::WindowNoState) << value;
    }
    // Settings copied from another computer hold its key only.
    Stored other;
    // The dialog's name under another prefix is not this computer's key, so nothing is found.
    other.settings.WriteString(QStringLiteral("WinPos"), QStringLiteral("ANDERERPCFRDlg_FileSelect"),
                               QStringLiteral("100^50^900^650^1^"));
    EXPECT_FALSE(LoadWindowPos(&other.window, true, &other.settings, OneScreen()));
}

TEST(WindowPos, WithoutPlacingWindowsSizeAndStateStillCome)
{
    Stored s;
    s.Put(QStringLiteral("100^50^900^650^3^"));
    s.window.move(7, 9);
    TScreenFacts wayland = OneScreen();
    // Without window placement the position stays where it was, while size and state are still
    // applied.
    wayland.CanPlaceWindows = false;
    ASSERT_TRUE(LoadWindowPos(&s.window, true, &s.settings, wayland));
    EXPECT_EQ(s.window.pos(), QPoint(7, 9));
    EXPECT_EQ(s.window.size(), QSize(800, 600));
    EXPECT_TRUE(s.window.windowState() & Qt::WindowMaximized);
}

TEST(WindowPos, SettingsFileOpenedWhenNoneIsGiven)
{
    TestDir dir;
    const QString oldName = SettingsFileName;
    // With null settings, Save and Load open the file named by this global. The old name is
    // restored at the end.
    SettingsFileName = dir.Path() + QStringLiteral("own.INI");
    QWidget window;
    window.setObjectName(QStringLiteral("FRDlg_FileSelect"));
    window.setGeometry(10, 20, 300, 200);
    SaveWindowPos(&window, nullptr);
    QWidget again;
    again.setObjectName(QStringLiteral("FRDlg_FileSelect"));
    EXPECT_TRUE(LoadWindowPos(&again, false, nullptr, OneScreen()));
    EXPECT_EQ(again.size(), QSize(300, 200));
    SettingsFileName = oldName;
}

TEST(WindowPos, SavingIntoAnUnwritableFileIsSwallowed)
{
    TestDir dir;
    // A folder where the settings file should be: every write is refused.
    const QString blocked = dir.AddDir(QStringLiteral("settings.INI"));
    TIniFile settings(blocked);
    QWidget window;
    window.setObjectName(QStringLiteral("FRDlg_FileSelect"));
    // The refused write is swallowed, and the load then finds no entry.
    SaveWindowPos(&window, &settings);
    EXPECT_FALSE(LoadWindowPos(&window, true, &settings, OneScreen()));
}

TEST(WindowPos, RoundsThroughMaximizedAndNormalComeBackWhereTheyWere)
{
    // The test platform gives windows a frame, as a window manager does: a frame's corner
    // and an inside's corner that differ, which each round must not mix up. The window is
    // placed as a dialog places itself: LoadWindowPos when it is made, SaveWindowPos when
    // it goes.
    TScreenFacts big = OneScreen();
    // A 4000-pixel screen and work area, so no correction ever moves or resizes the window.
    big.ScreenWidth = big.ScreenHeight = 4000;
    big.WorkArea = QRect(0, 0, 4000, 4000);
    const struct
    {
        const char* what;
        bool maximizeEachRound;  // else the window is closed as it was shown
        bool restoreAfterOpening;
    } cases[] = {
        {"maximized, closed, reopened, restored", true, true},
        {"maximized, closed, reopened maximized, closed", true, false},
        {"normal, closed, reopened", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Stored s;
        QPoint frame;
        const QSize size(500, 300);
        {
            QWidget first;
            first.setObjectName(QStringLiteral("FRDlg_FileSelect"));
            // Nothing is stored yet, so the first load answers false and the window keeps its own
            // placement.
            EXPECT_FALSE(LoadWindowPos(&first, true, &s.settings, big));
            first.move(120, 90);
            first.resize(size);
            first.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&first));
            frame = first.pos();
            // Without a frame, a mix-up of the frame's corner and the inside's corner would go
            // unseen.
            ASSERT_NE(first.geometry().topLeft(), frame) << "no frame to tell from the inside";
            if (c.maximizeEachRound) {
                first.showMaximized();
                // Waits until the maximized size has arrived, so the save sees the maximized
                // window.
                ASSERT_TRUE(QTest::qWaitFor([&] { return first.isMaximized() && first.size() != size; }));
            }
            SaveWindowPos(&first, &s.settings);
        }
        const QString value = s.Value();
        // Four load-and-save rounds must each write back the first value, so no offset builds up
        // from round to round.
        for (int round = 0; round < 4; ++round) {
            SCOPED_TRACE(round);
            QWidget again;
            again.setObjectName(QStringLiteral("FRDlg_FileSelect"));
            ASSERT_TRUE(LoadWindowPos(&again, true, &s.settings, big));
            again.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&again));
            EXPECT_EQ(again.isMaximized(), c.maximizeEachRound);
            if (c.restoreAfterOpening) {
                again.showNormal();
                // The new geometry arrives after the new state.
                (void)QTest::qWaitFor([&] { return again.pos() == frame && again.size() == size; });
                EXPECT_EQ(again.pos(), frame);
                EXPECT_EQ(again.size(), size);
                again.showMaximized();
                ASSERT_TRUE(QTest::qWaitFor([&] { return again.isMaximized() && again.size() != size; }));
            } else if (!c.maximizeEachRound) {
                EXPECT_EQ(again.pos(), frame);
                EXPECT_EQ(again.size(), size);
            }
            SaveWindowPos(&again, &s.settings);
            // Each round's save must match the value written by the first window.
            EXPECT_EQ(s.Value(), value);
        }
    }
}
