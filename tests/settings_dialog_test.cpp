// The settings dialog: its template as built into the DLL, and the dialog
// driven for real inside BKC_OnPlugInSetup's modal loop.
#include "test_support.h"
#include "velisto_version.h"

#include "resource.h"

#include <cstring>

namespace {

// ---- The template ----

struct ControlTemplate {
    // Signed on purpose: the template holds 16 bits, and ParseDialogTemplate sign-extends them, so
    // a stored 0xFFFF matches the -1 in kExpectedControls.
    int id;
    std::string className;
    std::string text; // UTF-8
    DWORD style;
    short x, y, cx, cy;
};

// The parsed form owns copies of its strings and controls. pointSize stays 0 and fontName empty
// when the style lacks DS_SETFONT.
struct DialogTemplate {
    DWORD style = 0, extendedStyle = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    std::string menu, className, caption, fontName;
    WORD pointSize = 0;
    std::vector<ControlTemplate> controls;
};

// A bounds-checked cursor over bytes it does not own. A failed read clears ok_ for good and yields
// 0, so a caller can read a run of fields and check ok() once afterwards.
class TemplateReader {
public:
    TemplateReader(const BYTE* data, size_t size) : data_(data), size_(size) {}
    bool ok() const { return ok_; }
    WORD Word()
    {
        WORD value = 0;
        if (at_ + 2 > size_) {
            ok_ = false;
            return 0;
        }
        std::memcpy(&value, data_ + at_, 2);
        at_ += 2;
        return value;
    }
    DWORD Dword()
    {
        // The low half is read in a statement of its own because C++ does not fix which operand of
        // | runs first. The words 0x00C0 and 0x80C8, in that order, give 0x80C800C0.
        DWORD low = Word();
        return low | (static_cast<DWORD>(Word()) << 16);
    }
    // A string, or an ordinal (0xFFFF, n) written as "#n".
    std::string TextOrOrdinal()
    {
        WORD first = Word();
        // The marker 0xFFFF is followed by one word and no terminator: 0xFFFF, 0x0080 becomes
        // "#128".
        if (first == 0xFFFF)
            return "#" + std::to_string(Word());
        std::wstring text;
        // The first word is already consumed, so it starts the text. An empty string is a single
        // zero word, and a read past the end also yields 0, so truncated text ends the loop as
        // well.
        for (WORD c = first; c != 0 && ok_; c = Word())
            text += static_cast<wchar_t>(c);
        char utf8[1024] = "";
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, utf8, sizeof utf8, nullptr, nullptr);
        return utf8;
    }
    // Rounds up relative to the start of the template, not to the memory address: 42 becomes 44,
    // and 44 stays 44.
    void AlignToDword() { at_ = (at_ + 3) & ~static_cast<size_t>(3); }
    // Moves without a bounds check; the next Word() finds out whether the position is still inside
    // the data.
    void Skip(size_t bytes) { at_ += bytes; }

private:
    const BYTE* data_;
    size_t size_;
    size_t at_ = 0;
    bool ok_ = true;
};

// Names the predefined window classes that this dialog uses. Anything else passes through
// unchanged, so an unexpected class shows up in the failure message as it was stored.
std::string ClassName(const std::string& raw)
{
    if (raw == "#128")
        return "BUTTON";
    if (raw == "#129")
        return "EDIT";
    if (raw == "#130")
        return "STATIC";
    return raw;
}

