#pragma once
// The "open with" dialog: the applications that declare the file's type, then all others,
// and a line for a command of the user's own.

#include <QDialog>
#include <vector>

#include "platform/ShellOpen.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

class TOpenWithDialog : public QDialog
{
    Q_OBJECT
public:
    // `fileName` is only shown; `apps` as ApplicationsForType gives them.
    TOpenWithDialog(QWidget* owner, const QString& fileName, const std::vector<TAppEntry>& apps);

    // Owned by the dialog.
    QLabel* lbFile;
    QListWidget* lbApps;     // one row per application, the id in Qt::UserRole
    QLineEdit* edCommand;    // a command of the user's own; when filled, it is what runs
    QPushButton* bnOpen;
    QPushButton* bnCancel;

    // Selects the application's row; false when it is not listed.
    bool SelectApp(const QString& appId);
    // What the user chose: the command when one was typed, else the selected application.
    QString ChosenCommand() const;
    QString ChosenAppId() const;

private:
    void UpdateOpenButton();
};

enum class TOpenWithResult
{
    Started,
    Cancelled,
    Failed,   // the chosen application or command could not be started
};

// Shows the dialog for the file `path` and starts what the user picks on it.
TOpenWithResult ShowOpenWithDialog(QWidget* owner, const QString& path,
                                   QString* error = nullptr);
