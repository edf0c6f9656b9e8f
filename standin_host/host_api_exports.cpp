// The host plug-in API as the stand-in host exports it. The export list (and
// which entry a host variant leaves out) is the .def file the build generates.
#include "compose_window.h"
#include "host_record.h"

HostRecord hostRecord;

void ResetHostRecord(const std::string& version)
{
    hostRecord = HostRecord();
    hostRecord.version = version;
}

extern "C" LPCSTR WINAPI BKA_GetVersion(void)
{
    ++hostRecord.versionQueries;
    return hostRecord.version.c_str();
}

extern "C" int WINAPI BKA_CompSetSpecifiedHeader(HWND window, LPCSTR header, LPCSTR value)
{
    hostRecord.headerCalls.push_back(HeaderCall{window, header ? header : "", value ? value : ""});
    return SetComposeHeader(window, header, value) ? 1 : 0;
}

#define HOST_STUB(name)                                                                                      \
    extern "C" int WINAPI name(void)                                                                         \
    {                                                                                                        \
        hostRecord.unexpectedCalls.push_back(#name);                                                        \
        return 0;                                                                                            \
    }
#include "host_stub_entries.inc"
#undef HOST_STUB
