#include "dialog_driver.h"

namespace {

DialogAction pendingAction;
bool actionRan = false;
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
    if (!dialog || !pendingAction)
        return;
    KillTimer(nullptr, timer);
    actionRan = true;
    DialogAction action = pendingAction;
    pendingAction = nullptr;
    action(dialog);
}

} // namespace

void ArmDialogAction(const DialogAction& action, UINT delayMs)
{
    pendingAction = action;
    actionRan = false;
    driveTimer = SetTimer(nullptr, 0, delayMs, DriveDialog);
}

bool DisarmDialogAction(void)
{
    KillTimer(nullptr, driveTimer);
    pendingAction = nullptr;
    return actionRan;
}
