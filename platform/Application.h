#pragma once
// The application object: an exception that leaves an event handler is shown in the error
// display and the program goes on; it never ends the program.

#include <QApplication>

class TApplication : public QApplication
{
    Q_OBJECT
public:
    TApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};
