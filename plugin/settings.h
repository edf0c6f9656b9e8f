// The plug-in's settings, in memory and in the INI file beside the module.
#ifndef VELISTO_SETTINGS_H
#define VELISTO_SETTINGS_H

#include <windows.h>

struct ForwardSettings {
    char forwardAddress[MAX_PATH]; // the "To" value, exactly as the user typed it
    int autoSetAddress;            // 0 or 1
    int autoSaveToOutbox;          // 0 or 1
    DWORD saveCommandId;           // the compose window's save-to-outbox command
};

extern ForwardSettings forwardSettings;

// Full path of the settings file; empty when the module path leaves no room
// for one, in which case nothing is read or written.
extern char settingsPath[MAX_PATH];

// Names the settings file after the module: Velisto.dll -> Velisto.ini.
void DeriveSettingsPath(HMODULE module);

// Reads all four settings; a missing file or key gives its default.
void LoadSettings(void);

// Writes the three settings the dialog edits; the address only if writeAddress.
// False when there is no settings file or any write failed.
bool SaveSettings(bool writeAddress);

#endif
