#include "platform/Screens.h"

#include <QGuiApplication>
#include <QScreen>

TScreenFacts CurrentScreenFacts()
{
    TScreenFacts facts;
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return facts;
    if (const QScreen* primary = QGuiApplication::primaryScreen()) {
        facts.ScreenWidth = primary->geometry().width();
        facts.ScreenHeight = primary->geometry().height();
        facts.WorkArea = primary->availableGeometry();
    }
    facts.Monitors = qMax(1, int(QGuiApplication::screens().size()));
    // Under Wayland a window's position is the compositor's business: setting it does
    // nothing, and reading it back always gives 0,0.
    facts.CanPlaceWindows = !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
    return facts;
}
