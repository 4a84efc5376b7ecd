/*
 * Polls the active modal widget from timer callbacks until a file dialog is up, runs the test's
 * action on it, then accepts or rejects it; the poll holds itself through a shared pointer to
 * reschedule.
 */
#include "tests/helpers/PickerDriver.h"

#include <QApplication>
#include <QFileDialog>
#include <QTimer>

#include <memory>

void WhenPickerShows(std::function<void(QFileDialog*)> act, bool accept)
{
    auto poll = std::make_shared<std::function<void(int)>>();
    *poll = [=](int triesLeft) {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) {
            if (triesLeft > 0)
                QTimer::singleShot(20, [=] { (*poll)(triesLeft - 1); });
            return;
        }
        act(dialog);
        QDialog* asDialog = dialog; // accept() is public on QDialog only
        accept ? asDialog->accept() : asDialog->reject();
        // Closes a picker that ignored accept; a closed dialog's repeat reject does nothing.
        QTimer::singleShot(0, asDialog, [asDialog] { asDialog->reject(); });
        *poll = nullptr; // break the cycle
    };
    // 250 retries at 20 ms stop waiting after about five seconds.
    QTimer::singleShot(0, [=] { (*poll)(250); });
}
