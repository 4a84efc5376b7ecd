#pragma once
// The few errors that are meant to reach the user's error display, and that display.

#include <QString>
#include <functional>
#include <stdexcept>

class EPlatformError : public std::runtime_error
{
public:
    explicit EPlatformError(const QString& message);
    QString Message() const { return QString::fromUtf8(what()); }
};

// A text that should have been a number (a damaged index line).
class EConvertError : public EPlatformError { using EPlatformError::EPlatformError; };
// A read past the end of a file or a block that cannot be read (a damaged data file).
class EReadError : public EPlatformError { using EPlatformError::EPlatformError; };
// A settings write the system refused.
class EIniFileError : public EPlatformError { using EPlatformError::EPlatformError; };

// Shows an error message to the user. Replaceable so tests record instead of blocking;
// returns the previous display.
using TErrorDisplay = std::function<void(const QString& message)>;
TErrorDisplay SetErrorDisplay(TErrorDisplay display);
void ShowErrorMessage(const QString& message);
// Shows the message once the current handler has returned. For errors met inside a property
// setter or a paint: a message box runs its own event loop, in which the caller could be
// destroyed while its method is still on the stack.
void ShowErrorMessageLater(const QString& message);
// The text of an exception for the error display.
QString ExceptionText(const std::exception& e);
