// What the release's readmes and the repository's README.md promise, read from
// the documents themselves (built into this program, the readmes as the
// archive has them) and held against the real DLL: the plug-in's name in the
// list, the dialog's caption and labels, the settings file's name, keys, order
// and example, the default save command, the address's limit, and the ways out
// of the dialog that change nothing. A document that drifts from the plug-in
// fails here, named.
#include "test_support.h"

#include "resource.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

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
    Marked japaneseAddress; // the Japanese address that, saved as the document says, reaches To as written
    Marked keptIn;         // the encoding to save the settings file in
    Marked garbledIn;      // the one that garbles the address
    Marked wineReads;      // what Wine reads a file with a UTF-8 byte order mark as
    Marked uninstalling;   // the part that says which files to delete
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

// The To a forward without modification gets from the settings in use.
std::string ForwardedTo(const PlugIn& plugIn)
{
    hostRecord.headerCalls.clear();
    HWND window = OpenComposeWindow("Fw: x", "y");
    plugIn.OnOpenCompose(window, 11); // the host's forward without modification
    PumpMessages();
    DestroyWindow(window);
    return hostRecord.headerCalls.empty() ? "<none>" : hostRecord.headerCalls.back().value;
}

// The bytes of text (UTF-8 here) in a file saved in the named encoding.
std::string SavedIn(const std::string& encoding, const std::string& text)
{
    if (encoding == "ANSI" || encoding == "Shift_JIS")
        return Utf8ToShiftJis(text);
    if (encoding == "UTF-8")
        return text;
    ADD_FAILURE() << "the document names an encoding this test does not know: " << encoding;
    return text;
}

// Wine's ntdll exports its version; Windows' does not.
bool RunningUnderWine(void)
{
    return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
}

// The document's Japanese address, in a settings file saved in the encoding it
// tells the user to use, reaches To as written; saved in the one it warns of,
// garbled; and, under Wine, with a UTF-8 byte order mark it reaches To as the
// document says Wine reads such a file, the section on the first line found.
// (What Windows does with the mark is its own, and its check's step.)
TEST_P(ReleaseReadme, ItsJapaneseAddressReachesToAsTheEncodingsItNamesSay)
{
    const std::string readme = ReadmeText(GetParam().resource);
    const std::string address = Fact(readme, GetParam().japaneseAddress);
    ASSERT_NE(address, Utf8ToShiftJis(address)) << "the document's address has no Japanese: " << address;
    const std::string settings = "[Setting]\r\nfoward_mail=" + address + "\r\nset_mail=1\r\n";
    const struct {
        std::string bytes;
        bool intact;
    } files[] = {{SavedIn(Fact(readme, GetParam().keptIn), settings), true},
                 {SavedIn(Fact(readme, GetParam().garbledIn), settings), false},
                 {"\xEF\xBB\xBF" + SavedIn(Fact(readme, GetParam().wineReads), settings), true}};
    for (const auto& file : files) {
        if (&file == &files[2] && !RunningUnderWine())
            break;
        ASSERT_NO_FATAL_FAILURE(WriteSettings(file.bytes));
        ASSERT_NO_FATAL_FAILURE(Load());
        const std::string to = ForwardedTo(plugIn);
        EXPECT_EQ(to == Utf8ToShiftJis(address), file.intact) << "a file of bytes " << file.bytes;
        EXPECT_NE(to, "<none>");
        Unload();
    }
}

// Every file name (a word with an extension) in a text.
std::set<std::string> FileNamesIn(const std::string& text)
{
    std::set<std::string> names;
    std::string word;
    for (size_t at = 0; at <= text.size(); ++at) {
        const unsigned char c = at < text.size() ? text[at] : ' ';
        if (isalnum(c) || c == '_' || c == '-' || c == '.') {
            word += static_cast<char>(c);
            continue;
        }
        while (!word.empty() && word.back() == '.')
            word.pop_back();
        const size_t dot = word.rfind('.');
        if (dot != std::string::npos && dot > 0 && dot + 1 < word.size() &&
            isalpha(static_cast<unsigned char>(word[dot + 1])))
            names.insert(word);
        word.clear();
    }
    return names;
}

