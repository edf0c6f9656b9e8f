// Bad settings files, unwritable files and odd calls: the plug-in keeps
// working, holds only sound values, writes nothing before OK, loses nothing.
#include "pe_file.h"
#include "test_support.h"

#include "resource.h"

#include <psapi.h>

#include <initializer_list>

namespace {

std::string Garbage(size_t size)
{
    std::string bytes(size, '\0');
    unsigned state = 12345;
    for (char& c : bytes) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 16);
    }
    return bytes;
}

std::string Utf16WithBom(const std::string& utf8)
{
    std::wstring wide(utf8.size(), L'\0');
    wide.resize(MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &wide[0],
                                    static_cast<int>(wide.size())));
    return std::string("\xFF\xFE", 2) + std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
}

// A settings file, and what the plug-in must make of it: the address and the
// switches the dialog shows (and the hook uses), and the command number;
// for a case whose answer is the platform's, the values listed are what Wine
// gives, and the test expects whatever the platform's own reads give.
struct HostileCase {
    const char* name;
    Answer answer;
    std::string iniBytes;
    std::string address; // as the dialog shows it (ANSI bytes)
    bool autoSet;
    bool autoSave;
    std::string command; // the read-only save command field
};

const std::string kMiB(1 << 20, 'x');

class HostileSettings : public PlugInTest, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileSettings, LoadsWhatTheFileMustGiveAndWritesNothingBeforeOk)
{
    const HostileCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(WriteSettings(c.iniBytes));
    const ShownSettings expected = c.answer == kDocumented ? ShownSettings{c.address, c.autoSet, c.autoSave, c.command}
                                                           : AsThePlatformReads(iniPath);
    ASSERT_NO_FATAL_FAILURE(Load());
    // The hook works with whatever was loaded.
    HWND window = OpenComposeWindow("Fw: x", "y");
    EXPECT_EQ(plugIn.OnOpenCompose(window, 11), 0);
    PumpMessages();
    std::vector<std::string> toValues;
    for (const HeaderCall& call : hostRecord.headerCalls)
        toValues.push_back(call.value);
    EXPECT_EQ(toValues, expected.autoSet ? std::vector<std::string>{expected.address} : std::vector<std::string>());
    const bool posts = expected.autoSet && expected.autoSave && !expected.address.empty();
    EXPECT_EQ(ComposeStateOf(window)->commands,
              posts ? std::vector<WPARAM>{static_cast<WPARAM>(std::stoul(expected.command))} : std::vector<WPARAM>());
    DestroyWindow(window);

    ShownSettings shown = ShowSettings(plugIn);
    EXPECT_EQ(shown.address, expected.address);
    EXPECT_EQ(shown.autoSet, expected.autoSet);
    EXPECT_EQ(shown.autoSave, expected.autoSave);
    EXPECT_EQ(shown.command, expected.command);
    EXPECT_EQ(SettingsFileBytes(), c.iniBytes) << "written before OK";

    // OK writes the switches as "0" or "1", whatever the file held.
    RunSetupDialog(plugIn, [](HWND dialog) { ClickControl(dialog, IDOK); });
    char value[1024];
    GetPrivateProfileStringA("Setting", "set_mail", "", value, sizeof value, iniPath.c_str());
    EXPECT_STREQ(value, expected.autoSet ? "1" : "0");
    GetPrivateProfileStringA("Setting", "set_save", "", value, sizeof value, iniPath.c_str());
    EXPECT_STREQ(value, expected.autoSave ? "1" : "0");
    GetPrivateProfileStringA("Setting", "foward_mail", "<absent>", value, sizeof value, iniPath.c_str());
    EXPECT_EQ(value, expected.address);
}

const char kSound[] = "[Setting]\r\nfoward_mail=a@example.jp\r\nset_mail=1\r\nset_save=1\r\n";

