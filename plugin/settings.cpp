#include "settings.h"

#include "host_interface.h"

// Section        Key             Default  Written by the dialog's OK
// "Setting"      "foward_mail"   ""       always, also when emptied (the dialog asks for it)
// "Setting"      "set_mail"      0        always, "0" or "1"
// "Setting"      "set_save"      0        always, "0" or "1"
// "Command"      "SaveToOutbox"  10518    never: changed only by editing the file
// ("foward_mail" is spelt as existing settings files have it.)
namespace {
const char kSettingSection[] = "Setting";
const char kForwardAddressKey[] = "foward_mail";
const char kAutoSetAddressKey[] = "set_mail";
const char kAutoSaveKey[] = "set_save";
const char kCommandSection[] = "Command";
const char kSaveCommandKey[] = "SaveToOutbox";
const char kSettingsExtension[] = ".ini";
} // namespace

ForwardSettings forwardSettings;
char settingsPath[MAX_PATH];

namespace {

// Where the extension starts: the last period of the file-name part (never one
// in a folder name), or the terminator when the file name has none. Walks by
// character, so a Shift_JIS trail byte of 0x5C is not taken for a separator.
char* FileNameExtension(char* path)
{
    char* extension = 0;
    char* p = path;
    for (; *p != 0; p = CharNextA(p)) {
        if (*p == '\\' || *p == '/')
            extension = 0;
        else if (*p == '.')
            extension = p;
    }
    return extension != 0 ? extension : p;
}

bool HasSettingsFile(void)
{
    return settingsPath[0] != 0;
}

int ReadFlag(LPCSTR key)
{
    return GetPrivateProfileIntA(kSettingSection, key, 0, settingsPath) != 0 ? 1 : 0;
}

bool WriteFlag(LPCSTR key, int value)
{
    char text[16];
    wsprintfA(text, "%d", value);
    return WritePrivateProfileStringA(kSettingSection, key, text, settingsPath) != FALSE;
}

} // namespace

void DeriveSettingsPath(HMODULE module)
{
    const DWORD length = GetModuleFileNameA(module, settingsPath, MAX_PATH);
    // A filled buffer means a cut-off path: better no settings file than a wrong one.
    if (length == 0 || length >= MAX_PATH) {
        settingsPath[0] = 0;
        return;
    }
    char* extension = FileNameExtension(settingsPath);
    if ((extension - settingsPath) + sizeof kSettingsExtension > MAX_PATH) {
        settingsPath[0] = 0;
        return;
    }
    lstrcpyA(extension, kSettingsExtension);
}

void LoadSettings(void)
{
    forwardSettings.forwardAddress[0] = 0;
    forwardSettings.autoSetAddress = 0;
    forwardSettings.autoSaveToOutbox = 0;
    forwardSettings.saveCommandId = kDefaultSaveToOutboxCommand;
    if (!HasSettingsFile())
        return;
    GetPrivateProfileStringA(kSettingSection, kForwardAddressKey, "", forwardSettings.forwardAddress,
                             sizeof forwardSettings.forwardAddress, settingsPath);
    forwardSettings.autoSetAddress = ReadFlag(kAutoSetAddressKey);
    forwardSettings.autoSaveToOutbox = ReadFlag(kAutoSaveKey);
    forwardSettings.saveCommandId =
        GetPrivateProfileIntA(kCommandSection, kSaveCommandKey, kDefaultSaveToOutboxCommand, settingsPath);
}

bool SaveSettings(bool writeAddress)
{
    if (!HasSettingsFile())
        return false;
    // Every write is tried, whichever failed before it.
    bool saved = true;
    if (writeAddress)
        saved = WritePrivateProfileStringA(kSettingSection, kForwardAddressKey, forwardSettings.forwardAddress,
                                           settingsPath) != FALSE;
    saved = WriteFlag(kAutoSetAddressKey, forwardSettings.autoSetAddress) && saved;
    saved = WriteFlag(kAutoSaveKey, forwardSettings.autoSaveToOutbox) && saved;
    return saved;
}
