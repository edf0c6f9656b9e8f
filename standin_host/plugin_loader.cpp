#include "plugin_loader.h"

#include "files.h"
#include "host_record.h"

#include <cstddef>
#include <cstdint>

namespace {

template <typename Callback>
void BindCallback(HMODULE module, const char* name, Callback* callback)
{
    *callback = reinterpret_cast<Callback>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

void BindCallbacks(HMODULE module, PlugIn* plugIn)
{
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
}

FARPROC WINAPI RecordingGetProcAddress(HMODULE module, LPCSTR name)
{
    std::string asked = IS_INTRESOURCE(name) ? "#" + std::to_string(reinterpret_cast<uintptr_t>(name)) : name;
    hostRecord.lookups.push_back(asked);
    if (asked == hostRecord.refusedLookup)
        return nullptr;
    return GetProcAddress(module, name);
}

// How the plug-in finds the host: the module handle of the process's executable.
HMODULE WINAPI RecordingGetModuleHandleA(LPCSTR name)
{
    if (name == nullptr) {
        hostRecord.lookups.push_back(kHostModuleLookup);
        if (hostRecord.refusedLookup == kHostModuleLookup)
            return nullptr;
    }
    return GetModuleHandleA(name);
}

// The system functions through which a plug-in finds and reads its settings,
// recorded and then passed on.
// Whether the host fails this call (hostRecord.failedSystemCall).
bool RecordProfileCall(const char* function, LPCSTR section, LPCSTR key)
{
    hostRecord.systemCalls.push_back(std::string(function) + " " + (section ? section : "") + " " + (key ? key : ""));
    return hostRecord.systemCalls.back() == hostRecord.failedSystemCall;
}

DWORD WINAPI RecordingGetModuleFileNameA(HMODULE module, LPSTR path, DWORD size)
{
    hostRecord.systemCalls.push_back("GetModuleFileNameA");
    if (hostRecord.failedSystemCall == "GetModuleFileNameA") {
        if (size > 0)
            path[0] = 0;
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    const DWORD length = GetModuleFileNameA(module, path, size);
    // The name in the form the module was loaded with (Microsoft documents
    // that it keeps that form): here with forward slashes.
    if (hostRecord.moduleNameWithSlashes) {
        for (DWORD i = 0; i < length; ++i)
            path[i] = path[i] == '\\' ? '/' : path[i];
    }
    return length;
}

DWORD WINAPI RecordingGetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR fallback, LPSTR value,
                                               DWORD size, LPCSTR file)
{
    RecordProfileCall("GetPrivateProfileStringA", section, key);
    return GetPrivateProfileStringA(section, key, fallback, value, size, file);
}

UINT WINAPI RecordingGetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT fallback, LPCSTR file)
{
    RecordProfileCall("GetPrivateProfileIntA", section, key);
    return GetPrivateProfileIntA(section, key, fallback, file);
}

BOOL WINAPI RecordingWritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file)
{
    if (RecordProfileCall("WritePrivateProfileStringA", section, key)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return WritePrivateProfileStringA(section, key, value, file);
}

int WINAPI RecordingMessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT style)
{
    hostRecord.messageBoxStyles.push_back(style);
    return MessageBoxA(owner, text, caption, style);
}

template <typename Function> FARPROC AsFarProc(Function function)
{
    return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(function));
}

// KERNEL32's functions that the host answers itself, or null for the system's own.
FARPROC RecordingReplacement(const char* name)
{
    if (lstrcmpA(name, "GetProcAddress") == 0)
        return AsFarProc(RecordingGetProcAddress);
    if (lstrcmpA(name, "GetModuleHandleA") == 0)
        return AsFarProc(RecordingGetModuleHandleA);
    if (lstrcmpA(name, "GetModuleFileNameA") == 0)
        return AsFarProc(RecordingGetModuleFileNameA);
    if (lstrcmpA(name, "GetPrivateProfileStringA") == 0)
        return AsFarProc(RecordingGetPrivateProfileStringA);
    if (lstrcmpA(name, "GetPrivateProfileIntA") == 0)
        return AsFarProc(RecordingGetPrivateProfileIntA);
    if (lstrcmpA(name, "WritePrivateProfileStringA") == 0)
        return AsFarProc(RecordingWritePrivateProfileStringA);
    return nullptr;
}

// The first of a loaded image's import descriptors, or null when it imports nothing.
const IMAGE_IMPORT_DESCRIPTOR* FirstImport(HMODULE module)
{
    const BYTE* base = reinterpret_cast<const BYTE*>(module);
    const IMAGE_NT_HEADERS32* nt =
        reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (directory.VirtualAddress == 0)
        return nullptr;
    return reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
}

