// Window placement: a window's normal rectangle and show state across runs.

#include "tools/nv_FrameTools.h"

#include "platform/IniFile.h"

#include <QEvent>
#include <QWidget>

#include <exception>

namespace {

const QLatin1String WinPosSection("WinPos");
constexpr QChar Separator(u'^');
// Tolerances of the single-screen corrections.
constexpr int EdgeTolerance = 8;
constexpr int TopTolerance = 15;
// No desktop, however many monitors it joins, reaches this far; a coordinate beyond it is
// a damaged value, and a window placed there could never be found again.
constexpr qint64 MaxCoordinate = 1 << 20;

enum TShowCommand { swNormal = 1, swMinimized = 2, swMaximized = 3 };

int ShowCommandOf(const QWidget* window)
{
    if (window->isMinimized())
        return swMinimized;
    if (window->isMaximized() || window->isFullScreen())
        return swMaximized;
    return swNormal;
}

bool ShownNormally(const QWidget* window)
{
    return !(window->windowState()
             & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen));
}

// Where a window last stood while it was shown normally: its frame's corner and its inside's
// size, the two a placement is stored and put back by. Qt's own normal rectangle of a
// maximized window cannot stand in for it: it holds the inside's corner when the window
// manager maximized the window, but the frame's corner asked for when the window was
// maximized before it was first shown; each round through a stored maximized placement
// would move the window by its frame's width and title bar.
class TNormalPlacement : public QObject
{
public:
    explicit TNormalPlacement(QWidget* window) : QObject(window), FWindow(window)
    {
        window->installEventFilter(this);
    }
    static TNormalPlacement* Of(const QWidget* window)
    {
        // No meta-object of its own: findChild would take any child for one.
        for (QObject* child : window->children())
            if (auto* placement = dynamic_cast<TNormalPlacement*>(child))
                return placement;
        return nullptr;
    }
    QRect Bounds;  // not valid while nothing is known

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The window manager reports a new state before the geometry that goes with it. A
        // window's first place may come while it is still being shown.
        const QEvent::Type type = event->type();
        if (watched == FWindow
            && (type == QEvent::Move || type == QEvent::Resize || type == QEvent::Show)
            && ShownNormally(FWindow))
            Bounds = QRect(FWindow->pos(), FWindow->size());
        return false;
    }

private:
    QWidget* FWindow;
};

bool ReadField(const QString& value, int n, qint64& number)
{
    bool ok = false;
    number = GetToken(Separator, value, n).trimmed().toLongLong(&ok, 10);
    return ok && number >= -MaxCoordinate && number <= MaxCoordinate;
}

} // namespace

bool ComputeWindowPos(const QString& value, const TScreenFacts& screens,
                      TWindowPlacement& placement)
{
    if (CountTokens(Separator, value) < 5)
        return false;
    qint64 left, top, right, bottom, show;
    if (!ReadField(value, 1, left) || !ReadField(value, 2, top) || !ReadField(value, 3, right)
        || !ReadField(value, 4, bottom) || !ReadField(value, 5, show))
        return false;

    const bool single = screens.Monitors == 1;
    if (single) {
        if (right > screens.ScreenWidth + EdgeTolerance) {
            right = screens.ScreenWidth;
            left = 0;
        }
        if (bottom > screens.ScreenHeight + EdgeTolerance) {
            bottom = screens.ScreenHeight;
            top = 0;
        }
    }
    const qint64 width = right - left;
    const qint64 height = bottom - top;
    // A rectangle turned inside out or without area is no window anyone saved.
    if (width <= 0 || height <= 0)
        return false;
    if (single) {
        if (top + TopTolerance < screens.WorkArea.top())
            top = screens.WorkArea.top() + 1;
        if (left > screens.ScreenWidth)
            left = screens.WorkArea.left();
    }
    placement.Bounds = QRect(int(left), int(top), int(width), int(height));
    placement.ShowState = int(show);
    return true;
}

void SaveWindowPos(QWidget* window, TIniFile* settings)
{
    if (!window)
        return;
    try {
        const int show = ShowCommandOf(window);
        // The frame's corner with the inside's size puts the window back where it was, since
        // it is placed by its frame and sized by its inside.
        QRect normal(window->pos(), window->size());
        if (show != swNormal) {
            if (const TNormalPlacement* followed = TNormalPlacement::Of(window);
                followed && followed->Bounds.isValid())
                normal = followed->Bounds;
            else if (window->normalGeometry().isValid())
                normal = window->normalGeometry();  // a window never placed by LoadWindowPos
        }
        std::unique_ptr<TIniFile> own;
        settings = SettingsOrOwn(settings, own);
        QString value;
        for (int field : {normal.x(), normal.y(), normal.x() + normal.width(),
                          normal.y() + normal.height(), show})
            value += QString::number(field) + Separator;
        settings->WriteString(WinPosSection, GetFrameKey(window), value);
    } catch (const std::exception&) {
        // A settings file that refuses the write costs the placement, nothing more.
    }
}

bool LoadWindowPos(QWidget* window, bool state, TIniFile* settings)
{
    return LoadWindowPos(window, state, settings, CurrentScreenFacts());
}

bool LoadWindowPos(QWidget* window, bool state, TIniFile* settings, const TScreenFacts& screens)
{
    if (!window)
        return false;
    // From here on the window's normal placement is followed, for SaveWindowPos.
    TNormalPlacement* followed = TNormalPlacement::Of(window);
    if (!followed)
        followed = new TNormalPlacement(window);
    QString value;
    {
        std::unique_ptr<TIniFile> own;
        settings = SettingsOrOwn(settings, own);
        value = settings->ReadString(WinPosSection, GetFrameKey(window), QString());
    }
    TWindowPlacement placement;
    if (!ComputeWindowPos(value, screens, placement))
        return false;

    // Qt takes a window's new size as the end of its maximized state; a state we do not
    // set is put back as it was.
    const Qt::WindowStates before = window->windowState();
    // Where the compositor places every window (Wayland), a move is lost: the size and the
    // state are still ours to restore.
    if (screens.CanPlaceWindows)
        window->move(placement.Bounds.topLeft());
    window->resize(placement.Bounds.size());
    // A window that opens maximized and closes so keeps the normal placement it came with.
    followed->Bounds = QRect(window->pos(), window->size());
    if (!state || placement.ShowState < swNormal || placement.ShowState > swMaximized) {
        window->setWindowState(before);
    } else {
        const Qt::WindowStates plain = window->windowState()
            & ~(Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen);
        switch (placement.ShowState) {
        case swNormal:
            window->setWindowState(plain);
            break;
        case swMinimized:
            window->setWindowState(plain | Qt::WindowMinimized);
            break;
        case swMaximized:
            window->setWindowState(plain | Qt::WindowMaximized);
            break;
        }
    }
    return true;
}
