/*
 * Runs one action in a modal dialog from a thread timer, while the caller is blocked inside that
 * dialog. ArmDialogAction resets the shared state and starts the timer; DriveDialog then waits for
 * a visible dialog, runs the action and restarts the timer as a grace period. DisarmDialogAction
 * stops it and returns the outcome. The state is global, so only one action can be armed at a
 * time.
 */
#include "dialog_driver.h"

namespace {

const DWORD kGraceMs = 3000;

DialogAction pendingAction;
DialogOutcome outcome;
HWND actedOn = nullptr;
UINT_PTR driveTimer = 0;
DWORD armedAt = 0;

struct DialogSearch {
    bool visibleOnly;
    HWND found;
};

BOOL CALLBACK FindDialog(HWND window, LPARAM search)
{
    DialogSearch* wanted = reinterpret_cast<DialogSearch*>(search);
    char className[16];
    GetClassNameA(window, className, sizeof className);
    // #32770 is the window class of system dialogs. A longer class name is cut to fit the buffer
    // and cannot match.
    if (lstrcmpA(className, "#32770") == 0 && (IsWindowVisible(window) || !wanted->visibleOnly)) {
        wanted->found = window;
        return FALSE;
    }
    return TRUE;
}

HWND ThreadDialog(bool visibleOnly)
{
    DialogSearch search = {visibleOnly, nullptr};
    EnumThreadWindows(GetCurrentThreadId(), FindDialog, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

void EndFromOutside(HWND dialog)
{
    KillTimer(nullptr, driveTimer);
    driveTimer = 0;
    pendingAction = nullptr;
    outcome.leftOpen = true;
    EndDialog(dialog, IDABORT);
}

void CALLBACK DriveDialog(HWND, UINT, UINT_PTR, DWORD)
{
    if (outcome.actionRan) {
        // The grace time is over.
        HWND dialog = ThreadDialog(false);
        // Only the dialog the action ran in is ended; another one opened since then is left alone.
        if (dialog && dialog == actedOn) {
            EndFromOutside(dialog);
        } else {
            KillTimer(nullptr, driveTimer);
            driveTimer = 0;
        }
        return;
    }
    HWND dialog = ThreadDialog(true);
    // Unsigned subtraction gives the right elapsed time even when the tick count wraps to zero.
    if (!dialog && GetTickCount() - armedAt > kGraceMs) {
        // A dialog that never shows itself cannot be acted on.
        if (HWND hidden = ThreadDialog(false))
            EndFromOutside(hidden);
        return;
    }
    if (!dialog || !pendingAction)
        return;
    // Set before the action is called: if the action runs a message loop of its own, a tick there
    // takes the grace branch instead of starting over.
    outcome.actionRan = true;
    actedOn = dialog;
    driveTimer = SetTimer(nullptr, driveTimer, kGraceMs, DriveDialog);
    DialogAction action = pendingAction;
    pendingAction = nullptr;
    action(dialog);
}

} // namespace

void ArmDialogAction(const DialogAction& action, UINT delayMs)
{
    pendingAction = action;
    outcome = DialogOutcome{false, false};
    actedOn = nullptr;
    armedAt = GetTickCount();
    driveTimer = SetTimer(nullptr, 0, delayMs, DriveDialog);
}

DialogOutcome DisarmDialogAction(void)
{
    if (driveTimer)
        KillTimer(nullptr, driveTimer);
    driveTimer = 0;
    pendingAction = nullptr;
    return outcome;
}
