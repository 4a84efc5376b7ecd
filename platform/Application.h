#pragma once
// The application object: an exception that leaves an event handler is shown in the error
// display and the program goes on; it never ends the program. It also makes Qt's own texts
// German, as the rest of the interface is.

#include <QApplication>

class TApplication : public QApplication
{
    Q_OBJECT
public:
    TApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// Loads Qt's German translations into the running application, whatever the user's locale,
// so that Qt's own texts (the standard dialogs such as the folder picker, the edit menu of
// every text box, key names) read as the panels do. TApplication calls it; a host with an
// application object of its own calls it once after creating that. Calling it again does
// nothing. False when there is no application object yet or Qt's German catalog is not
// installed (Debian: qt6-translations-l10n); Qt's texts then stay English.
bool LoadGermanQtTranslations();
