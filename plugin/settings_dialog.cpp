#include "plugin.h"
#include "resource.h"
#include "settings.h"

namespace {

void ShowSettings(HWND dialog)
{
    SetDlgItemTextA(dialog, IDC_FORWARD_ADDRESS, forwardSettings.forwardAddress);
    CheckDlgButton(dialog, IDC_AUTO_SET_ADDRESS, forwardSettings.autoSetAddress ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(dialog, IDC_AUTO_SAVE, forwardSettings.autoSaveToOutbox ? BST_CHECKED : BST_UNCHECKED);
    char number[16];
    wsprintfA(number, "%d", static_cast<int>(forwardSettings.saveCommandId));
    SetDlgItemTextA(dialog, IDC_SAVE_COMMAND, number);
}

// The save command number is shown only; it is changed in the settings file.
void TakeSettings(HWND dialog)
{
    GetDlgItemTextA(dialog, IDC_FORWARD_ADDRESS, forwardSettings.forwardAddress,
                    sizeof forwardSettings.forwardAddress);
    forwardSettings.autoSetAddress = IsDlgButtonChecked(dialog, IDC_AUTO_SET_ADDRESS) == BST_CHECKED ? 1 : 0;
    forwardSettings.autoSaveToOutbox = IsDlgButtonChecked(dialog, IDC_AUTO_SAVE) == BST_CHECKED ? 1 : 0;
    // The address is written even when cleared, so the file agrees with what is in use.
    SaveSettings(true);
}

// The signature is the system's dialog procedure: its WPARAM and LPARAM cannot differ in type.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters)
INT_PTR CALLBACK SettingsDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    if (message == WM_INITDIALOG) {
        ShowSettings(dialog);
        return TRUE;
    }
    if (message != WM_COMMAND)
        return FALSE;
    switch (LOWORD(wParam)) {
    case IDOK:
        TakeSettings(dialog);
        EndDialog(dialog, IDOK);
        return TRUE;
    case IDCANCEL: // also Esc and the caption's close box
        EndDialog(dialog, IDCANCEL);
        return TRUE;
    default:
        return FALSE;
    }
}

} // namespace

void RunSettingsDialog(HWND owner)
{
    DialogBoxParamA(moduleInstance, MAKEINTRESOURCEA(IDD_SETTINGS), owner, SettingsDialogProc, 0);
}
