#pragma once
// Answers the modal dialogs that a call under test opens, while the call runs its own modal
// loops: each message box gets the button whose text is next in the script (the escape
// button, else the default one, once the script is used up); a progress dialog is handed to
// a callback once when it shows. Lives as long as the test needs it.

#include <QAbstractButton>
#include <QApplication>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QProgressDialog>
#include <QStringList>
#include <QTimer>

#include <functional>

class TDialogScript
{
public:
    explicit TDialogScript(QStringList answers = {}) : FAnswers(std::move(answers))
    {
        QObject::connect(&FTimer, &QTimer::timeout, [this] { Poll(); });
        FTimer.start(10);
    }

    QStringList Texts;       // every message box's text, in order
    QStringList Buttons;     // every message box's buttons, joined by "|"
    std::function<void(QProgressDialog*)> OnProgress;
    std::function<void(QMessageBox*)> OnMessage;   // before the box is answered
    int ProgressDialogs = 0;

private:
    void Poll()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* progress = qobject_cast<QProgressDialog*>(modal)) {
            if (!FSeen.contains(progress) && progress->isVisible()) {
                FSeen << progress;
                ++ProgressDialogs;
                if (OnProgress)
                    OnProgress(progress);
            }
            return;
        }
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box || !box->isVisible())
            return;
        Texts << box->text();
        QStringList names;
        for (QAbstractButton* button : box->buttons())
            names << button->text();
        Buttons << names.join(u'|');
        if (OnMessage)
            OnMessage(box);
        QAbstractButton* press = nullptr;
        if (!FAnswers.isEmpty()) {
            const QString answer = FAnswers.takeFirst();
            for (QAbstractButton* button : box->buttons())
                if (button->text() == answer)
                    press = button;
        } else {
            press = box->escapeButton();
            if (!press)
                press = box->defaultButton();
        }
        if (press)
            press->click();
        else
            box->done(0);
    }

    QStringList FAnswers;
    QTimer FTimer;
    QList<QPointer<QProgressDialog>> FSeen;
};
