// The plug-in's work behind its exported entry points.
#ifndef VELISTO_PLUGIN_H
#define VELISTO_PLUGIN_H

#include <windows.h>

// This module's own instance handle, kept by the module entry.
extern HINSTANCE moduleInstance;

// Process attach: binds the host API, then loads the settings. FALSE refuses the load.
BOOL OnAttach(void);

// Writes the plug-in's name, author, version and description into the host's record.
void FillPlugInInfo(LPSTR record);

// A compose window has opened: addresses and saves a forward without modification.
void OnComposeOpened(HWND composeWindow, int composeMode);

// Runs the modal settings dialog owned by the given host window.
void RunSettingsDialog(HWND owner);

#endif
