// Acts in a modal dialog the way a user would. A timer of a message-only
// window, which the dialog's own modal loop dispatches to that window's
// procedure, finds the dialog and runs an action in it. (Not a TIMERPROC: the
// system calls those inside a handler that swallows exceptions, so a crash in
// the plug-in would look like a dialog that never ended.)
#ifndef STANDIN_HOST_DIALOG_DRIVER_H
#define STANDIN_HOST_DIALOG_DRIVER_H

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

// What the user does while the dialog is open; it must end the dialog.
typedef std::function<void(HWND dialog)> DialogAction;

// A message box that opened after the action, as the user saw it; the driver
// answered it with its OK button (or its first button).
struct SeenMessageBox {
    HWND owner = nullptr;
    std::string caption; // bytes as the system gives them (ANSI code page)
    std::string text;
    std::string icon;            // "warning", "error", "information", "question" or ""
    std::vector<int> buttonIds;  // the visible buttons, in window order
};

// Runs action once, in the first visible dialog of this thread, after delayMs.
// A dialog still open 150 ticks after the action, or one that stays hidden
// for 12 ticks (backing off to 375 ms) after the driver first finds it, is
// ended from outside (with IDABORT), so that a dialog that ignores the user
// cannot hang its caller; nor can one whose procedure answers WM_PAINT without
// painting. A tick comes only when the thread's queue is empty, so a slow
// thread is not taken for one that ignores the user; idle, each is about 3 s.
void ArmDialogAction(const DialogAction& action, UINT delayMs = 20);

struct DialogOutcome {
    bool actionRan = false;
    bool leftOpen = false; // the dialog did not end by the action and was ended from outside
    // A window of the thread was handed WM_PAINT again and again without
    // painting: its update region never emptied, so the modal loop would never
    // have come to the driver's timer. The driver validated it to go on.
    bool neverPainted = false;
    std::vector<SeenMessageBox> messageBoxes;
};

// Stops waiting for a dialog and tells what happened.
DialogOutcome DisarmDialogAction(void);

#endif
