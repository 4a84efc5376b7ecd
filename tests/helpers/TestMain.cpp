// Every test program runs inside a QApplication on the offscreen platform, with the error
// display recording instead of showing message boxes.
#include <QApplication>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include "platform/Errors.h"
#include "tests/helpers/TestDir.h"

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen"
                                                                   : qgetenv("QT_QPA_PLATFORM"));
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    SetErrorDisplay([](const QString& message) { RecordedErrors().append(message); });
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
