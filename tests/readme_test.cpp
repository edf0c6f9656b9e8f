// What the release's readmes and the repository's README.md promise, read from
// the documents themselves (built into this program, the readmes as the
// archive has them) and held against the real DLL: the plug-in's name in the
// list, the dialog's caption and labels, the settings file's name, keys, order
// and example, the default save command, the address's limit, and the ways out
// of the dialog that change nothing. A document that drifts from the plug-in
// fails here, named.
#include "test_support.h"

#include "resource.h"

#include <cstdlib>
#include <cstring>
#include <map>

namespace {

// Where a readme states each fact: the text just before it and just after.
struct Marked {
    const char* before;
    const char* after;
};

struct ReadmeCase {
    const char* name;
    const char* resource;
    Marked listName;       // the name Becky!'s plug-in list shows
    Marked settingsFile;   // the settings file's name
    Marked saveCommand;    // the default save command
    Marked addressLimit;   // the address's limit in bytes
    const char* indent;    // what starts each line of the example settings file
    Marked unchanged;      // the ways out of the dialog that change nothing, as a list
    const char* ways[3];   // their names there: the Cancel button, the Esc key, the close box
};

void PrintTo(const ReadmeCase& readme, std::ostream* out)
{
    *out << readme.name;
}

// The readme as the archive has it, in UTF-8, lines ended by '\n' alone.
std::string ReadmeText(const char* resource)
{
    HRSRC found = FindResourceA(GetModuleHandleA(nullptr), resource, MAKEINTRESOURCEA(10) /* RT_RCDATA */);
    HGLOBAL loaded = found ? LoadResource(GetModuleHandleA(nullptr), found) : nullptr;
    if (!loaded) {
        ADD_FAILURE() << "no readme " << resource << " in the test program";
        return "";
    }
    std::string text(static_cast<const char*>(LockResource(loaded)), SizeofResource(GetModuleHandleA(nullptr), found));
    std::string lines;
    for (char c : text)
        if (c != '\r')
            lines += c;
    return lines;
}

// The text between the first `before` and the next `after`; a fact the readme
// no longer states fails the test.
std::string Fact(const std::string& readme, const Marked& marked)
{
    size_t start = readme.find(marked.before);
    size_t end = start == std::string::npos ? start : readme.find(marked.after, start + strlen(marked.before));
    if (end == std::string::npos) {
        ADD_FAILURE() << "the readme no longer says \"" << marked.before << "…" << marked.after << "\"";
        return "<not stated>";
    }
    start += strlen(marked.before);
    return readme.substr(start, end - start);
}

// The example settings file: its lines from the one "[Setting]" on, each with
// the indent the document gives them, up to a line without it (or the end of
// a fenced block).
std::vector<std::string> ExampleSettingsFile(const std::string& readme, const std::string& indent)
{
    std::vector<std::string> lines;
    size_t at = readme.find("\n" + indent + "[Setting]\n");
    if (at == std::string::npos) {
        ADD_FAILURE() << "the document shows no settings file";
        return lines;
    }
    for (++at; readme.compare(at, indent.size(), indent) == 0 && readme[at + indent.size()] != '\n' &&
               readme.compare(at, 3, "```") != 0;) {
        size_t end = readme.find('\n', at);
        lines.push_back(readme.substr(at + indent.size(), end - at - indent.size()));
        at = end + 1;
    }
    return lines;
}

struct IniLine {
    std::string section, key, value;
};

std::vector<IniLine> KeysOf(const std::vector<std::string>& file)
{
    std::vector<IniLine> keys;
    std::string section;
    for (const std::string& line : file) {
        if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
            section = line.substr(1, line.size() - 2);
        } else {
            size_t equals = line.find('=');
            EXPECT_NE(equals, std::string::npos) << "not a key: " << line;
            if (equals != std::string::npos)
                keys.push_back({section, line.substr(0, equals), line.substr(equals + 1)});
        }
    }
    return keys;
}

std::string FileName(const std::string& path)
{
    return path.substr(path.find_last_of('\\') + 1);
}

class ReleaseReadme : public PlugInTest, public ::testing::WithParamInterface<ReadmeCase> {};

