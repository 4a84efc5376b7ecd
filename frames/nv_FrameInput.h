#pragma once
// TFrameInput: a small modal window that asks for one line of text: a prompt, an entry box,
// OK and Cancel, and an optional folder button that puts a chosen folder into the entry box.
// The caller sets the title, the prompt, the entry and bnDir's visibility, runs exec() and
// reads edInput on OK; the window checks nothing and stores nothing.

#include <QDialog>

#include "tools/nv_FrameTools.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

class TFrameInput : public QDialog
{
    Q_OBJECT
public:
    explicit TFrameInput(QWidget* parent = nullptr);

    // Owned by the window; the caller reads and sets them directly.
    QWidget* Panel1;
    QLabel* Image1;
    QLabel* lbPrompt;
    QLabel* Label2;
    QLineEdit* edInput;
    QPushButton* BitBtn1;   // OK, the default button
    QPushButton* BitBtn2;   // Abbrechen
    QToolButton* bnDir;     // hidden until the caller shows it

    // A prompt that speaks of a network ("Netz") browses from the network folders, any other
    // from the desktop; a chosen folder replaces the whole entry, a cancelled pick nothing.
    void bnDirClick();

protected:
    // The folder picker behind bnDir; empty when cancelled.
    virtual QString BrowseFolder(TSpecialFolder root, const QString& title);
    void showEvent(QShowEvent* event) override;
};
