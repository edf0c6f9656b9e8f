// Shared ground for the tests: this test executable is the host. It exports
// the host API (the stand-in host's code), installs fresh copies of the real
// Velisto.dll into per-test folders and loads them.
#ifndef TESTS_SUPPORT_TEST_SUPPORT_H
#define TESTS_SUPPORT_TEST_SUPPORT_H

#include "compose_window.h"
#include "dialog_driver.h"
#include "files.h"
#include "host_record.h"
#include "plugin_loader.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

// The built plug-in, next to the test executable (or the one VELISTO_TEST_PLUGIN names).
std::string BuiltPlugInPath(void);

// A new empty folder for the running test: <scratch>\<suite>.<test>, where
// <scratch> is VELISTO_TEST_SCRATCH or <exe folder>\scratch.
std::string FreshTestFolder(void);

// Copies the built plug-in into folder under fileName; returns its path.
std::string InstallPlugIn(const std::string& folder, const std::string& fileName = "Velisto.dll");

// The host's description record among the host's other data, here guard
// bytes on both sides: what the plug-in writes outside the record lands in a
// guard, where a test sees it, instead of in memory the test still uses.
struct GuardedInfoRecord {
    unsigned char before[256];
    PlugInInfoRecord record;
    unsigned char after[256];

    GuardedInfoRecord();
    bool GuardsIntact(void) const;
};

// The settings as the plug-in holds them, read off its settings dialog.
struct ShownSettings {
    std::string address;  // the address field, bytes as the dialog gives them
    bool autoSet = false;
    bool autoSave = false;
    std::string command;  // the read-only save command field
};

// Runs call; while a dialog of this thread is open inside it, runs action once
// (from a timer that the dialog's own modal loop dispatches). With
// expectDialog, fails the test if no dialog appeared; without, fails it if one
// did. A dialog that does not end by the action, or never shows, fails the
// test 3 seconds later; one that never paints fails it at once. A message box opened after the action is answered
// with OK and handed back through messageBoxes; without messageBoxes, any
// message box fails the test.
template <typename Call>
auto WithDialogAction(const DialogAction& action, const Call& call, bool expectDialog = true,
                      std::vector<SeenMessageBox>* messageBoxes = nullptr) -> decltype(call())
{
    ArmDialogAction(action);
    auto result = call();
    DialogOutcome outcome = DisarmDialogAction();
    if (expectDialog) {
        EXPECT_TRUE(outcome.actionRan) << "no dialog was shown";
    } else {
        EXPECT_FALSE(outcome.actionRan) << "a dialog was shown where none was expected";
    }
    EXPECT_FALSE(outcome.leftOpen) << "the dialog did not end by the user's action: ended from outside";
    EXPECT_FALSE(outcome.neverPainted) << "a window was handed WM_PAINT again and again and never painted: "
                                          "the host's thread would spin in the dialog's loop";
    if (messageBoxes) {
        *messageBoxes = outcome.messageBoxes;
    } else {
        for (const SeenMessageBox& box : outcome.messageBoxes)
            ADD_FAILURE() << "an unexpected message box: " << box.caption << ": " << box.text;
    }
    return result;
}
// Calls BKC_OnPlugInSetup and runs action inside its modal loop; returns the
// callback's result. Message boxes as for WithDialogAction.
int RunSetupDialog(const PlugIn& plugIn, const DialogAction& action,
                   std::vector<SeenMessageBox>* messageBoxes = nullptr);

// Expects boxes to be the one warning that OK could not store the settings:
// owned by dialog, naming iniPath ("" when the plug-in has no settings file).
void ExpectSettingsNotSavedBox(const std::vector<SeenMessageBox>& boxes, HWND dialog, const std::string& iniPath);

// Opens the dialog, reads every control, presses Cancel.
ShownSettings ShowSettings(const PlugIn& plugIn);

// Whose answer a case of a settings table expects. Documented: what
// Microsoft's documentation of the settings-file functions promises (a key
// not found gives the default, a decimal its value, a long value is cut to the
// buffer), written in the table. Platform's: what Windows makes of the file is
// not documented (negative or hexadecimal numbers, duplicates, a NUL byte, a
// character cut short...), so the case expects whatever the platform's own
// reads give on the same file, in the same process: the plug-in must use that.
enum Answer { kDocumented, kPlatforms };

// What the plug-in must make of a settings file, by the platform's own reads
// of it: the address (into a 260-byte buffer), the switches (nonzero is on)
// and the save command (as the dialog shows it, signed).
ShownSettings AsThePlatformReads(const std::string& iniPath);

// The bytes a settings file holds after these writes, as the platform's own
// WritePrivateProfileStringA leaves them on a file that held before (no file
// when before is null), made on a copy beside it: the layout of a written file
// is the platform's, and the plug-in's writes must leave exactly that.
struct IniWrite {
    const char* section;
    const char* key;
    std::string value;
};
std::string AsThePlatformWrites(const std::string& iniPath, const std::string* before,
                                const std::vector<IniWrite>& writes);

// The dialog's controls as a user sees and uses them.
std::string ControlText(HWND dialog, int control);
void ClickControl(HWND dialog, int control);

// Runs a stand-in host program next to the test executable; returns its stdout.
std::string RunHostProgram(const std::string& program, const std::string& arguments);

// A test that installs and loads the plug-in in its own folder, with an INI file.
class PlugInTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes the settings file beside the installed plug-in (raw bytes).
    void WriteSettings(const std::string& iniBytes);
    std::string SettingsFileBytes(void) const;

    // Loads the installed plug-in; fails the test when it refuses.
    void Load(void);
    void Unload(void);

    std::string folder;
    std::string dllPath;
    std::string iniPath;
    PlugIn plugIn;
};

#endif
