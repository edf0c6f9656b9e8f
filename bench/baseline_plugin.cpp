// The floor for attach: a DLL with Velisto's exports and an empty module entry.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID)
{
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
