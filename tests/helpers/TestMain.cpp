// Every test program runs inside a QApplication on the offscreen platform, with the error
// display recording instead of showing message boxes.
#include <QApplication>
#include <QSettings>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include "platform/Errors.h"
#include "tests/helpers/TestDir.h"

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen"
                                                                   : qgetenv("QT_QPA_PLATFORM"));
    QStandardPaths::setTestModeEnabled(true);
    // Qt's own settings (the file dialog's history, say) go to a place chosen once, by the
    // first settings object, and are written as late as the program's end. Tests that move
    // HOME into a temporary folder would have that place chosen inside it and the file
    // written there after the folder was removed: the place is fixed now, before any test.
    const QString qtConfig = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, qtConfig);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, qtConfig);
    QApplication app(argc, argv);
    SetErrorDisplay([](const QString& message) { RecordedErrors().append(message); });
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
