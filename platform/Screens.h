#pragma once
// What the desktop offers a window: the primary screen, its work area and the number of
// monitors, and whether a program may place its own windows at all.

#include <QRect>

struct TScreenFacts
{
    int ScreenWidth = 0;       // the primary screen, in pixels
    int ScreenHeight = 0;
    QRect WorkArea;            // the primary screen without its panels and task bars
    int Monitors = 1;
    // False where the compositor alone decides where a window goes (Wayland): a program
    // can still choose its windows' size and state there, not their position.
    bool CanPlaceWindows = true;
};

// The facts of the running desktop; QGuiApplication must exist. Without a screen the sizes
// are 0 and there is one monitor.
TScreenFacts CurrentScreenFacts();
