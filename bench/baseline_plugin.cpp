// The floor for attach: a DLL with Velisto's exports whose module entry only
// makes the four settings reads, one per key as the system's INI functions
// allow, of Velisto.ini beside it. What attach costs beyond this is Velisto's own.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason != DLL_PROCESS_ATTACH)
        return TRUE;
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(instance, path, MAX_PATH);
    while (length > 0 && path[length - 1] != '\\')
        --length;
    if (length + sizeof "Velisto.ini" > MAX_PATH)
        return TRUE;
    lstrcpyA(path + length, "Velisto.ini");
    char address[MAX_PATH];
    GetPrivateProfileStringA("Setting", "foward_mail", "", address, MAX_PATH, path);
    GetPrivateProfileIntA("Setting", "set_mail", 0, path);
    GetPrivateProfileIntA("Setting", "set_save", 0, path);
    GetPrivateProfileIntA("Command", "SaveToOutbox", 10518, path);
    return TRUE;
}

extern "C" int WINAPI BKC_OnStart(void) { return 0; }
extern "C" int WINAPI BKC_OnExit(void) { return 0; }
extern "C" int WINAPI BKC_OnMenuInit(HWND, HMENU, int) { return 0; }
extern "C" int WINAPI BKC_OnOpenFolder(LPCSTR) { return 0; }
extern "C" int WINAPI BKC_OnOpenMail(LPCSTR) { return 0; }
extern "C" int WINAPI BKC_OnEveryMinute(void) { return 0; }
extern "C" int WINAPI BKC_OnOpenCompose(HWND, int) { return 0; }
extern "C" int WINAPI BKC_OnOutgoing(HWND, int) { return 0; }
extern "C" int WINAPI BKC_OnKeyDispatch(HWND, int, int) { return 0; }
extern "C" int WINAPI BKC_OnRetrieve(LPCSTR, LPCSTR) { return 0; }
extern "C" int WINAPI BKC_OnSend(LPCSTR) { return 0; }
extern "C" int WINAPI BKC_OnFinishRetrieve(int) { return 0; }
extern "C" int WINAPI BKC_OnPlugInSetup(HWND) { return 1; }
extern "C" int WINAPI BKC_OnPlugInInfo(LPSTR) { return 0; }
extern "C" int WINAPI BKC_OnDragDrop(LPCSTR, LPCSTR, int, int) { return 0; }
extern "C" int WINAPI BKC_OnBeforeFilter(LPCSTR, LPCSTR, int) { return 0; }
