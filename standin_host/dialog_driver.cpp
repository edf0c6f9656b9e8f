#include "dialog_driver.h"

namespace {

// A dialog is ended from outside after so many ticks, not so many seconds:
// a tick comes only when the thread's queue is empty, so a thread that is
// merely slow (a busy machine) gets as many chances as an idle one. On an idle
// machine that is about 3 seconds either way.
const int kTicksAfterAction = 150;
const int kTicksHidden = 12;
const UINT kTickMs = 20;
const UINT kLongestTickMs = 375;
const UINT_PTR kDriveTimer = 1;
// WM_PAINT this many times in a row, with no other message between: windows
// that paint get it once for each time they are made invalid.
const int kPaintsWithoutPainting = 100;

DialogAction pendingAction;
DialogOutcome outcome;
HWND actedOn = nullptr;
HWND driver = nullptr;
bool armed = false;
int hiddenTicks = 0;     // ticks that found the dialog not yet shown
int ticksSinceAction = 0;
UINT tickMs = kTickMs;   // the wait for the next tick
std::vector<HWND> answered; // message boxes already seen
HHOOK paintWatch = nullptr;
int paintsInARow = 0;

struct DialogSearch {
    bool visibleOnly;
    HWND skip;
    HWND found;
};

bool IsDialogWindow(HWND window)
{
    char className[16];
    GetClassNameA(window, className, sizeof className);
    return lstrcmpA(className, "#32770") == 0;
}

bool WasAnswered(HWND window)
{
    for (HWND box : answered)
        if (box == window)
            return true;
    return false;
}

BOOL CALLBACK FindDialog(HWND window, LPARAM search)
{
    DialogSearch* wanted = reinterpret_cast<DialogSearch*>(search);
    if (window != wanted->skip && !WasAnswered(window) && IsDialogWindow(window) &&
        (IsWindowVisible(window) || !wanted->visibleOnly)) {
        wanted->found = window;
        return FALSE;
    }
    return TRUE;
}

HWND ThreadDialog(bool visibleOnly, HWND skip = nullptr)
{
    DialogSearch search = {visibleOnly, skip, nullptr};
    EnumThreadWindows(GetCurrentThreadId(), FindDialog, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::string WindowText(HWND window)
{
    char text[1024] = "";
    GetWindowTextA(window, text, sizeof text);
    return text;
}

std::string IconName(HICON icon)
{
    if (!icon)
        return "";
    if (icon == LoadIcon(nullptr, IDI_WARNING))
        return "warning";
    if (icon == LoadIcon(nullptr, IDI_ERROR))
        return "error";
    if (icon == LoadIcon(nullptr, IDI_INFORMATION))
        return "information";
    if (icon == LoadIcon(nullptr, IDI_QUESTION))
        return "question";
    return "other";
}

BOOL CALLBACK ReadBoxControl(HWND control, LPARAM seen)
{
    SeenMessageBox* box = reinterpret_cast<SeenMessageBox*>(seen);
    if (!IsWindowVisible(control))
        return TRUE;
    char className[16];
    GetClassNameA(control, className, sizeof className);
    LONG style = GetWindowLongA(control, GWL_STYLE);
    if (lstrcmpiA(className, "Button") == 0) {
        box->buttonIds.push_back(GetDlgCtrlID(control));
    } else if (lstrcmpiA(className, "Static") == 0) {
        if ((style & SS_TYPEMASK) == SS_ICON)
            box->icon = IconName(reinterpret_cast<HICON>(SendMessageA(control, STM_GETICON, 0, 0)));
        else if (box->text.empty())
            box->text = WindowText(control);
    }
    return TRUE;
}

// Reads a message box the way its user sees it, then presses OK (or its first button).
void AnswerMessageBox(HWND box)
{
    answered.push_back(box);
    SeenMessageBox seen;
    seen.owner = GetWindow(box, GW_OWNER);
    seen.caption = WindowText(box);
    EnumChildWindows(box, ReadBoxControl, reinterpret_cast<LPARAM>(&seen));
    outcome.messageBoxes.push_back(seen);
    int button = seen.buttonIds.empty() ? IDOK : seen.buttonIds.front();
    for (int id : seen.buttonIds)
        if (id == IDOK)
            button = IDOK;
    PostMessageA(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(box, button)));
}

// Sees every message the thread's loops take. WM_PAINT comes only when no
// other message is waiting, and again at once while the window stays invalid:
// a procedure that answers it without painting keeps the loop from ever
// reaching WM_TIMER, so the driver would never run and the caller would hang.
LRESULT CALLBACK WatchPaints(int code, WPARAM removed, LPARAM message)
{
    const MSG* taken = reinterpret_cast<const MSG*>(message);
    if (code == HC_ACTION) {
        if (taken->message != WM_PAINT || !taken->hwnd) {
            paintsInARow = 0;
        } else if (++paintsInARow >= kPaintsWithoutPainting) {
            // The window and everything in it valid: the loop can come to the timer.
            outcome.neverPainted = true;
            RedrawWindow(GetAncestor(taken->hwnd, GA_ROOT), nullptr, nullptr, RDW_VALIDATE | RDW_ALLCHILDREN);
            paintsInARow = 0;
        }
    }
    return CallNextHookEx(paintWatch, code, removed, message);
}

void Stop(void)
{
    if (driver)
        KillTimer(driver, kDriveTimer);
    if (paintWatch)
        UnhookWindowsHookEx(paintWatch);
    paintWatch = nullptr;
    armed = false;
    pendingAction = nullptr;
}

void EndFromOutside(HWND dialog)
{
    Stop();
    outcome.leftOpen = true;
    EndDialog(dialog, IDABORT);
}

// A dialog the dialog manager has not shown yet: it shows one when its queue
// is first empty, and on a busy machine a tick every kTickMs would always be
// due, so the ticks come ever later until it has.
bool WaitLongerForHidden(HWND skip)
{
    HWND hidden = ThreadDialog(false, skip);
    bool waiting = hidden && !IsWindowVisible(hidden);
    tickMs = !waiting ? kTickMs : tickMs < kLongestTickMs / 2 ? 2 * tickMs : kLongestTickMs;
    return waiting;
}

void OnTick(void)
{
    if (!armed)
        return;
    if (outcome.actionRan) {
        // Anything the action opened is answered; the dialog itself must be gone soon.
        if (HWND box = ThreadDialog(true, actedOn))
            AnswerMessageBox(box);
        WaitLongerForHidden(actedOn);
        if (!IsWindow(actedOn))
            Stop();
        else if (++ticksSinceAction > kTicksAfterAction)
            EndFromOutside(actedOn);
        else
            SetTimer(driver, kDriveTimer, tickMs, nullptr);
        return;
    }
    HWND dialog = ThreadDialog(true);
    if (!dialog) {
        // A dialog that never shows itself cannot be acted on.
        if (!WaitLongerForHidden(nullptr))
            SetTimer(driver, kDriveTimer, tickMs, nullptr);
        else if (++hiddenTicks > kTicksHidden)
            EndFromOutside(ThreadDialog(false));
        else
            SetTimer(driver, kDriveTimer, tickMs, nullptr);
        return;
    }
    outcome.actionRan = true;
    actedOn = dialog;
    tickMs = kTickMs;
    SetTimer(driver, kDriveTimer, tickMs, nullptr);
    DialogAction action = pendingAction;
    pendingAction = nullptr;
    if (action)
        action(dialog);
}

LRESULT CALLBACK DriverProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_TIMER && wParam == kDriveTimer) {
        OnTick();
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

HWND DriverWindow(void)
{
    if (!driver) {
        WNDCLASSA windowClass = {};
        windowClass.lpfnWndProc = DriverProc;
        windowClass.hInstance = GetModuleHandleA(nullptr);
        windowClass.lpszClassName = "VelistoDialogDriver";
        RegisterClassA(&windowClass);
        driver = CreateWindowExA(0, windowClass.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 windowClass.hInstance, nullptr);
    }
    return driver;
}

} // namespace

void ArmDialogAction(const DialogAction& action, UINT delayMs)
{
    pendingAction = action;
    outcome = DialogOutcome();
    answered.clear();
    actedOn = nullptr;
    armed = true;
    hiddenTicks = 0;
    ticksSinceAction = 0;
    tickMs = kTickMs;
    paintsInARow = 0;
    if (!paintWatch)
        paintWatch = SetWindowsHookExA(WH_GETMESSAGE, WatchPaints, nullptr, GetCurrentThreadId());
    // The first tick after delayMs, then every kTickMs.
    SetTimer(DriverWindow(), kDriveTimer, delayMs, nullptr);
}

DialogOutcome DisarmDialogAction(void)
{
    Stop();
    return outcome;
}
