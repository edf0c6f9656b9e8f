// What the host mail client provides to a plug-in, as far as Velisto uses it:
// the two entry points it calls, the compose mode it reacts to, the compose
// window command it posts, and the layout of the description record.
#ifndef VELISTO_HOST_INTERFACE_H
#define VELISTO_HOST_INTERFACE_H

#include <windows.h>

// Returns the host's version as NUL-terminated text such as "2.00.06".
typedef LPCSTR(WINAPI* BkaGetVersionFn)(void);

// Sets one header (name without colon) of the message in an open compose window.
typedef int(WINAPI* BkaCompSetSpecifiedHeaderFn)(HWND composeWindow, LPCSTR header, LPCSTR value);

// The compose mode the host reports for its "forward without modification" command.
enum { kComposeModeForwardUnmodified = 11 };

// The compose window's save-to-outbox command, unless the settings file names another.
enum { kDefaultSaveToOutboxCommand = 10518 };

// The host's description record: three 80-byte text fields, then the description.
enum {
    kInfoNameOffset = 0,
    kInfoVendorOffset = 80,
    kInfoVersionOffset = 160,
    kInfoDescriptionOffset = 240,
};

#endif