// The example file, written as the readme shows it beside the DLL under the
// name the readme gives, is read as the readme says; and OK writes the keys of
// [Setting] in the readme's order (never the command, which only an edit sets).
TEST_P(ReleaseReadme, ItsSettingsFileIsTheOneThePlugInReadsAndWrites)
{
    const std::string readme = ReadmeText(GetParam().resource);
    EXPECT_EQ(Fact(readme, GetParam().settingsFile), FileName(iniPath));
    const std::vector<IniLine> keys = KeysOf(ExampleSettingsFile(readme, GetParam().indent));
    ASSERT_EQ(keys.size(), 4u);
    std::string example;
    for (const std::string& line : ExampleSettingsFile(readme, GetParam().indent))
        example += line + "\r\n";
    ASSERT_NO_FATAL_FAILURE(WriteSettings(Utf8ToShiftJis(example)));
    ASSERT_NO_FATAL_FAILURE(Load());
    const ShownSettings shown = ShowSettings(plugIn);
    std::map<std::string, std::string> value;
    for (const IniLine& key : keys)
        value[key.section + "." + key.key] = key.value;
    EXPECT_EQ(shown.address, Utf8ToShiftJis(value["Setting.foward_mail"]));
    EXPECT_EQ(shown.autoSet, value["Setting.set_mail"] != "0");
    EXPECT_EQ(shown.autoSave, value["Setting.set_save"] != "0");
    EXPECT_EQ(shown.command, value["Command.SaveToOutbox"]);

    Unload();
    ASSERT_TRUE(DeleteFileA(iniPath.c_str()));
    ASSERT_NO_FATAL_FAILURE(Load());
    RunSetupDialog(plugIn, [&](HWND dialog) {
        SetDlgItemTextA(dialog, IDC_FORWARD_ADDRESS, Utf8ToShiftJis(value["Setting.foward_mail"]).c_str());
        if (value["Setting.set_mail"] != "0")
            ClickControl(dialog, IDC_AUTO_SET_ADDRESS);
        if (value["Setting.set_save"] != "0")
            ClickControl(dialog, IDC_AUTO_SAVE);
        ClickControl(dialog, IDOK);
    });
    std::vector<IniWrite> written;
    for (const IniLine& key : keys)
        if (key.section == "Setting")
            written.push_back({"Setting", key.key.c_str(), Utf8ToShiftJis(key.value)});
    EXPECT_EQ(SettingsFileBytes(), AsThePlatformWrites(iniPath, nullptr, written));
}

// The name in the plug-in list, the save command with no settings file, and
// the address's limit, each as the readme states it.
TEST_P(ReleaseReadme, ItsNameCommandAndLimitAreThePlugInsOwn)
{
    const std::string readme = ReadmeText(GetParam().resource);
    ASSERT_NO_FATAL_FAILURE(Load());
    GuardedInfoRecord guarded;
    plugIn.OnPlugInInfo(&guarded.record);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&guarded.record)), Utf8ToShiftJis(Fact(readme, GetParam().listName)));
    EXPECT_EQ(ShowSettings(plugIn).command, Fact(readme, GetParam().saveCommand));

    const int limit = atoi(Fact(readme, GetParam().addressLimit).c_str());
    const std::string typed(limit + 40, 'a');
    RunSetupDialog(plugIn, [&](HWND dialog) {
        SetDlgItemTextA(dialog, IDC_FORWARD_ADDRESS, typed.c_str());
        ClickControl(dialog, IDOK);
    });
    EXPECT_EQ(ShowSettings(plugIn).address, typed.substr(0, limit));
}

// The ways out of the dialog that the document says change nothing are the
// Cancel button, the Esc key and the close box, no more and no fewer; each of
// them, taken after every setting was changed, leaves the file and what the
// plug-in uses as they were.
TEST_P(ReleaseReadme, ItsWaysOutThatChangeNothingChangeNothing)
{
    const std::string readme = ReadmeText(GetParam().resource);
    std::string listed = Fact(readme, GetParam().unchanged);
    for (const char* way : GetParam().ways) {
        const size_t at = listed.find(way);
        ASSERT_NE(at, std::string::npos) << "the document does not name \"" << way << "\" among them: " << listed;
        listed.erase(at, strlen(way));
    }
    for (const char* separator : {", ", " or ", " and ", "、"})
        for (size_t at; (at = listed.find(separator)) != std::string::npos;)
            listed.erase(at, strlen(separator));
    EXPECT_EQ(listed, "") << "the document names another way out that changes nothing";

    void (*const ways[])(HWND) = {
        [](HWND dialog) { ClickControl(dialog, IDCANCEL); },
        [](HWND dialog) { PostMessageA(GetDlgItem(dialog, IDC_FORWARD_ADDRESS), WM_KEYDOWN, VK_ESCAPE, 0x00010001); },
        [](HWND dialog) { PostMessageA(dialog, WM_SYSCOMMAND, SC_CLOSE, 0); }};
    const std::string ini = "[Setting]\r\nfoward_mail=kept@example.jp\r\nset_mail=1\r\nset_save=0\r\n";
    for (size_t way = 0; way < 3; ++way) {
        SCOPED_TRACE(GetParam().ways[way]);
        ASSERT_NO_FATAL_FAILURE(WriteSettings(ini));
        ASSERT_NO_FATAL_FAILURE(Load());
        RunSetupDialog(plugIn, [&](HWND dialog) {
            SetDlgItemTextA(dialog, IDC_FORWARD_ADDRESS, "edited@example.jp");
            ClickControl(dialog, IDC_AUTO_SET_ADDRESS);
            ClickControl(dialog, IDC_AUTO_SAVE);
            ways[way](dialog);
        });
        EXPECT_EQ(SettingsFileBytes(), ini);
        const ShownSettings shown = ShowSettings(plugIn);
        EXPECT_EQ(shown.address, "kept@example.jp");
        EXPECT_TRUE(shown.autoSet);
        EXPECT_FALSE(shown.autoSave);
        Unload();
    }
}

