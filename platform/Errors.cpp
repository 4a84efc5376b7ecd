/*
 * Keeps one replaceable error display in a function-local static, a message box by default.
 * ShowErrorMessage calls whatever display is set, and ShowErrorMessageLater queues that call on
 * the event loop.
 */
#include "platform/Errors.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

EPlatformError::EPlatformError(const QString& message)
    : std::runtime_error(message.toUtf8().toStdString())
{
}

namespace {
void MessageBoxDisplay(const QString& message)
{
    // A message box needs a widget application; a core-only application, or none at all, gets the
    // message as a log warning instead.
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
    // An empty display brings back the message box, so ShowErrorMessage always has a function to
    // call.
    CurrentDisplay() = display ? std::move(display) : TErrorDisplay(MessageBoxDisplay);
    return previous;
}

void ShowErrorMessage(const QString& message)
{
    CurrentDisplay()(message);
}

void ShowErrorMessageLater(const QString& message)
{
    if (QCoreApplication* app = QCoreApplication::instance())
        QTimer::singleShot(0, app, [message] { ShowErrorMessage(message); });
    else
        ShowErrorMessage(message);
}

QString ExceptionText(const std::exception& e)
{
    if (const auto* platform = dynamic_cast<const EPlatformError*>(&e))
        return platform->Message();
    return QString::fromUtf8(e.what());
}
