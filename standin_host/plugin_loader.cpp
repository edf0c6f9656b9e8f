#include "plugin_loader.h"

#include "files.h"

namespace {

template <typename Callback>
void BindCallback(HMODULE module, const char* name, Callback* callback)
{
    *callback = reinterpret_cast<Callback>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

} // namespace

bool LoadPlugIn(const std::string& dllPath, PlugIn* plugIn, DWORD* error)
{
    *plugIn = PlugIn();
    SetLastError(0);
    // Through the wide API, so that a path beyond MAX_PATH can be loaded too.
    HMODULE module = LoadLibraryW(WidePath(dllPath, MAX_PATH).c_str());
    *error = module ? 0 : GetLastError();
    if (!module)
        return false;
    plugIn->module = module;
    BindCallback(module, "BKC_OnStart", &plugIn->OnStart);
    BindCallback(module, "BKC_OnExit", &plugIn->OnExit);
    BindCallback(module, "BKC_OnMenuInit", &plugIn->OnMenuInit);
    BindCallback(module, "BKC_OnOpenFolder", &plugIn->OnOpenFolder);
    BindCallback(module, "BKC_OnOpenMail", &plugIn->OnOpenMail);
    BindCallback(module, "BKC_OnEveryMinute", &plugIn->OnEveryMinute);
    BindCallback(module, "BKC_OnOpenCompose", &plugIn->OnOpenCompose);
    BindCallback(module, "BKC_OnOutgoing", &plugIn->OnOutgoing);
    BindCallback(module, "BKC_OnKeyDispatch", &plugIn->OnKeyDispatch);
    BindCallback(module, "BKC_OnRetrieve", &plugIn->OnRetrieve);
    BindCallback(module, "BKC_OnSend", &plugIn->OnSend);
    BindCallback(module, "BKC_OnFinishRetrieve", &plugIn->OnFinishRetrieve);
    BindCallback(module, "BKC_OnPlugInSetup", &plugIn->OnPlugInSetup);
    BindCallback(module, "BKC_OnPlugInInfo", &plugIn->OnPlugInInfo);
    BindCallback(module, "BKC_OnDragDrop", &plugIn->OnDragDrop);
    BindCallback(module, "BKC_OnBeforeFilter", &plugIn->OnBeforeFilter);
    return true;
}

void UnloadPlugIn(PlugIn* plugIn)
{
    if (plugIn->module)
        FreeLibrary(plugIn->module);
    *plugIn = PlugIn();
}

std::string ExecutableFolder(void)
{
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path, length);
    return folder.substr(0, folder.find_last_of('\\') + 1);
}