// Parses a classic DLGTEMPLATE; fails the test for the extended form.
DialogTemplate ParseDialogTemplate(const BYTE* data, size_t size)
{
    DialogTemplate dialog;
    TemplateReader reader(data, size);
    // The reads follow the binary layout and each one advances the cursor, so these statements
    // cannot be reordered, and a field of no interest must still be read.
    dialog.style = reader.Dword();
    // The extended form starts with the words 1 and 0xFFFF, which Dword() joins into 0xFFFF0001.
    // The check does not stop the parse; the bounds check in the reader keeps what follows within
    // the data.
    EXPECT_NE(dialog.style, 0xFFFF0001u) << "extended DLGTEMPLATEEX, not the classic form";
    dialog.extendedStyle = reader.Dword();
    WORD count = reader.Word();
    dialog.x = reader.Word();
    dialog.y = reader.Word();
    dialog.cx = reader.Word();
    dialog.cy = reader.Word();
    dialog.menu = reader.TextOrOrdinal();
    dialog.className = reader.TextOrOrdinal();
    dialog.caption = reader.TextOrOrdinal();
    // The font fields exist only when this flag is set. Reading them without it would consume the
    // first control's bytes.
    if (dialog.style & DS_SETFONT) {
        dialog.pointSize = reader.Word();
        dialog.fontName = reader.TextOrOrdinal();
    }
    // Testing ok() stops a wrong count from adding thousands of zero-filled controls once the data
    // has run out.
    for (WORD i = 0; i < count && reader.ok(); ++i) {
        // Controls start on a DWORD boundary, but the strings before them may end on any word, so
        // the padding has to be skipped first.
        reader.AlignToDword();
        ControlTemplate control;
        control.style = reader.Dword();
        // Checked here rather than stored, because ControlTemplate has no field for it and the
        // same value, 0, is expected of every control.
        DWORD extended = reader.Dword();
        EXPECT_EQ(extended, 0u) << "control " << i + 1 << ": extended style";
        control.x = reader.Word();
        control.y = reader.Word();
        control.cx = reader.Word();
        control.cy = reader.Word();
        // Without the cast through short, 0xFFFF would become 65535 instead of -1.
        control.id = static_cast<short>(reader.Word());
        control.className = ClassName(reader.TextOrOrdinal());
        control.text = reader.TextOrOrdinal();
        reader.Skip(reader.Word()); // creation data
        dialog.controls.push_back(control);
    }
    EXPECT_TRUE(reader.ok()) << "template ends early";
    return dialog;
}

// The order is part of the expectation, since the test compares by index. The fields are
// identifier, class, text, style, x, y, width and height. The version comes from the macro, so a
// new version needs no edit here.
const ControlTemplate kExpectedControls[] = {
    {-1, "STATIC", "「手を加えずに転送」を行ったときに", 0x50020000, 10, 21, 102, 8},
    {-1, "STATIC", "以下の動作を行います。", 0x50020000, 10, 33, 72, 8},
    {1001, "BUTTON", "自動的にメールアドレスをセットする", 0x50010003, 10, 51, 146, 10},
    {-1, "STATIC", "FW先メールアドレス", 0x50020000, 15, 66, 59, 8},
    {1000, "EDIT", "", 0x50810080, 15, 75, 160, 15},
    {1002, "BUTTON", "自動的に送信箱へ保存する", 0x50010003, 10, 99, 146, 10},
    {1, "BUTTON", "OK", 0x50010001, 130, 7, 50, 14},
    {2, "BUTTON", "ｷｬﾝｾﾙ", 0x50010000, 130, 24, 50, 14},
    {-1, "STATIC", "保存コマンド（SaveToOutbox）番号：", 0x50020000, 15, 115, 105, 8},
    {1003, "EDIT", "", 0x50800880, 120, 114, 40, 12},
    {-1, "STATIC", "by Pennavel (" VELISTO_VERSION_TEXT ")", 0x50020000, 40, 6, 68, 8},
};

// The host and users' tools know the dialog by this number: the literal, not the code's macro.
const WORD kSettingsDialogId = 101;

// Receives the vector's address through the callback's integer argument. Returning TRUE continues
// the enumeration; stopping early would hide a second language.
BOOL CALLBACK CollectLanguage(HMODULE, LPCSTR, LPCSTR, WORD language, LONG_PTR languages)
{
    reinterpret_cast<std::vector<WORD>*>(languages)->push_back(language);
    return TRUE;
}

