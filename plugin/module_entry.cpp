#include "host_api_table.h"
#include "plugin.h"
#include "settings.h"

HINSTANCE moduleInstance;

BOOL OnAttach(void)
{
    // Without a complete host API no callback may run: refuse the load.
    if (!Bind())
        return FALSE;
    DeriveSettingsPath(moduleInstance);
    LoadSettings();
    return TRUE;
}

// The system calls this on process and thread attach and detach.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    moduleInstance = instance;
    if (reason == DLL_PROCESS_ATTACH)
        return OnAttach();
    return TRUE;
}
