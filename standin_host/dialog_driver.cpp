#include "dialog_driver.h"

namespace {

const UINT kGraceMs = 3000;

DialogAction pendingAction;
DialogOutcome outcome;
HWND actedOn = nullptr;
UINT_PTR driveTimer = 0;

BOOL CALLBACK FindDialog(HWND window, LPARAM found)
{
    char className[16];
    GetClassNameA(window, className, sizeof className);
    if (lstrcmpA(className, "#32770") == 0 && IsWindowVisible(window)) {
        *reinterpret_cast<HWND*>(found) = window;
        return FALSE;
    }
    return TRUE;
}

void CALLBACK DriveDialog(HWND, UINT, UINT_PTR timer, DWORD)
{
    HWND dialog = nullptr;
    EnumThreadWindows(GetCurrentThreadId(), FindDialog, reinterpret_cast<LPARAM>(&dialog));
    if (outcome.actionRan) {
        // The grace time is over.
        KillTimer(nullptr, timer);
        driveTimer = 0;
        if (dialog && dialog == actedOn) {
            outcome.leftOpen = true;
            EndDialog(dialog, IDABORT);
        }
        return;
    }
    if (!dialog || !pendingAction)
        return;
    outcome.actionRan = true;
    actedOn = dialog;
    driveTimer = SetTimer(nullptr, timer, kGraceMs, DriveDialog);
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