TEST(SettingsDialogTemplate, IsTheJapaneseClassicTemplate101ControlByControl)
{
    // Mapped as data only: the resources can be read without running the plug-in's entry point or
    // resolving its imports.
    HMODULE module = LoadLibraryExA(BuiltPlugInPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module, nullptr);
    // Japanese only: the system falls back to another language when asked for
    // 1041, so a lookup alone would not tell.
    std::vector<WORD> languages;
    EnumResourceLanguagesA(module, MAKEINTRESOURCEA(5) /* RT_DIALOG */, MAKEINTRESOURCEA(kSettingsDialogId),
                           CollectLanguage, reinterpret_cast<LONG_PTR>(&languages));
    // Comparing the whole list also rejects an additional language. The identifier is 0x11 + (1 <<
    // 10) = 1041.
    EXPECT_EQ(languages, std::vector<WORD>{MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT)});
    HRSRC resource = FindResourceExA(module, MAKEINTRESOURCEA(5) /* RT_DIALOG */, MAKEINTRESOURCEA(kSettingsDialogId),
                                     MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT));
    ASSERT_NE(resource, nullptr) << "no dialog 101 in language 1041";
    // The pointer leads into the mapped module and is valid only until FreeLibrary. The parser
    // copies what it needs.
    const BYTE* data = static_cast<const BYTE*>(LockResource(LoadResource(module, resource)));
    DialogTemplate dialog = ParseDialogTemplate(data, SizeofResource(module, resource));

    EXPECT_EQ(dialog.style, 0x80C800C0u);
    EXPECT_EQ(dialog.extendedStyle, 0u);
    EXPECT_EQ(dialog.x, 0);
    EXPECT_EQ(dialog.y, 0);
    EXPECT_EQ(dialog.cx, 187);
    EXPECT_EQ(dialog.cy, 133);
    EXPECT_EQ(dialog.menu, "");
    EXPECT_EQ(dialog.className, "");
    EXPECT_EQ(dialog.caption, "「Velistoプラグイン」設定");
    EXPECT_EQ(dialog.pointSize, 9);
    EXPECT_EQ(dialog.fontName, "ＭＳ Ｐゴシック");

    const size_t expectedCount = sizeof kExpectedControls / sizeof kExpectedControls[0];
    // Fatal, because the loop below indexes both lists up to expectedCount.
    ASSERT_EQ(dialog.controls.size(), expectedCount);
    for (size_t i = 0; i < expectedCount; ++i) {
        const ControlTemplate& got = dialog.controls[i];
        const ControlTemplate& want = kExpectedControls[i];
        const std::string where = "control " + std::to_string(i + 1) + " (" + want.text + "): ";
        EXPECT_EQ(got.id, want.id) << where << "identifier";
        EXPECT_EQ(got.className, want.className) << where << "class";
        EXPECT_EQ(got.text, want.text) << where << "text";
        EXPECT_EQ(got.style, want.style) << where << "style";
        EXPECT_EQ(got.x, want.x) << where << "x";
        EXPECT_EQ(got.y, want.y) << where << "y";
        EXPECT_EQ(got.cx, want.cx) << where << "width";
        EXPECT_EQ(got.cy, want.cy) << where << "height";
    }
    FreeLibrary(module);
}

// ---- The dialog at work ----

// A key's value as the settings file holds it, or "<absent>".
std::string IniValue(const std::string& iniPath, const char* section, const char* key)
{
    char value[1024];
    // The default tells a missing key from an empty value: "foward_mail=" gives "", while no such
    // line gives "<absent>".
    GetPrivateProfileStringA(section, key, "<absent>", value, sizeof value, iniPath.c_str());
    return value;
}

class SettingsDialog : public PlugInTest {
protected:
    // The To that the next forward without modification gets, or "<none>".
    std::string NextForwardTo(bool* saved = nullptr)
    {
        // Calls left from an earlier forward would otherwise be taken for this one's result.
        hostRecord.headerCalls.clear();
        HWND window = OpenComposeWindow("Fw: x", "y");
        plugIn.OnOpenCompose(window, 11);
        // Handles whatever the call has posted before the results are read. The window's recorded
        // commands must then be read before the window is destroyed.
        PumpMessages();
        if (saved)
            *saved = !ComposeStateOf(window)->commands.empty();
        DestroyWindow(window);
        return hostRecord.headerCalls.empty() ? "<none>" : hostRecord.headerCalls.back().value;
    }
};

