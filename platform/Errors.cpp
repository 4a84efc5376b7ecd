#include "platform/Errors.h"

#include <QApplication>
#include <QMessageBox>

EPlatformError::EPlatformError(const QString& message)
    : std::runtime_error(message.toUtf8().toStdString())
{
}

namespace {
void MessageBoxDisplay(const QString& message)
{
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        QMessageBox::critical(QApplication::activeWindow(), QCoreApplication::applicationName(),
                              message);
    else
        qWarning("%s", qPrintable(message));
}

TErrorDisplay& CurrentDisplay()
{
    static TErrorDisplay display = MessageBoxDisplay;
    return display;
}
} // namespace

TErrorDisplay SetErrorDisplay(TErrorDisplay display)
{
    TErrorDisplay previous = std::move(CurrentDisplay());
    CurrentDisplay() = display ? std::move(display) : TErrorDisplay(MessageBoxDisplay);
    return previous;
}

void ShowErrorMessage(const QString& message)
{
    CurrentDisplay()(message);
}
