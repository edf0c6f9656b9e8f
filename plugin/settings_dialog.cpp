#include "plugin.h"
#include "resource.h"
#include "settings.h"

namespace {

// Shift_JIS (code page 932) bytes, spelt out so that no compiler re-encodes them.
// "「Velistoプラグイン」設定", the dialog's own caption
const char kSaveFailedCaption[] = "\x81uVelisto\x83v\x83\x89\x83O\x83\x43\x83\x93\x81v\x90\xDD\x92\xE8";
// "設定を保存できませんでした。"
const char kSaveFailedText[] =
    "\x90\xDD\x92\xE8\x82\xF0\x95\xDB\x91\xB6\x82\xC5\x82\xAB\x82\xDC\x82\xB9\x82\xF1\x82\xC5\x82\xB5\x82\xBD\x81\x42";
// "プラグインのフォルダのパスが長すぎるか、プラグインのファイル名を取得できないため、設定ファイルを置けません。"
const char kNoSettingsFileText[] =
    "\x83v\x83\x89\x83O\x83\x43\x83\x93\x82\xCC\x83t\x83H\x83\x8B\x83_\x82\xCC\x83p\x83X\x82\xAA\x92\xB7\x82"
    "\xB7\x82\xAC\x82\xE9\x82\xA9\x81\x41\x83v\x83\x89\x83O\x83\x43\x83\x93\x82\xCC\x83t\x83@\x83\x43\x83\x8B"
    "\x96\xBC\x82\xF0\x8E\xE6\x93\xBE\x82\xC5\x82\xAB\x82\xC8\x82\xA2\x82\xBD\x82\xDF\x81\x41\x90\xDD\x92\xE8"
    "\x83t\x83@\x83\x43\x83\x8B\x82\xF0\x92u\x82\xAF\x82\xDC\x82\xB9\x82\xF1\x81\x42";
// "変更した設定は Becky! を終了するまで有効です。"
const char kKeptUntilExitText[] =
    "\x95\xCF\x8DX\x82\xB5\x82\xBD\x90\xDD\x92\xE8\x82\xCD Becky! \x82\xF0\x8FI\x97\xB9\x82\xB7\x82\xE9\x82\xDC"
    "\x82\xC5\x97L\x8C\xF8\x82\xC5\x82\xB7\x81\x42";

// The new settings are in use, but the file could not take them: the user
// must know they are gone at the next start.
void TellSettingsNotSaved(HWND dialog)
{
    // The path alone may take 259 bytes.
    char message[2 * MAX_PATH];
    if (settingsPath[0] != 0) {
        lstrcpyA(message, kSaveFailedText);
        lstrcatA(message, "\r\n");
        lstrcatA(message, settingsPath);
    } else {
        lstrcpyA(message, kNoSettingsFileText);
    }
    lstrcatA(message, "\r\n\r\n");
    lstrcatA(message, kKeptUntilExitText);
    MessageBoxA(dialog, message, kSaveFailedCaption, MB_OK | MB_ICONWARNING);
}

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
    // The address is written even when cleared, so the file agrees with what is in use:
    // this, the store's one caller, always asks for it.
    if (!SaveSettings(true))
        TellSettingsNotSaved(dialog);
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
