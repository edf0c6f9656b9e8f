// Acts in a modal dialog the way a user would: a thread timer, which the
// dialog's own modal loop dispatches, finds the dialog and runs an action in it.
#ifndef STANDIN_HOST_DIALOG_DRIVER_H
#define STANDIN_HOST_DIALOG_DRIVER_H

#include <windows.h>

#include <functional>

// What the user does while the dialog is open; it must end the dialog.
typedef std::function<void(HWND dialog)> DialogAction;

// Runs action once, in the first visible dialog of this thread, after delayMs.
// A dialog still open 3 seconds after the action, or one that stays hidden
// for 3 seconds, is ended from outside (with IDABORT), so that a dialog that
// ignores the user cannot hang its caller.
void ArmDialogAction(const DialogAction& action, UINT delayMs = 20);

struct DialogOutcome {
    bool actionRan;
    bool leftOpen; // the dialog did not end by the action and was ended from outside
};

// Stops waiting for a dialog and tells what happened.
DialogOutcome DisarmDialogAction(void);

#endif
