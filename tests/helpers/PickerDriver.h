#pragma once
// Drives the folder picker a test opens: the picker runs its own modal loop, so the test
// hands over what to do before the call that opens it.

#include <functional>

class QFileDialog;

// Runs `act` on the folder picker once it is up, then presses OK (or cancels). A picker
// that refuses the OK is cancelled right after, so no test hangs on it.
void WhenPickerShows(std::function<void(QFileDialog*)> act, bool accept = true);