INSTANTIATE_TEST_SUITE_P(
    Files, HostileSettings,
    ::testing::Values(
        HostileCase{"EmptyFile", kDocumented, "", "", false, false, "10518"},
        HostileCase{"BinaryGarbage", kPlatforms, Garbage(4096), "", false, false, "10518"},
        HostileCase{"GarbageAfterASection", kPlatforms, "[Setting]\r\n" + Garbage(4096), "", false, false, "10518"},
        HostileCase{"OneMiBLine", kPlatforms, kMiB, "", false, false, "10518"},
        HostileCase{"OneMiBAddress", kDocumented, "[Setting]\r\nfoward_mail=" + kMiB + "\r\nset_mail=1\r\n", std::string(259, 'x'),
                    true, false, "10518"},
        HostileCase{"OneMiBKeyName", kPlatforms, "[Setting]\r\n" + kMiB + "=1\r\nset_mail=1\r\n", "", true, false, "10518"},
        HostileCase{"NoFinalNewline", kPlatforms, "[Setting]\r\nfoward_mail=fw@example.jp\r\nset_mail=1", "fw@example.jp", true,
                    false, "10518"},
        HostileCase{"Utf16WithByteOrderMark", kPlatforms,
                    Utf16WithBom("[Setting]\r\nfoward_mail=転送@example.jp\r\nset_mail=1\r\nset_save=1\r\n"),
                    Utf8ToShiftJis("転送@example.jp"), true, true, "10518"},
        HostileCase{"FlagAbc", kPlatforms, "[Setting]\r\nfoward_mail=a@example.jp\r\nset_mail=abc\r\nset_save=abc\r\n",
                    "a@example.jp", false, false, "10518"},
        HostileCase{"FlagMinusOne", kPlatforms, "[Setting]\r\nfoward_mail=a@example.jp\r\nset_mail=-1\r\nset_save=-1\r\n",
                    "a@example.jp", true, true, "10518"},
        HostileCase{"FlagLeadingSpace", kPlatforms, "[Setting]\r\nfoward_mail=a@example.jp\r\nset_mail= 1\r\nset_save= 1\r\n",
                    "a@example.jp", true, true, "10518"},
        // Wine's integer reader takes a 0x prefix as hexadecimal; Windows' is not documented.
        HostileCase{"FlagHex", kPlatforms, "[Setting]\r\nfoward_mail=a@example.jp\r\nset_mail=0x10\r\nset_save=0x10\r\n",
                    "a@example.jp", true, true, "10518"},
        HostileCase{"FlagHuge", kPlatforms, "[Setting]\r\nset_mail=99999999999999999999\r\nset_save=4294967296\r\n", "", true,
                    false, "10518"},
        HostileCase{"CommandAbc", kPlatforms, std::string(kSound) + "[Command]\r\nSaveToOutbox=abc\r\n", "a@example.jp", true,
                    true, "0"},
        HostileCase{"Command2Pow32", kPlatforms, std::string(kSound) + "[Command]\r\nSaveToOutbox=4294967296\r\n",
                    "a@example.jp", true, true, "0"},
        HostileCase{"CommandNegative", kPlatforms, std::string(kSound) + "[Command]\r\nSaveToOutbox=-5\r\n", "a@example.jp",
                    true, true, "-5"},
        HostileCase{"DuplicateKeysAndSections", kPlatforms,
                    "[Setting]\r\nfoward_mail=first@example.jp\r\nset_mail=1\r\nfoward_mail=second@example.jp\r\n"
                    "[Setting]\r\nset_mail=0\r\nfoward_mail=third@example.jp\r\n",
                    "first@example.jp", true, false, "10518"},
        // For Wine's reader the file ends at a NUL byte.
        HostileCase{"NulBytes", kPlatforms, std::string("[Setting]\r\nfoward_mail=a\0b@example.jp\r\nset_mail=1\r\n", 42), "a",
                    false, false, "10518"},
        // Under Wine a character cut short becomes the code page's default character "・".
        HostileCase{"LoneLeadByteAtEnd", kPlatforms, "[Setting]\r\nset_mail=1\r\nfoward_mail=fw@example.jp\x83",
                    Utf8ToShiftJis("fw@example.jp・"), true, false, "10518"}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

// OK that cannot store the settings says so in a message box owned by the
// dialog; the new values are in use all the same, and the file is unchanged.
class UnwritableSettings : public PlugInTest {
protected:
    // Types a new address, clicks the switches given and presses OK: the
    // warning must follow.
    void OkWithNewValuesWarns(std::initializer_list<int> switches)
    {
        HWND dialogShown = nullptr;
        std::vector<SeenMessageBox> boxes;
        int result = RunSetupDialog(
            plugIn,
            [&](HWND dialog) {
                dialogShown = dialog;
                SetDlgItemTextA(dialog, IDC_FORWARD_ADDRESS, "new@example.jp");
                for (int control : switches)
                    ClickControl(dialog, control);
                ClickControl(dialog, IDOK);
            },
            &boxes);
        EXPECT_EQ(result, 1);
        ExpectSettingsNotSavedBox(boxes, dialogShown, iniPath);
    }

    void ExpectOkKeepsFileButUsesNewValues(const std::string& fileBefore)
    {
        OkWithNewValuesWarns({IDC_AUTO_SET_ADDRESS});
        HWND window = OpenComposeWindow("Fw: x", "y");
        plugIn.OnOpenCompose(window, 11);
        ASSERT_EQ(hostRecord.headerCalls.size(), 1u);
        EXPECT_EQ(hostRecord.headerCalls[0].value, "new@example.jp");
        DestroyWindow(window);
        EXPECT_EQ(SettingsFileBytes(), fileBefore);
    }
};

TEST_F(UnwritableSettings, AReadOnlyFileStaysAsItWasAndMemoryTakesTheNewValues)
{
    const std::string ini = "[Setting]\r\nfoward_mail=old@example.jp\r\nset_mail=0\r\n";
    ASSERT_NO_FATAL_FAILURE(WriteSettings(ini));
    SetFileAttributesA(iniPath.c_str(), FILE_ATTRIBUTE_READONLY);
    HANDLE probe = CreateFileA(iniPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    // Windows refuses a write to a read-only file whoever asks. Wine keeps the
    // attribute as the file's mode, which a process that may override modes
    // (root) ignores: the test command runs Wine without that power.
    if (probe != INVALID_HANDLE_VALUE) {
        CloseHandle(probe);
        SetFileAttributesA(iniPath.c_str(), FILE_ATTRIBUTE_NORMAL);
        FAIL() << "the read-only attribute did not stop a write: this process may override file modes (root); "
                  "run it as scripts/test.sh does, without that power";
    }
    ASSERT_NO_FATAL_FAILURE(Load());
    ExpectOkKeepsFileButUsesNewValues(ini);
    SetFileAttributesA(iniPath.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(UnwritableSettings, AFileAnotherProgramHoldsStaysAsItWasAndMemoryTakesTheNewValues)
{
    const std::string ini = "[Setting]\r\nfoward_mail=old@example.jp\r\nset_mail=0\r\n";
    ASSERT_NO_FATAL_FAILURE(WriteSettings(ini));
    ASSERT_NO_FATAL_FAILURE(Load());
    // Open for reading, shared with readers only: nobody may write it meanwhile.
    HANDLE held = CreateFileA(iniPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    ExpectOkKeepsFileButUsesNewValues(ini);
    CloseHandle(held);
}

TEST_F(UnwritableSettings, AFolderInTheFilesPlaceIsLeftAlone)
{
    ASSERT_TRUE(CreateDirectoryA(iniPath.c_str(), nullptr));
    ASSERT_NO_FATAL_FAILURE(Load());
    ExpectOkKeepsFileButUsesNewValues("");
    EXPECT_TRUE(GetFileAttributesA(iniPath.c_str()) & FILE_ATTRIBUTE_DIRECTORY);
}

// One write of OK's three failing is enough for the warning, whichever it is
// and whatever the writes after it do; every write is tried all the same: the
// file holds what the other two writes leave (the platform's layout), which
// under Wine is the file listed.
struct FailedWriteCase {
    const char* name;
    const char* key;
    const char* fileAfter; // what the other two writes left in the file under Wine
};

class OneFailedWrite : public UnwritableSettings, public ::testing::WithParamInterface<FailedWriteCase> {};

TEST_P(OneFailedWrite, WarnsAndTriesTheOtherWrites)
{
    const FailedWriteCase& c = GetParam();
    const std::string before = "[Setting]\r\nfoward_mail=old@example.jp\r\nset_mail=0\r\nset_save=0\r\n";
    ASSERT_NO_FATAL_FAILURE(WriteSettings(before));
    hostRecord.failedSystemCall = std::string("WritePrivateProfileStringA Setting ") + c.key;
    DWORD error = 0;
    ASSERT_TRUE(LoadPlugInResolvingImports(dllPath, &plugIn, &error)) << error;
    OkWithNewValuesWarns({IDC_AUTO_SET_ADDRESS, IDC_AUTO_SAVE});
    std::vector<IniWrite> others;
    for (const IniWrite& write : {IniWrite{"Setting", "foward_mail", "new@example.jp"},
                                  IniWrite{"Setting", "set_mail", "1"}, IniWrite{"Setting", "set_save", "1"}}) {
        if (std::string(write.key) != c.key)
            others.push_back(write);
    }
    EXPECT_EQ(SettingsFileBytes(), AsThePlatformWrites(iniPath, &before, others));
}

INSTANTIATE_TEST_SUITE_P(
    Writes, OneFailedWrite,
    ::testing::Values(
        FailedWriteCase{"Address", "foward_mail",
                        "[Setting]\r\nfoward_mail=old@example.jp\r\nset_mail=1\r\nset_save=1\r\n"},
        FailedWriteCase{"AutoSet", "set_mail",
                        "[Setting]\r\nfoward_mail=new@example.jp\r\nset_mail=0\r\nset_save=1\r\n"},
        FailedWriteCase{"AutoSave", "set_save",
                        "[Setting]\r\nfoward_mail=new@example.jp\r\nset_mail=1\r\nset_save=0\r\n"}),
    [](const ::testing::TestParamInfo<FailedWriteCase>& info) { return std::string(info.param.name); });

class OddCalls : public PlugInTest {};

TEST_F(OddCalls, AComposeHandleThatIsNoWindowIsHarmless)
{
    ASSERT_NO_FATAL_FAILURE(WriteSettings("[Setting]\r\nfoward_mail=fw@example.jp\r\nset_mail=1\r\nset_save=1\r\n"));
    ASSERT_NO_FATAL_FAILURE(Load());
    HWND notAWindow = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x7654320));
    ASSERT_FALSE(IsWindow(notAWindow));
    EXPECT_EQ(plugIn.OnOpenCompose(notAWindow, 11), 0);
    EXPECT_EQ(plugIn.OnOpenCompose(nullptr, 11), 0);
    PumpMessages();
    // The host is told, and decides; the failed post changes nothing.
    ASSERT_EQ(hostRecord.headerCalls.size(), 2u);
    EXPECT_EQ(hostRecord.headerCalls[0].window, notAWindow);
    // A real window afterwards is served as usual.
    HWND window = OpenComposeWindow("Fw: x", "y");
    plugIn.OnOpenCompose(window, 11);
    PumpMessages();
    EXPECT_EQ(ComposeStateOf(window)->commands, std::vector<WPARAM>{kSaveToOutboxCommand});
}

struct ProcessUse {
    DWORD handles;
    SIZE_T privateBytes;
};

ProcessUse MeasureProcess(void)
{
    ProcessUse use = {};
    GetProcessHandleCount(GetCurrentProcess(), &use.handles);
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    use.privateBytes = counters.PagefileUsage;
    return use;
}

class Endurance : public PlugInTest {};

TEST_F(Endurance, AThousandLoadsAndUnloadsLeaveHandlesAndMemoryFlat)
{
    ASSERT_NO_FATAL_FAILURE(WriteSettings("[Setting]\r\nfoward_mail=fw@example.jp\r\nset_mail=1\r\nset_save=1\r\n"));
    auto cycle = [&](int times) {
        for (int i = 0; i < times && !HasFatalFailure(); ++i) {
            Load();
            Unload();
        }
    };
    cycle(50); // let the system's caches settle
    ASSERT_FALSE(HasFatalFailure());
    ProcessUse before = MeasureProcess();
    cycle(1000);
    ASSERT_FALSE(HasFatalFailure());
    ProcessUse after = MeasureProcess();
    EXPECT_LE(after.handles, before.handles + 2) << before.handles << " -> " << after.handles;
    EXPECT_LE(after.privateBytes, before.privateBytes + 256 * 1024)
        << before.privateBytes << " -> " << after.privateBytes;
}

TEST_F(Endurance, TheDialogOpensAndClosesTwoHundredTimes)
{
    ASSERT_NO_FATAL_FAILURE(Load());
    for (int i = 0; i < 10; ++i)
        RunSetupDialog(plugIn, [](HWND dialog) { ClickControl(dialog, IDCANCEL); });
    ProcessUse before = MeasureProcess();
    for (int i = 0; i < 200; ++i) {
        int result = WithDialogAction([i](HWND dialog) { ClickControl(dialog, i % 2 ? IDOK : IDCANCEL); },
                                      [&] { return plugIn.OnPlugInSetup(nullptr); });
        ASSERT_EQ(result, 1) << "round " << i;
        ASSERT_FALSE(HasFailure()) << "round " << i;
    }
    ProcessUse after = MeasureProcess();
    EXPECT_LE(after.handles, before.handles + 2) << before.handles << " -> " << after.handles;
    EXPECT_LE(after.privateBytes, before.privateBytes + 512 * 1024)
        << before.privateBytes << " -> " << after.privateBytes;
}

} // namespace

namespace {

// Many plug-ins share the host's address space: when another module sits at
// Velisto's preferred base, the system moves it, and it must work the same.
TEST_F(OddCalls, WorksWhenLoadedAwayFromItsPreferredBase)
{
    PeTables tables = ReadPeTables(ReadFileBytes(dllPath));
    ASSERT_TRUE(tables.valid);
    void* taken = VirtualAlloc(reinterpret_cast<void*>(static_cast<uintptr_t>(tables.imageBase)), 0x10000,
                               MEM_RESERVE, PAGE_NOACCESS);
    ASSERT_NE(taken, nullptr) << "could not occupy the preferred base";
    ASSERT_NO_FATAL_FAILURE(WriteSettings("[Setting]\r\nfoward_mail=fw@example.jp\r\nset_mail=1\r\nset_save=1\r\n"));
    ASSERT_NO_FATAL_FAILURE(Load());
    EXPECT_NE(reinterpret_cast<uintptr_t>(plugIn.module), static_cast<uintptr_t>(tables.imageBase));
    HWND window = OpenComposeWindow("Fw: x", "y");
    plugIn.OnOpenCompose(window, 11);
    PumpMessages();
    ASSERT_EQ(hostRecord.headerCalls.size(), 1u);
    EXPECT_EQ(hostRecord.headerCalls[0].value, "fw@example.jp");
    EXPECT_EQ(ComposeStateOf(window)->commands, std::vector<WPARAM>{kSaveToOutboxCommand});
    GuardedInfoRecord guarded;
    plugIn.OnPlugInInfo(&guarded.record);
    EXPECT_STREQ(guarded.record.vendor, "Pennavel");
    EXPECT_TRUE(guarded.GuardsIntact()) << "the plug-in wrote outside the host's record";
    EXPECT_EQ(ShowSettings(plugIn).address, "fw@example.jp");
    Unload();
    VirtualFree(taken, 0, MEM_RELEASE);
}

} // namespace