// The Japanese readme and README.md name the dialog's caption and each setting
// by the dialog's own texts (the English readme translates them).
struct DialogTexts {
    const char* resource;
    Marked settings;   // the part that lists the settings
    Marked label;      // each setting's label in it
    Marked caption;
};

class DocumentDialog : public PlugInTest {
protected:
    void ExpectTheDialogsTexts(const DialogTexts& document);
};

void DocumentDialog::ExpectTheDialogsTexts(const DialogTexts& document)
{
    const std::string readme = ReadmeText(document.resource);
    const std::string settings = Fact(readme, document.settings);
    const Marked& label = document.label;
    std::vector<std::string> labels;
    for (size_t at = settings.find(label.before); at != std::string::npos; at = settings.find(label.before, at + 1)) {
        size_t start = at + strlen(label.before);
        labels.push_back(settings.substr(start, settings.find(label.after, start) - start));
    }
    ASSERT_EQ(labels.size(), 4u) << "the document lists the dialog's four settings, each on a line of its own";
    const std::string caption = Fact(readme, document.caption);
    ASSERT_NO_FATAL_FAILURE(Load());
    std::vector<std::string> texts;
    std::string shownCaption;
    RunSetupDialog(plugIn, [&](HWND dialog) {
        char text[256];
        GetWindowTextA(dialog, text, sizeof text);
        shownCaption = text;
        for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
            GetWindowTextA(child, text, sizeof text);
            texts.push_back(text);
        }
        ClickControl(dialog, IDCANCEL);
    });
    EXPECT_EQ(shownCaption, Utf8ToShiftJis(caption));
    const std::string colon = Utf8ToShiftJis("：");
    for (const std::string& label : labels) {
        bool shown = false;
        for (const std::string& text : texts)
            shown = shown || text == Utf8ToShiftJis(label) || text == Utf8ToShiftJis(label) + colon;
        EXPECT_TRUE(shown) << "the dialog has no control \"" << label << "\"";
    }
}

class JapaneseReadme : public DocumentDialog {};

TEST_F(JapaneseReadme, ItsDialogTextsAreTheDialogs)
{
    ExpectTheDialogsTexts({"README_JA", {"■ 設定\n", "\n■"}, {"\n・", "\n"},
                                  {"Velisto の設定を開くと、\n「", "」ダイアログ"}});
}

class ReadmeMd : public DocumentDialog {};

TEST_F(ReadmeMd, ItsDialogTextsAreTheDialogs)
{
    ExpectTheDialogsTexts({"README_MD", {"## Settings\n", "\n## "}, {"\n- **", "**"}, {"The dialog 「", "」 shows:"}});
}

INSTANTIATE_TEST_SUITE_P(
    Archive, ReleaseReadme,
    ::testing::Values(ReadmeCase{"Japanese", "README_JA", {"プラグインの一覧に「", "」"}, {"Velisto.dll と同じフォルダの ", " に"},
                                 {"通常は ", " です"}, {"転送先のアドレスです（", " バイトまで"}, "    ",
                                 {"すぐに有効になります。", "では"}, {"キャンセル", "Esc キー", "閉じるボタン"}},
                      ReadmeCase{"English", "README_EN", {"The plug-in list shows it as 「", "」"},
                                 {"The settings are kept in ", " next to"}, {"normally ", "."}, {"up to ", " bytes"},
                                 "    ", {"takes effect at once; ", " change nothing"}, {"Cancel", "Esc", "the close box"}},
                      ReadmeCase{"ReadmeMd", "README_MD", {"The plug-in appears in its plug-in list as 「", "」"},
                                 {"The settings live in `", "` next to"}, {"command, ", " unless"}, {"(up to ", " bytes)"},
                                 "", {"take effect at once. ", " change nothing"}, {"Cancel", "Esc", "the close box"}}),
    [](const ::testing::TestParamInfo<ReadmeCase>& info) { return std::string(info.param.name); });


} // namespace
