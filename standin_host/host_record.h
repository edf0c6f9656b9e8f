// What the stand-in host has been asked by the plug-in, and the version it reports.
#ifndef STANDIN_HOST_RECORD_H
#define STANDIN_HOST_RECORD_H

#include <windows.h>

#include <string>
#include <vector>

struct HeaderCall {
    HWND window;
    std::string header;
    std::string value; // the bytes as the plug-in passed them
};

struct HostRecord {
    std::string version = "2.00.06";
    int versionQueries = 0;
    std::vector<HeaderCall> headerCalls;
    std::vector<std::string> unexpectedCalls; // entries the plug-in should never call
    // Filled only for a plug-in loaded with LoadPlugInResolvingImports:
    // every name it asked GetProcAddress for, in order, after kHostModuleLookup
    // for its GetModuleHandleA(NULL)
    std::vector<std::string> lookups;
    std::string refusedLookup; // the one name (or kHostModuleLookup) the host answers null for
    // its calls of GetModuleFileNameA and the private-profile functions, in
    // order, as "<function> <section> <key>" for the latter
    std::vector<std::string> systemCalls;
    // The one of those calls, as systemCalls lists it, that the host fails:
    // GetModuleFileNameA answers 0 with an empty buffer, a private-profile
    // write answers FALSE (access denied) and writes nothing.
    std::string failedSystemCall;
    // GetModuleFileNameA answers with forward slashes, as for a module loaded
    // by such a path.
    bool moduleNameWithSlashes = false;
    // The style (uType) of every message box the plug-in asked USER32 for,
    // in order: what the plug-in controls of a box, whatever icon the
    // platform draws for it.
    std::vector<UINT> messageBoxStyles;
};

// The plug-in's GetModuleHandleA(NULL), as hostRecord.lookups lists it.
const char kHostModuleLookup[] = "(host module)";

extern HostRecord hostRecord;

// Forgets every call and reports the given version from now on.
void ResetHostRecord(const std::string& version = "2.00.06");

#endif
