// What the plug-in tells the host about itself, and the callbacks that do nothing.
#include "test_support.h"
#include "velisto_version.h"

#include <cstring>

namespace {

class PlugInInfo : public PlugInTest {};

TEST_F(PlugInInfo, WritesTheFourTextsInShiftJisAndLeavesTheRestOfEachField)
{
    // A fatal failure inside Load() only returns from Load(), so the macro is what ends this test
    // before it calls into a plug-in that isn't there.
    ASSERT_NO_FATAL_FAILURE(Load());
    struct Field {
        size_t offset;
        size_t size;
        std::string text; // Shift_JIS, without terminator
    };
    // The fields lie back to back: each offset is the previous offset plus its size, and the last
    // ends at 240 + 256 = 496.
    const Field fields[] = {
        {0, 80, Utf8ToShiftJis("Becky! Velisto プラグイン")},
        {80, 80, "Pennavel"},
        {160, 80, VELISTO_VERSION_TEXT},
        {240, 256, Utf8ToShiftJis("「手を加えずに転送」を行ったときにメールアドレスを自動的にセットして送信箱に保存します。")},
    };
    // Pins the converted lengths, so a bad conversion can't weaken the checks below: 15 ASCII
    // bytes, five two-byte characters and the terminator make 26.
    ASSERT_EQ(fields[0].text.size() + 1, 26u);
    ASSERT_EQ(fields[3].text.size() + 1, 89u);

    GuardedInfoRecord guarded;
    EXPECT_EQ(plugIn.OnPlugInInfo(&guarded.record), 0);
    EXPECT_TRUE(guarded.GuardsIntact()) << "the plug-in wrote outside the host's record";

    // Raw offsets test the layout itself, whatever the record's declaration says.
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&guarded.record);
    for (const Field& field : fields) {
        // The length is fixed and includes the terminator, so a missing one shows as a mismatch.
        std::string written(reinterpret_cast<const char*>(bytes + field.offset), field.text.size() + 1);
        EXPECT_EQ(written, field.text + '\0') << "field at " << field.offset;
        // Bytes after the terminator must still hold the 0xA5 fill: for "Pennavel", record bytes
        // 89 to 159. Zero-padding a field fails here.
        for (size_t i = field.text.size() + 1; i < field.size; ++i)
            ASSERT_EQ(bytes[field.offset + i], 0xA5) << "field at " << field.offset << ", byte " << i;
    }
}

class IdleCallbacks : public PlugInTest {};

// The thirteen callbacks without work return 0, whatever they are given, and ask nothing of the host.
TEST_F(IdleCallbacks, ReturnZeroAndTouchNothing)
{
    // Both switches are on and an address is set, so a callback that wrongly did the compose work
    // would leave traces.
    ASSERT_NO_FATAL_FAILURE(WriteSettings("[Setting]\r\nfoward_mail=a@example.jp\r\nset_mail=1\r\nset_save=1\r\n"));
    ASSERT_NO_FATAL_FAILURE(Load());
    const std::string before = SettingsFileBytes();
    HWND window = OpenComposeWindow("s", "b");
    HMENU menu = CreatePopupMenu();
    const int kinds[] = {0, 1, 2, -1, 0x7fffffff};
    for (int kind : kinds) {
        EXPECT_EQ(plugIn.OnStart(), 0);
        EXPECT_EQ(plugIn.OnExit(), 0);
        EXPECT_EQ(plugIn.OnMenuInit(window, menu, kind), 0);
        EXPECT_EQ(plugIn.OnOpenFolder("1234\\Inbox\\"), 0);
        EXPECT_EQ(plugIn.OnOpenMail("1234\\Inbox\\1.msg"), 0);
        EXPECT_EQ(plugIn.OnEveryMinute(), 0);
        EXPECT_EQ(plugIn.OnOutgoing(window, kind), 0);
        EXPECT_EQ(plugIn.OnKeyDispatch(window, VK_F5, kind), 0);
        EXPECT_EQ(plugIn.OnRetrieve("1.msg", "1234\\Inbox\\"), 0);
        EXPECT_EQ(plugIn.OnSend("1.msg"), 0);
        EXPECT_EQ(plugIn.OnFinishRetrieve(kind), 0);
        EXPECT_EQ(plugIn.OnDragDrop("1234\\Inbox\\", "1234\\Trash\\", kind, kind), 0);
        EXPECT_EQ(plugIn.OnBeforeFilter("1234\\Inbox\\", "1.msg", kind), 0);
    }
    EXPECT_EQ(GetMenuItemCount(menu), 0);
    // Posted commands arrive only when messages are pumped; without this the next check could pass
    // too early.
    PumpMessages();
    EXPECT_TRUE(ComposeStateOf(window)->commands.empty());
    EXPECT_EQ(ComposeStateOf(window)->headers.count("To"), 0u);
    EXPECT_TRUE(hostRecord.headerCalls.empty());
    EXPECT_TRUE(hostRecord.unexpectedCalls.empty());
    EXPECT_EQ(SettingsFileBytes(), before);
    DestroyMenu(menu);
    DestroyWindow(window);
}

} // namespace
