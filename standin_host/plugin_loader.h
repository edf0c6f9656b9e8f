// Loads a plug-in DLL the way the host does and binds its BKC_ callbacks.
#ifndef STANDIN_HOST_PLUGIN_LOADER_H
#define STANDIN_HOST_PLUGIN_LOADER_H

#include <windows.h>

#include <string>

// The host's description record: three 80-byte fields, then a 256-byte description.
struct PlugInInfoRecord {
    char name[80];
    char vendor[80];
    char version[80];
    char description[256];
};

struct PlugIn {
    HMODULE module = nullptr;
    BOOL(WINAPI* Entry)(HINSTANCE, DWORD, LPVOID) = nullptr; // set when the host runs the entry itself
    int(WINAPI* OnStart)(void) = nullptr;
    int(WINAPI* OnExit)(void) = nullptr;
    int(WINAPI* OnMenuInit)(HWND, HMENU, int) = nullptr;
    int(WINAPI* OnOpenFolder)(LPCSTR) = nullptr;
    int(WINAPI* OnOpenMail)(LPCSTR) = nullptr;
    int(WINAPI* OnEveryMinute)(void) = nullptr;
    int(WINAPI* OnOpenCompose)(HWND, int) = nullptr;
    int(WINAPI* OnOutgoing)(HWND, int) = nullptr;
    int(WINAPI* OnKeyDispatch)(HWND, int, int) = nullptr;
    int(WINAPI* OnRetrieve)(LPCSTR, LPCSTR) = nullptr;
    int(WINAPI* OnSend)(LPCSTR) = nullptr;
    int(WINAPI* OnFinishRetrieve)(int) = nullptr;
    int(WINAPI* OnPlugInSetup)(HWND) = nullptr;
    int(WINAPI* OnPlugInInfo)(PlugInInfoRecord*) = nullptr;
    int(WINAPI* OnDragDrop)(LPCSTR, LPCSTR, int, int) = nullptr;
    int(WINAPI* OnBeforeFilter)(LPCSTR, LPCSTR, int) = nullptr;
};

// Loads the DLL at dllPath. On failure returns false with the system's error code.
bool LoadPlugIn(const std::string& dllPath, PlugIn* plugIn, DWORD* error);

// Loads the DLL as the system does, except that the host resolves its imports
// and runs its module entry itself: the plug-in's GetProcAddress then records
// every name asked for in hostRecord.lookups and answers null for
// hostRecord.refusedLookup, and its GetModuleFileNameA and private-profile
// calls are recorded in hostRecord.systemCalls (and hostRecord.failedSystemCall
// fails). Returns false (error 1114) when the entry refuses
// the load, with error 0 and false when the DLL cannot be mapped at all.
bool LoadPlugInResolvingImports(const std::string& dllPath, PlugIn* plugIn, DWORD* error);

// Unloads the plug-in; one whose entry the host runs gets its process detach first.
void UnloadPlugIn(PlugIn* plugIn);

// The folder holding this executable, with a trailing backslash.
std::string ExecutableFolder(void);

#endif
