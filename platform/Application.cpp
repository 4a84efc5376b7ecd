#include "platform/Application.h"

#include "platform/Errors.h"

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        ShowErrorMessage(ExceptionText(e));
    } catch (...) {
        ShowErrorMessage(QStringLiteral("Unbekannter Fehler"));
    }
    return false;
}