// Points one import of a loaded image at another function; false when the
// image does not import it.
bool ReplaceImport(HMODULE module, const char* dllName, const char* functionName, FARPROC replacement)
{
    BYTE* base = reinterpret_cast<BYTE*>(module);
    const IMAGE_IMPORT_DESCRIPTOR* import = FirstImport(module);
    if (!import)
        return false;
    for (; import->Name != 0; ++import) {
        if (lstrcmpiA(reinterpret_cast<const char*>(base + import->Name), dllName) != 0 || !import->OriginalFirstThunk)
            continue;
        const IMAGE_THUNK_DATA32* wanted = reinterpret_cast<const IMAGE_THUNK_DATA32*>(base + import->OriginalFirstThunk);
        IMAGE_THUNK_DATA32* slot = reinterpret_cast<IMAGE_THUNK_DATA32*>(base + import->FirstThunk);
        for (; wanted->u1.AddressOfData != 0; ++wanted, ++slot) {
            if (IMAGE_SNAP_BY_ORDINAL32(wanted->u1.Ordinal))
                continue;
            const char* name =
                reinterpret_cast<const char*>(base + wanted->u1.AddressOfData + offsetof(IMAGE_IMPORT_BY_NAME, Name));
            if (lstrcmpA(name, functionName) != 0)
                continue;
            DWORD protection = 0;
            VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, PAGE_READWRITE, &protection);
            slot->u1.Function = static_cast<DWORD>(reinterpret_cast<uintptr_t>(replacement));
            VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, protection, &protection);
            return true;
        }
    }
    return false;
}

// Fills the image's import address table as the system loader would, with
// KERNEL32's GetModuleHandleA, GetProcAddress, GetModuleFileNameA and
// private-profile functions replaced by recording ones.
bool ResolveImports(HMODULE module)
{
    BYTE* base = reinterpret_cast<BYTE*>(module);
    const IMAGE_IMPORT_DESCRIPTOR* import = FirstImport(module);
    if (!import)
        return true;
    for (; import->Name != 0; ++import) {
        const char* dllName = reinterpret_cast<const char*>(base + import->Name);
        HMODULE dll = LoadLibraryA(dllName);
        if (!dll)
            return false;
        bool isKernel32 = lstrcmpiA(dllName, "KERNEL32.dll") == 0;
        const IMAGE_THUNK_DATA32* wanted = reinterpret_cast<const IMAGE_THUNK_DATA32*>(
            base + (import->OriginalFirstThunk ? import->OriginalFirstThunk : import->FirstThunk));
        IMAGE_THUNK_DATA32* slot = reinterpret_cast<IMAGE_THUNK_DATA32*>(base + import->FirstThunk);
        for (; wanted->u1.AddressOfData != 0; ++wanted, ++slot) {
            FARPROC function = nullptr;
            if (IMAGE_SNAP_BY_ORDINAL32(wanted->u1.Ordinal)) {
                function = GetProcAddress(dll, MAKEINTRESOURCEA(IMAGE_ORDINAL32(wanted->u1.Ordinal)));
            } else {
                const char* name =
                    reinterpret_cast<const char*>(base + wanted->u1.AddressOfData + offsetof(IMAGE_IMPORT_BY_NAME, Name));
                function = isKernel32 ? RecordingReplacement(name) : nullptr;
                if (!function)
                    function = GetProcAddress(dll, name);
            }
            if (!function)
                return false;
            DWORD protection = 0;
            VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, PAGE_READWRITE, &protection);
            slot->u1.Function = static_cast<DWORD>(reinterpret_cast<uintptr_t>(function));
            VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, protection, &protection);
        }
    }
    return true;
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
    // The message boxes it asks for are recorded (a plug-in that never shows one may not import it).
    ReplaceImport(module, "USER32.dll", "MessageBoxA", AsFarProc(RecordingMessageBoxA));
    BindCallbacks(module, plugIn);
    return true;
}

bool LoadPlugInResolvingImports(const std::string& dllPath, PlugIn* plugIn, DWORD* error)
{
    *plugIn = PlugIn();
    *error = 0;
    // Mapped and relocated, but neither imports resolved nor entry run.
    HMODULE module = LoadLibraryExW(WidePath(dllPath, MAX_PATH).c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
    if (!module)
        return false;
    if (!ResolveImports(module)) {
        FreeLibrary(module);
        return false;
    }
    ReplaceImport(module, "USER32.dll", "MessageBoxA", AsFarProc(RecordingMessageBoxA));
    const BYTE* base = reinterpret_cast<const BYTE*>(module);
    const IMAGE_NT_HEADERS32* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(
        base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
    auto entry = reinterpret_cast<BOOL(WINAPI*)(HINSTANCE, DWORD, LPVOID)>(
        reinterpret_cast<uintptr_t>(base + nt->OptionalHeader.AddressOfEntryPoint));
    if (!entry(module, DLL_PROCESS_ATTACH, nullptr)) {
        FreeLibrary(module);
        *error = ERROR_DLL_INIT_FAILED;
        return false;
    }
    BindCallbacks(module, plugIn);
    plugIn->Entry = entry;
    return true;
}

void UnloadPlugIn(PlugIn* plugIn)
{
    if (plugIn->module && plugIn->Entry)
        plugIn->Entry(plugIn->module, DLL_PROCESS_DETACH, nullptr);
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
