// A compose window opened for a forward without modification (mode 11) gets
// the configured address as its To and, with auto-save on, the posted save
// command; every other window is left alone.
#include "test_support.h"

namespace {

// Builds the text of the settings file. An empty command leaves the whole [Command] section out,
// so the plug-in has to fall back on its built-in number; the "Default" case below depends on
// that.
std::string Settings(const std::string& address, int autoSet, int autoSave, const std::string& command = "")
{
    // The spelling foward_mail has to stay as it is: image_test.cpp looks for the same bytes among
    // the DLL's constants, and under another key the plug-in would not find the address.
    std::string ini = "[Setting]\r\nfoward_mail=" + address + "\r\nset_mail=" + std::to_string(autoSet) +
                      "\r\nset_save=" + std::to_string(autoSave) + "\r\n";
    // Tests for empty text, not for zero, so the command "0" is still written to the file.
    if (!command.empty())
        ini += "[Command]\r\nSaveToOutbox=" + command + "\r\n";
    return ini;
}

class ComposeHook : public PlugInTest {
protected:
    // Opens a compose window and reports it to the plug-in as the host does.
    HWND OpenCompose(int mode)
    {
        // The subject and body are the same for every mode, so a test's outcome can depend only on
        // the mode and the settings.
        HWND window = OpenComposeWindow("Fw: report", "original text");
        EXPECT_EQ(plugIn.OnOpenCompose(window, mode), 0);
        return window;
    }
};

struct HookCase {
    const char* name;
    int mode;
    const char* address;
    int autoSet;
    int autoSave;
    // Kept apart from saves because the two can differ: with an empty address To is still set, but
    // no save command follows.
    bool setsTo;
    bool saves;
};

class ComposeHookTable : public ComposeHook, public ::testing::WithParamInterface<HookCase> {};

TEST_P(ComposeHookTable, SetsToAndSavesOnlyWhenAsked)
{
    const HookCase& c = GetParam();
    // An ASSERT inside a helper only returns from that helper; this wrapper ends the test as well,
    // so it does not go on with settings that were never written.
    ASSERT_NO_FATAL_FAILURE(WriteSettings(Settings(c.address, c.autoSet, c.autoSave)));
    ASSERT_NO_FATAL_FAILURE(Load());
    HWND window = OpenCompose(c.mode);
    // Fetched while the window exists and read again after the save has closed it, so the state
    // must outlive its window.
    const ComposeState* state = ComposeStateOf(window);

    if (c.setsTo) {
        // ASSERT rather than EXPECT, because the next lines index the first element.
        ASSERT_EQ(hostRecord.headerCalls.size(), 1u);
        EXPECT_EQ(hostRecord.headerCalls[0].window, window);
        EXPECT_EQ(hostRecord.headerCalls[0].header, "To");
        EXPECT_EQ(hostRecord.headerCalls[0].value, c.address);
    } else {
        EXPECT_TRUE(hostRecord.headerCalls.empty());
    }
    // Posted, not sent: nothing has reached the window before the host pumps.
    EXPECT_TRUE(state->commands.empty());
    PumpMessages();
    if (c.saves) {
        // Comparing the whole vector also catches a command posted twice, or any other command
        // beside it.
        EXPECT_EQ(state->commands, std::vector<WPARAM>{kSaveToOutboxCommand});
        EXPECT_EQ(state->commandLParams, std::vector<LPARAM>{0});
        EXPECT_TRUE(state->closed);
        // The saved text must already hold the new To, which proves that the header was set before
        // the save ran. The closing line break rejects an address with something appended.
        EXPECT_NE(ReadFileBytes(state->savedFile).find("To: " + std::string(c.address) + "\r\n"), std::string::npos);
    } else {
        EXPECT_TRUE(state->commands.empty());
        EXPECT_FALSE(state->closed);
        // Only a window that was not saved is still open here; the saved one has closed itself.
        DestroyWindow(window);
    }
    EXPECT_TRUE(hostRecord.unexpectedCalls.empty());
}

// The modes on both sides of 11 catch a range test in place of an equality. 11 + 0x10000 is 65547,
// whose low 16 bits are 11, so it would pass as a forward if the mode were cut to 16 bits.
INSTANTIATE_TEST_SUITE_P(
    Settings, ComposeHookTable,
    ::testing::Values(HookCase{"ForwardBothOn", 11, "fw@example.jp", 1, 1, true, true},
                      HookCase{"ForwardAutoSetOnly", 11, "fw@example.jp", 1, 0, true, false},
                      // Auto-save depends on auto-set.
                      HookCase{"ForwardAutoSaveOnly", 11, "fw@example.jp", 0, 1, false, false},
                      HookCase{"ForwardBothOff", 11, "fw@example.jp", 0, 0, false, false},
                      // No recipient: To is set to the empty text, but nothing is saved.
                      HookCase{"ForwardEmptyAddress", 11, "", 1, 1, true, false},
                      HookCase{"Mode0", 0, "fw@example.jp", 1, 1, false, false},
                      HookCase{"Mode1", 1, "fw@example.jp", 1, 1, false, false},
                      HookCase{"Mode10", 10, "fw@example.jp", 1, 1, false, false},
                      HookCase{"Mode12", 12, "fw@example.jp", 1, 1, false, false},
                      HookCase{"ModeMinus1", -1, "fw@example.jp", 1, 1, false, false},
                      HookCase{"Mode11PlusHighBits", 11 + 0x10000, "fw@example.jp", 1, 1, false, false}),
    [](const ::testing::TestParamInfo<HookCase>& info) { return std::string(info.param.name); });

TEST_F(ComposeHook, PassesTheAddressBytesAsStored)
{
    // In Shift-JIS the second byte of 表 is 0x5C, the backslash, so code that treats the address as
    // escaped text or a path would damage it. The comma checks that two recipients stay one value.
    const std::string address = Utf8ToShiftJis("山田 太郎 <taro@example.jp>, 表示 <hyouji@example.jp>");
    // Auto-save is off so that the window stays open and its headers can be read below.
    ASSERT_NO_FATAL_FAILURE(WriteSettings(Settings(address, 1, 0)));
    ASSERT_NO_FATAL_FAILURE(Load());
    HWND window = OpenCompose(11);
    ASSERT_EQ(hostRecord.headerCalls.size(), 1u);
    EXPECT_EQ(hostRecord.headerCalls[0].value, address);
    EXPECT_EQ(ComposeStateOf(window)->headers.at("To"), address);
    DestroyWindow(window);
}

struct CommandCase {
    const char* name;
    const char* configured; // "" : not in the file
    WPARAM posted;
};

class ComposeHookCommand : public ComposeHook, public ::testing::WithParamInterface<CommandCase> {};

// A command's wParam normally carries the identifier in its low word only. 70000 is 0x11170, which
// would arrive as 4464 if it were cut to 16 bits. "Zero" shows that a configured 0 is posted as a
// number and not taken for a missing setting.
TEST_P(ComposeHookCommand, PostsTheConfiguredNumberAsTheWholeWParam)
{
    const CommandCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(WriteSettings(Settings("fw@example.jp", 1, 1, c.configured)));
    ASSERT_NO_FATAL_FAILURE(Load());
    HWND window = OpenCompose(11);
    const ComposeState* state = ComposeStateOf(window);
    EXPECT_TRUE(state->commands.empty());
    PumpMessages();
    EXPECT_EQ(state->commands, std::vector<WPARAM>{c.posted});
    EXPECT_EQ(state->commandLParams, std::vector<LPARAM>{0});
    DestroyWindow(window);
}

INSTANTIATE_TEST_SUITE_P(Numbers, ComposeHookCommand,
                         ::testing::Values(CommandCase{"Default", "", 10518}, CommandCase{"Configured777", "777", 777},
                                           CommandCase{"Zero", "0", 0},
                                           CommandCase{"Above16Bits", "70000", 70000}),
                         [](const ::testing::TestParamInfo<CommandCase>& info) { return std::string(info.param.name); });

// The hook does its work once per window, each time it is called.
TEST_F(ComposeHook, ActsOnEveryForwardWindowSeparately)
{
    ASSERT_NO_FATAL_FAILURE(WriteSettings(Settings("fw@example.jp", 1, 1)));
    ASSERT_NO_FATAL_FAILURE(Load());
    // Both windows are opened before any message is pumped, so two saves are pending at once and
    // each must reach its own window.
    HWND first = OpenCompose(11);
    HWND second = OpenCompose(11);
    PumpMessages();
    ASSERT_EQ(hostRecord.headerCalls.size(), 2u);
    EXPECT_EQ(hostRecord.headerCalls[0].window, first);
    EXPECT_EQ(hostRecord.headerCalls[1].window, second);
    EXPECT_EQ(ComposeStateOf(first)->commands, std::vector<WPARAM>{kSaveToOutboxCommand});
    EXPECT_EQ(ComposeStateOf(second)->commands, std::vector<WPARAM>{kSaveToOutboxCommand});
    EXPECT_NE(ComposeStateOf(first)->savedFile, ComposeStateOf(second)->savedFile);
}

} // namespace
