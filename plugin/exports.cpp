// The host drives the plug-in only through these exports. They are thin
// forwarders; the export names and ordinals are fixed by resources/Velisto.def.
#include "plugin.h"

#define BKC_EXPORT extern "C"

// The host has started, after loading every plug-in.
BKC_EXPORT int WINAPI BKC_OnStart(void)
{
    return 0;
}

// The host is about to close.
BKC_EXPORT int WINAPI BKC_OnExit(void)
{
    return 0;
}

// A host menu is about to open; Velisto adds no items.
BKC_EXPORT int WINAPI BKC_OnMenuInit(HWND, HMENU, int)
{
    return 0;
}

// The user opened a folder.
BKC_EXPORT int WINAPI BKC_OnOpenFolder(LPCSTR)
{
    return 0;
}

// The user opened a message.
BKC_EXPORT int WINAPI BKC_OnOpenMail(LPCSTR)
{
    return 0;
}

// Once a minute.
BKC_EXPORT int WINAPI BKC_OnEveryMinute(void)
{
    return 0;
}

// The host has created a compose window in the given mode.
BKC_EXPORT int WINAPI BKC_OnOpenCompose(HWND composeWindow, int composeMode)
{
    OnComposeOpened(composeWindow, composeMode);
    return 0;
}

// A composed message is about to go out.
BKC_EXPORT int WINAPI BKC_OnOutgoing(HWND, int)
{
    return 0;
}

// A key press in one of the host's windows.
BKC_EXPORT int WINAPI BKC_OnKeyDispatch(HWND, int, int)
{
    return 0;
}

// A message has been retrieved.
BKC_EXPORT int WINAPI BKC_OnRetrieve(LPCSTR, LPCSTR)
{
    return 0;
}

// A message is being sent.
BKC_EXPORT int WINAPI BKC_OnSend(LPCSTR)
{
    return 0;
}

// Retrieval has finished.
BKC_EXPORT int WINAPI BKC_OnFinishRetrieve(int)
{
    return 0;
}

// The user asked to set the plug-in up.
BKC_EXPORT int WINAPI BKC_OnPlugInSetup(HWND owner)
{
    RunSettingsDialog(owner);
    return 1;
}

// The host asks for the plug-in's description.
BKC_EXPORT int WINAPI BKC_OnPlugInInfo(LPSTR record)
{
    FillPlugInInfo(record);
    return 0;
}

// Something was dragged and dropped in the host.
BKC_EXPORT int WINAPI BKC_OnDragDrop(LPCSTR, LPCSTR, int, int)
{
    return 0;
}

// A message is about to be filtered.
BKC_EXPORT int WINAPI BKC_OnBeforeFilter(LPCSTR, LPCSTR, int)
{
    return 0;
}