TEST_F(SettingsDialog, OkSavesTheEditsAndTheHookUsesThemAtOnce)
{
    ASSERT_NO_FATAL_FAILURE(WriteSettings("[Setting]\r\nfoward_mail=old@example.jp\r\nset_mail=0\r\nset_save=0\r\n"
                  "[Command]\r\nSaveToOutbox=777\r\n"));
    ASSERT_NO_FATAL_FAILURE(Load());
    // The baseline: with set_mail=0 no To is set, so the address seen after OK must come from the
    // dialog.
    EXPECT_EQ(NextForwardTo(), "<none>");
    const std::string typed = Utf8ToShiftJis("新しい宛先 <new@example.jp>");
    int result = RunSetupDialog(plugIn, [&](HWND dialog) {
        SetDlgItemTextA(dialog, IDC_FORWARD_ADDRESS, typed.c_str());
        ClickControl(dialog, IDC_AUTO_SET_ADDRESS);
        ClickControl(dialog, IDC_AUTO_SAVE);
        ClickControl(dialog, IDOK);
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(IniValue(iniPath, "Setting", "foward_mail"), typed);
    EXPECT_EQ(IniValue(iniPath, "Setting", "set_mail"), "1");
    EXPECT_EQ(IniValue(iniPath, "Setting", "set_save"), "1");
    EXPECT_EQ(IniValue(iniPath, "Command", "SaveToOutbox"), "777");
    bool saved = false;
    // The plug-in has not been reloaded, so this shows the values held in memory, apart from the
    // file checks above.
    EXPECT_EQ(NextForwardTo(&saved), typed);
    EXPECT_TRUE(saved);
}

TEST_F(SettingsDialog, OkWithoutChangesWritesTheCurrentValuesNormalisedAndNeverTheCommand)
{
    ASSERT_NO_FATAL_FAILURE(WriteSettings("[Setting]\r\nfoward_mail=fw@example.jp\r\nset_mail=7\r\nset_save=0\r\n"));
    ASSERT_NO_FATAL_FAILURE(Load());
    EXPECT_EQ(RunSetupDialog(plugIn, [](HWND dialog) { ClickControl(dialog, IDOK); }), 1);
    EXPECT_EQ(IniValue(iniPath, "Setting", "foward_mail"), "fw@example.jp");
    // The 7 in the file only ticks the box, and OK writes a ticked box as 1.
    EXPECT_EQ(IniValue(iniPath, "Setting", "set_mail"), "1");
    EXPECT_EQ(IniValue(iniPath, "Setting", "set_save"), "0");
    EXPECT_EQ(IniValue(iniPath, "Command", "SaveToOutbox"), "<absent>");
}

// The file is the one the README shows: its keys written in this order; the
// layout is the platform's (under Wine, the README's, with CRLF line ends).
TEST_F(SettingsDialog, OkWithoutASettingsFileCreatesIt)
{
    ASSERT_NO_FATAL_FAILURE(Load());
    RunSetupDialog(plugIn, [](HWND dialog) {
        SetDlgItemTextA(dialog, IDC_FORWARD_ADDRESS, "fw@example.jp");
        ClickControl(dialog, IDC_AUTO_SET_ADDRESS);
        ClickControl(dialog, IDOK);
    });
    EXPECT_EQ(SettingsFileBytes(),
              AsThePlatformWrites(iniPath, nullptr,
                                  {{"Setting", "foward_mail", "fw@example.jp"}, {"Setting", "set_mail", "1"},
                                   {"Setting", "set_save", "0"}}));
}

// Modal to the host window that asked for it.
TEST_F(SettingsDialog, IsModalToItsOwner)
{
    ASSERT_NO_FATAL_FAILURE(Load());
    HWND owner = CreateWindowExA(0, "STATIC", "Becky!", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 400, 300, nullptr,
                                 nullptr, GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(owner, nullptr);
    HWND dialogOwner = nullptr;
    BOOL ownerEnabled = TRUE;
    int result = WithDialogAction(
        [&](HWND dialog) {
            // Sampled while the dialog is open, since closing it enables the owner again. The
            // starting values, null and TRUE, fail the checks if this action never runs.
            dialogOwner = GetWindow(dialog, GW_OWNER);
            ownerEnabled = IsWindowEnabled(owner);
            ClickControl(dialog, IDCANCEL);
        },
        [&] { return plugIn.OnPlugInSetup(owner); });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(dialogOwner, owner);
    EXPECT_FALSE(ownerEnabled) << "the owner stays usable while the dialog is open";
    EXPECT_TRUE(IsWindowEnabled(owner));
    DestroyWindow(owner);
}

// Ready to use: the system puts the keyboard focus on the first control that
// takes it, the switch that sets the address. The focus is the desktop's,
// shared by every process on it, so these tests run alone (ctest RUN_SERIAL;
// the fault check gives every run a desktop of its own).
class DesktopFocus : public SettingsDialog {};

TEST_F(DesktopFocus, TheDialogOpensWithTheFocusOnItsFirstSwitch)
{
    ASSERT_NO_FATAL_FAILURE(Load());
    HWND focused = nullptr;
    HWND firstSwitch = nullptr;
    EXPECT_EQ(RunSetupDialog(plugIn,
                             [&](HWND dialog) {
                                 focused = GetFocus();
                                 firstSwitch = GetDlgItem(dialog, IDC_AUTO_SET_ADDRESS);
                                 ClickControl(dialog, IDCANCEL);
                             }),
              1);
    // Both handles start as null, so the comparison below would pass on two nulls without this
    // check.
    EXPECT_NE(firstSwitch, nullptr);
    EXPECT_EQ(focused, firstSwitch);
}

// A cleared address is saved cleared, so it stays cleared after a restart.
TEST_F(SettingsDialog, OkWithTheAddressClearedClearsItInMemoryAndFile)
{
    // Both switches are on, so the forward gets an empty To rather than none. The checks below
    // expect no save command for it, although set_save is 1.
    ASSERT_NO_FATAL_FAILURE(WriteSettings("[Setting]\r\nfoward_mail=old@example.jp\r\nset_mail=1\r\nset_save=1\r\n"));
    ASSERT_NO_FATAL_FAILURE(Load());
    RunSetupDialog(plugIn, [](HWND dialog) {
        SetDlgItemTextA(dialog, IDC_FORWARD_ADDRESS, "");
        ClickControl(dialog, IDOK);
    });
    EXPECT_EQ(IniValue(iniPath, "Setting", "foward_mail"), "");
    bool saved = true;
    EXPECT_EQ(NextForwardTo(&saved), "");
    EXPECT_FALSE(saved);
    // Reloading drops the values in memory, so the address shown next comes from the file.
    Unload();
    ASSERT_NO_FATAL_FAILURE(Load());
    EXPECT_EQ(ShowSettings(plugIn).address, "");
}

// What is typed is used as typed until the host closes; read back from the file
// at the next start it is what the platform's settings-file reader gives, which
// the README and both readmes say drops the quotes around the whole value
// (Microsoft documents that) and the spaces around it (held natively by the
// Windows job, which runs this test too).
TEST_F(SettingsDialog, ATypedAddressIsUsedAsTypedUntilARestartDropsItsQuotesAndSpaces)
{
    ASSERT_NO_FATAL_FAILURE(Load());
    const std::string address = Utf8ToShiftJis("転送先 <fw@example.jp>");
    const std::string typed = "  \"" + address + "\"  ";
    RunSetupDialog(plugIn, [&](HWND dialog) {
        SetDlgItemTextA(dialog, IDC_FORWARD_ADDRESS, typed.c_str());
        ClickControl(dialog, IDC_AUTO_SET_ADDRESS);
        ClickControl(dialog, IDOK);
    });
    EXPECT_EQ(NextForwardTo(), typed);
    Unload();
    const std::string readBack = AsThePlatformReads(iniPath).address;
    EXPECT_EQ(readBack, address);
    ASSERT_NO_FATAL_FAILURE(Load());
    EXPECT_EQ(NextForwardTo(), readBack);
    EXPECT_EQ(ShowSettings(plugIn).address, readBack);
}

TEST_F(SettingsDialog, ATypedAddressBeyond259BytesKeepsItsFirst259)
{
    ASSERT_NO_FATAL_FAILURE(Load());
    std::string longAddress(300, 'a');
    // Five characters replace five, so the length stays 300. The first 259 are "user@" and 254
    // times "a", one byte each.
    longAddress.replace(0, 5, "user@");
    RunSetupDialog(plugIn, [&](HWND dialog) {
        SetDlgItemTextA(dialog, IDC_FORWARD_ADDRESS, longAddress.c_str());
        ClickControl(dialog, IDC_AUTO_SET_ADDRESS);
        ClickControl(dialog, IDOK);
    });
    EXPECT_EQ(NextForwardTo(), longAddress.substr(0, 259));
    EXPECT_EQ(IniValue(iniPath, "Setting", "foward_mail"), longAddress.substr(0, 259));
}

// A plain function pointer is enough here because the lambdas below capture nothing.
struct DismissCase {
    const char* name;
    void (*dismiss)(HWND dialog);
};

class SettingsDialogDismissed : public SettingsDialog, public ::testing::WithParamInterface<DismissCase> {};

TEST_P(SettingsDialogDismissed, ChangesNeitherMemoryNorFile)
{
    const std::string ini = "[Setting]\r\nfoward_mail=kept@example.jp\r\nset_mail=1\r\nset_save=0\r\n";
    ASSERT_NO_FATAL_FAILURE(WriteSettings(ini));
    ASSERT_NO_FATAL_FAILURE(Load());
    int result = RunSetupDialog(plugIn, [&](HWND dialog) {
        // Changes all three settings away from the file: a new address, set_mail from 1 to 0 and
        // set_save from 0 to 1. A leak of any one would show in the forward below.
        SetDlgItemTextA(dialog, IDC_FORWARD_ADDRESS, "edited@example.jp");
        ClickControl(dialog, IDC_AUTO_SET_ADDRESS);
        ClickControl(dialog, IDC_AUTO_SAVE);
        GetParam().dismiss(dialog);
    });
    EXPECT_EQ(result, 1);
    // A byte comparison also catches a rewrite that keeps the values but changes the layout.
    EXPECT_EQ(SettingsFileBytes(), ini);
    bool saved = true;
    EXPECT_EQ(NextForwardTo(&saved), "kept@example.jp");
    EXPECT_FALSE(saved);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, SettingsDialogDismissed,
    ::testing::Values(DismissCase{"CancelButton", [](HWND dialog) { ClickControl(dialog, IDCANCEL); }},
                      DismissCase{"EscapeKey",
                                  [](HWND dialog) {
                                      HWND edit = GetDlgItem(dialog, IDC_FORWARD_ADDRESS);
                                      // Posted, not sent, so that the key passes through the modal
                                      // loop, where dialog keyboard handling turns Escape into a
                                      // cancel. A sent message would go straight to the edit
                                      // control.
                                      PostMessageA(edit, WM_KEYDOWN, VK_ESCAPE, 0x00010001);
                                  }},
                      DismissCase{"CloseBox",
                                  [](HWND dialog) { PostMessageA(dialog, WM_SYSCOMMAND, SC_CLOSE, 0); }}),
    [](const ::testing::TestParamInfo<DismissCase>& info) { return std::string(info.param.name); });

} // namespace