// What the document says to delete is what installing the plug-in and using
// it put in the plug-in folder, no more and no less: the DLL, and the settings
// file OK writes. So also for a DLL installed under another name.
TEST_P(ReleaseReadme, ItsUninstallingDeletesWhatInstallingAndOkPutInThePlugInFolder)
{
    const std::set<std::string> named = FileNamesIn(Fact(ReadmeText(GetParam().resource), GetParam().uninstalling));
    for (const std::string stem : {"Velisto", "Forwarder"}) {
        SCOPED_TRACE(stem);
        const std::string plugIns = folder + "\\" + stem;
        MakeFolders(plugIns);
        const std::string installed = InstallPlugIn(plugIns, stem + ".dll");
        PlugIn loaded;
        DWORD error = 0;
        ASSERT_TRUE(LoadPlugIn(installed, &loaded, &error)) << error;
        RunSetupDialog(loaded, [](HWND dialog) {
            SetDlgItemTextA(dialog, IDC_FORWARD_ADDRESS, "fw@example.jp");
            ClickControl(dialog, IDC_AUTO_SET_ADDRESS);
            ClickControl(dialog, IDOK);
        });
        UnloadPlugIn(&loaded);
        std::set<std::string> present;
        for (const FolderEntry& entry : ListFolder(plugIns))
            present.insert(entry.name);
        std::set<std::string> expected;
        for (std::string name : named)
            expected.insert(name.compare(0, strlen("Velisto."), "Velisto.") == 0 ? name.replace(0, strlen("Velisto"), stem)
                                                                                  : name);
        EXPECT_EQ(present, expected);
    }
}

// Each host version the document names: a host that reports it, at its first
// and at later releases, with the whole plug-in API, gets the plug-in. A
// version the document says is too old is refused even with the whole API.
TEST_P(ReleaseReadme, ItsHostVersionsAreTheOnesThePlugInAcceptsAndRefuses)
{
    const std::string readme = ReadmeText(GetParam().resource);
    const std::string older = "older than ", olderJa = " より古い";
    int named = 0;
    for (const char* before : {"Becky! ", "version ", "Ver."}) {
        for (size_t at = readme.find(before); at != std::string::npos; at = readme.find(before, at + 1)) {
            const size_t start = at + strlen(before);
            size_t end = start;
            while (end < readme.size() && isdigit(static_cast<unsigned char>(readme[end])))
                ++end;
            // Not a host version: no number, or one with parts (the plug-in's own version).
            if (end == start || (readme[end] == '.' && isdigit(static_cast<unsigned char>(readme[end + 1]))))
                continue;
            const int version = atoi(readme.substr(start, end - start).c_str());
            const size_t line = readme.rfind('\n', at) + 1;
            const std::string said = readme.substr(line, readme.find('\n', end) - line);
            const bool tooOld = (at >= older.size() && readme.compare(at - older.size(), older.size(), older) == 0) ||
                                readme.compare(end, olderJa.size(), olderJa) == 0;
            ++named;
            const std::vector<std::string> releases =
                tooOld ? std::vector<std::string>{std::to_string(version - 1) + ".99.99"}
                       : std::vector<std::string>{std::to_string(version) + ".00.00", std::to_string(version) + ".00.06",
                                                  std::to_string(version) + ".10.00"};
            for (const std::string& release : releases) {
                const std::string probed =
                    RunHostProgram("velisto_host.exe", "probe \"" + dllPath + "\" \"" + release + "\"");
                EXPECT_EQ(probed.find("attach=ok") != std::string::npos, !tooOld)
                    << "the document says \"" << said << "\"; a host of version " << release << ": " << probed;
            }
        }
    }
    EXPECT_GT(named, 0) << "the document names no host version";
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
                                 {"すぐに有効になります。", "では"}, {"キャンセル", "Esc キー", "閉じるボタン"},
                                 {"こうすると ", " のような"}, {"保存するときの文字コードは ", "\n"},
                                 {"書いたとおりに To に入ります。", "（BOM なし）"}, {"Wine はこのファイルを ", " として読みます"},
                                 {"■ アンインストール\n", "\n\n"}},
                      ReadmeCase{"English", "README_EN", {"The plug-in list shows it as 「", "」"},
                                 {"The settings are kept in ", " next to"}, {"normally ", "."}, {"up to ", " bytes"},
                                 "    ", {"takes effect at once; ", " change nothing"}, {"Cancel", "Esc", "the close box"},
                                 {"a Japanese address such as\n", " then reaches To"}, {"Save the file in ", ", which is"},
                                 {"as written. Saved as ", "\nwithout a byte"}, {"Wine reads such a file as ", "."},
                                 {"\nUninstalling\n", "\n\n"}},
                      ReadmeCase{"ReadmeMd", "README_MD", {"The plug-in appears in its plug-in list as 「", "」"},
                                 {"The settings live in `", "` next to"}, {"command, ", " unless"}, {"(up to ", " bytes)"},
                                 "", {"take effect at once. ", " change nothing"}, {"Cancel", "Esc", "the close box"},
                                 {"a Japanese address such as `", "` then reaches To"}, {"save the file in ", ", which is"},
                                 {"as written. Saved as ", " without\na byte"}, {"Wine reads such a file as ", "."},
                                 {"## Uninstalling\n", "\n## "}}),
    [](const ::testing::TestParamInfo<ReadmeCase>& info) { return std::string(info.param.name); });


} // namespace
