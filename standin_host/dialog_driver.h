// Acts in a modal dialog the way a user would: a thread timer, which the
// dialog's own modal loop dispatches, finds the dialog and runs an action in it.
#ifndef STANDIN_HOST_DIALOG_DRIVER_H
#define STANDIN_HOST_DIALOG_DRIVER_H

#include <windows.h>

#include <functional>

// What the user does while the dialog is open; it must end the dialog.
typedef std::function<void(HWND dialog)> DialogAction;

// Runs action once, in the first visible dialog of this thread, after delayMs.
void ArmDialogAction(const DialogAction& action, UINT delayMs = 20);

// Stops waiting for a dialog; true when the action ran.
bool DisarmDialogAction(void);

#endif
