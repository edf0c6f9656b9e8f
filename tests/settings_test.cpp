// The settings file beside the module: what a load makes of it, where it is,
// and that loading never writes it. The settings in use are read off the
// plug-in's own dialog, which shows exactly what it holds.
#include "test_support.h"

#include "resource.h"

#include <algorithm>

namespace {

// From the test program's manifest (activeCodePage ja-JP), which Windows 11,
// Windows Server 2022 and Wine honour; Windows 10 honours only UTF-8 there.
TEST(TestHost, RunsWithTheJapaneseAnsiCodePage)
{
    EXPECT_EQ(GetACP(), 932u) << "the manifest's code page was not applied: on Windows 10, set the system locale to "
                                 "Japanese (Windows 11 and Windows Server 2022 apply it in any locale)";
}

struct LoadCase {
    const char* name;
    Answer answer;        // kPlatforms: the values listed are Wine's, and the platform's own reads decide
    std::string iniBytes; // empty: no settings file at all
    ShownSettings expected;
};

std::string Address300(void)
{
    std::string address = "user@";
    while (address.size() < 300)
        address += "example.";
    return address.substr(0, 300);
}

class SettingsLoad : public PlugInTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(SettingsLoad, HoldsWhatTheFileSaysOrTheDefaults)
{
    const LoadCase& c = GetParam();
    if (!c.iniBytes.empty()) {
        ASSERT_NO_FATAL_FAILURE(WriteSettings(c.iniBytes));
    }
    const ShownSettings expected = c.answer == kDocumented ? c.expected : AsThePlatformReads(iniPath);
    ASSERT_NO_FATAL_FAILURE(Load());
    ShownSettings shown = ShowSettings(plugIn);
    EXPECT_EQ(shown.address, expected.address);
    EXPECT_EQ(shown.autoSet, expected.autoSet);
    EXPECT_EQ(shown.autoSave, expected.autoSave);
    EXPECT_EQ(shown.command, expected.command);
    // Loading, cancelling the dialog and unloading write nothing.
    Unload();
    if (c.iniBytes.empty()) {
        EXPECT_FALSE(FileExists(iniPath));
    } else {
        EXPECT_EQ(SettingsFileBytes(), c.iniBytes);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, SettingsLoad,
    ::testing::Values(
        LoadCase{"NoFile", kDocumented, "", {"", false, false, "10518"}},
        LoadCase{"EmptySections", kDocumented, "[Setting]\r\n[Command]\r\n", {"", false, false, "10518"}},
        LoadCase{"AllSet", kDocumented,
                 "[Setting]\r\nfoward_mail=fw@example.jp\r\nset_mail=1\r\nset_save=1\r\n"
                 "[Command]\r\nSaveToOutbox=777\r\n",
                 {"fw@example.jp", true, true, "777"}},
        LoadCase{"NonzeroFlagsHeldAsOn", kPlatforms, "[Setting]\r\nset_mail=7\r\nset_save=-3\r\n", {"", true, true, "10518"}},
        LoadCase{"ZeroFlags", kDocumented, "[Setting]\r\nforward=x\r\nset_mail=0\r\nset_save=0\r\n", {"", false, false, "10518"}},
        LoadCase{"CommandZeroIsKept", kDocumented, "[Command]\r\nSaveToOutbox=0\r\n", {"", false, false, "0"}},
        LoadCase{"CommandShownSigned", kPlatforms, "[Command]\r\nSaveToOutbox=4294967295\r\n", {"", false, false, "-1"}},
        LoadCase{"LongAddressCutTo259Bytes", kDocumented, "[Setting]\r\nfoward_mail=" + Address300() + "\r\n",
                 {Address300().substr(0, 259), false, false, "10518"}},
        LoadCase{"ShiftJisAddress", kDocumented, "[Setting]\r\nfoward_mail=" + Utf8ToShiftJis("転送先 <fw@example.jp>") + "\r\n",
                 {Utf8ToShiftJis("転送先 <fw@example.jp>"), false, false, "10518"}},
        LoadCase{"KeysInTheWrongSection", kDocumented, "[Command]\r\nset_mail=1\r\n[Setting]\r\nSaveToOutbox=5\r\n",
                 {"", false, false, "10518"}}),
    [](const ::testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

// Where the settings file lies for a module installed at a given place.
struct PathCase {
    const char* name;
    const char* subfolder;   // below the test folder
    const char* moduleFile;  // the file the plug-in is installed as
    const char* loadName;    // what LoadLibrary is given (a trailing period: no extension)
    const char* settingsFile;
};

class SettingsPath : public ::testing::TestWithParam<PathCase> {
protected:
    void TearDown() override { UnloadPlugIn(&plugIn); }
    PlugIn plugIn;
};

TEST_P(SettingsPath, IsTheModulePathWithItsExtensionReplacedByIni)
{
    const PathCase& c = GetParam();
    ResetHostRecord();
    std::string root = FreshTestFolder();
    std::string folder = root + "\\" + c.subfolder;
    MakeFolders(folder);
    InstallPlugIn(folder, c.moduleFile);
    // Decoys where a wrong derivation would look.
    const std::string decoy = "[Setting]\r\nfoward_mail=decoy@example.jp\r\nset_mail=1\r\n";
    WriteFileBytes(root + "\\my.ini", decoy);
    WriteFileBytes(folder + "\\Velisto.dll.ini", decoy);
    WriteFileBytes(folder + "\\" + c.settingsFile, "[Setting]\r\nfoward_mail=right@example.jp\r\n");

    DWORD error = 0;
    ASSERT_TRUE(LoadPlugIn(folder + "\\" + c.loadName, &plugIn, &error)) << error;
    EXPECT_EQ(ShowSettings(plugIn).address, "right@example.jp");
}

INSTANTIATE_TEST_SUITE_P(
    Modules, SettingsPath,
    ::testing::Values(PathCase{"Plain", "plugins", "Velisto.dll", "Velisto.dll", "Velisto.ini"},
                      PathCase{"PeriodsInFileName", "plugins", "My.Velisto.dll", "My.Velisto.dll", "My.Velisto.ini"},
                      // Only the file name's period counts, never a folder's.
                      PathCase{"PeriodInFolderOnly", "my.folder", "Velisto", "Velisto.", "Velisto.ini"},
                      PathCase{"PeriodInFolderAndFile", "my.folder", "Velisto.dll", "Velisto.dll", "Velisto.ini"},
                      // "Velisto.ソ": the extension's trail byte is 0x5C, a backslash to a byte walk.
                      PathCase{"ShiftJisExtension", "plugins", "Velisto.\x83\x5C", "Velisto.\x83\x5C", "Velisto.ini"}),
    [](const ::testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

// The system gives a module's name in the form it was loaded with, forward
// slashes too: a folder's period still does not count.
TEST(SettingsPathSlashes, AModuleNameWithForwardSlashesStillHasItsOwnFile)
{
    ResetHostRecord();
    std::string root = FreshTestFolder();
    std::string folder = root + "\\my.folder";
    MakeFolders(folder);
    InstallPlugIn(folder, "Velisto");
    WriteFileBytes(root + "\\my.ini", "[Setting]\r\nfoward_mail=decoy@example.jp\r\n");
    WriteFileBytes(folder + "\\Velisto.ini", "[Setting]\r\nfoward_mail=right@example.jp\r\n");
    hostRecord.moduleNameWithSlashes = true;
    PlugIn plugIn;
    DWORD error = 0;
    ASSERT_TRUE(LoadPlugInResolvingImports(folder + "\\Velisto.", &plugIn, &error)) << error;
    EXPECT_EQ(ShowSettings(plugIn).address, "right@example.jp");
    UnloadPlugIn(&plugIn);
}

TEST(SettingsPathJapanese, WorksInAFolderWithShiftJisName)
{
    ResetHostRecord();
    // ソ and 表 end in the byte 0x5C, the same as a backslash.
    std::string folder = FreshTestFolder() + "\\" + Utf8ToShiftJis("ソフト表.x");
    MakeFolders(folder);
    InstallPlugIn(folder, "Velisto");
    WriteFileBytes(folder + "\\Velisto.ini", "[Setting]\r\nfoward_mail=sjis@example.jp\r\n");
    PlugIn plugIn;
    DWORD error = 0;
    ASSERT_TRUE(LoadPlugIn(folder + "\\Velisto.", &plugIn, &error)) << error;
    EXPECT_EQ(ShowSettings(plugIn).address, "sjis@example.jp");
    UnloadPlugIn(&plugIn);
}

} // namespace

namespace {

// The settings path lives in a 260-byte buffer. A module path that fits with
// ".ini" in place of its extension uses that file, up to 259 bytes; one
// that fills the buffer, or leaves no room for ".ini", or a module whose name
// the system cannot give, gives the plug-in no settings file: the defaults,
// and no settings file read or written at all.
struct PathLengthCase {
    const char* name;
    size_t paddedFolderLength; // nested folders make the path this long...
    const char* lastFolder;    // ...then this folder (may be empty)...
    const char* moduleFile;    // ...holds the module
    const char* loadSuffix;
    size_t modulePathLength;
    const char* settingsFile;  // in the module's folder; null: none may be used
    // Another program holds the settings file while OK is pressed: the warning
    // names it, whatever its length.
    bool heldByAnotherProgram = false;
    // The system call that fails (as hostRecord.systemCalls lists it).
    const char* failedCall = "";
};

class SettingsPathLength : public ::testing::TestWithParam<PathLengthCase> {
protected:
    void TearDown() override { UnloadPlugIn(&plugIn); }
    PlugIn plugIn;
};

// Lists every file below folder, recursively.
void ListFiles(const std::string& folder, std::vector<std::string>* files)
{
    for (const FolderEntry& entry : ListFolder(folder)) {
        if (entry.isFolder)
            ListFiles(folder + "\\" + entry.name, files);
        else
            files->push_back(folder + "\\" + entry.name);
    }
}

TEST_P(SettingsPathLength, DecidesWhetherTheModuleHasASettingsFile)
{
    const PathLengthCase& c = GetParam();
    ResetHostRecord();
    hostRecord.failedSystemCall = c.failedCall;
    std::string root = FreshTestFolder();
    std::string folder = root;
    while (folder.size() < c.paddedFolderLength) {
        size_t room = c.paddedFolderLength - folder.size() - 1;
        size_t take = room < 100 ? room : 100;
        // Never leave one character to fill: a separator alone would make an empty folder name.
        if (room - take == 1)
            --take;
        folder += "\\" + std::string(take, 'p');
    }
    ASSERT_EQ(folder.size(), c.paddedFolderLength);
    std::string parent = folder;
    if (*c.lastFolder)
        folder += std::string("\\") + c.lastFolder;
    MakeFolders(folder);
    const std::string module = folder + "\\" + c.moduleFile;
    ASSERT_EQ(module.size(), c.modulePathLength);
    // Where a path cut at 259 characters would put the settings.
    const std::string decoy = "[Setting]\r\nfoward_mail=decoy@example.jp\r\n";
    WriteFileBytes(parent + "\\cut.ini", decoy);
    const std::string settings = c.settingsFile ? folder + "\\" + c.settingsFile : "";
    if (c.settingsFile) {
        ASSERT_LE(settings.size(), 259u);
        WriteFileBytes(settings, "[Setting]\r\nfoward_mail=right@example.jp\r\n");
    }
    InstallPlugIn(folder, c.moduleFile);

    DWORD error = 0;
    // Loaded by the host itself, so that its path and settings calls are recorded.
    // A name with no extension keeps its trailing period only in a path short
    // enough for the loader's own parsing; longer, it is loaded by a relative
    // path from its folder (the module's full name is still the long one).
    std::string loadPath = module + c.loadSuffix;
    char currentFolder[MAX_PATH] = "";
    const bool fromItsFolder = *c.loadSuffix && loadPath.size() >= MAX_PATH;
    if (fromItsFolder) {
        ASSERT_NE(GetCurrentDirectoryA(MAX_PATH, currentFolder), 0u);
        ASSERT_TRUE(SetCurrentDirectoryA(folder.c_str()));
        loadPath = std::string(".\\") + c.moduleFile + c.loadSuffix;
    }
    const bool loaded = LoadPlugInResolvingImports(loadPath, &plugIn, &error);
    if (fromItsFolder)
        SetCurrentDirectoryA(currentFolder);
    ASSERT_TRUE(loaded) << error;
    ShownSettings shown;
    HWND dialogShown = nullptr;
    std::vector<SeenMessageBox> boxes;
    // Open for reading, shared with readers only: nobody may write it meanwhile.
    HANDLE held = c.heldByAnotherProgram ? CreateFileA(settings.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                       OPEN_EXISTING, 0, nullptr)
                                         : nullptr;
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    RunSetupDialog(
        plugIn,
        [&](HWND dialog) {
            dialogShown = dialog;
            shown.address = ControlText(dialog, IDC_FORWARD_ADDRESS);
            shown.autoSet = IsDlgButtonChecked(dialog, IDC_AUTO_SET_ADDRESS) == BST_CHECKED;
            shown.autoSave = IsDlgButtonChecked(dialog, IDC_AUTO_SAVE) == BST_CHECKED;
            shown.command = ControlText(dialog, IDC_SAVE_COMMAND);
            SetDlgItemTextA(dialog, IDC_FORWARD_ADDRESS, "typed@example.jp");
            ClickControl(dialog, IDC_AUTO_SET_ADDRESS);
            ClickControl(dialog, IDOK);
        },
        &boxes);
    if (held)
        CloseHandle(held);
    // Without a settings file, or with one it cannot write, OK tells the user
    // that the settings last only until the host closes.
    if (c.settingsFile && !c.heldByAnotherProgram) {
        EXPECT_TRUE(boxes.empty()) << "a message box although the settings were saved: " << boxes[0].text;
    } else {
        ExpectSettingsNotSavedBox(boxes, dialogShown, c.heldByAnotherProgram ? settings : "");
    }
    EXPECT_EQ(shown.address, c.settingsFile ? "right@example.jp" : "");
    // Neither the file nor its absence turns a switch on.
    EXPECT_FALSE(shown.autoSet);
    EXPECT_FALSE(shown.autoSave);
    EXPECT_EQ(shown.command, "10518");
    // Without a settings file the plug-in asks for its module's name and reads
    // or writes no settings file at all, neither at load nor at OK.
    if (!c.settingsFile) {
        EXPECT_EQ(hostRecord.systemCalls, std::vector<std::string>{"GetModuleFileNameA"});
    }
    std::vector<std::string> files;
    ListFiles(root, &files);
    std::vector<std::string> expected = {parent + "\\cut.ini", module};
    if (c.settingsFile)
        expected.push_back(settings);
    std::sort(files.begin(), files.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files, expected);
    EXPECT_EQ(ReadFileBytes(parent + "\\cut.ini"), decoy);
    if (c.settingsFile) {
        EXPECT_EQ(ReadFileBytes(settings),
                  c.heldByAnotherProgram ? "[Setting]\r\nfoward_mail=right@example.jp\r\n"
                                         : "[Setting]\r\nfoward_mail=typed@example.jp\r\nset_mail=1\r\nset_save=0\r\n");
    }
    // What was typed is in use until the host unloads the plug-in.
    EXPECT_EQ(ShowSettings(plugIn).address, "typed@example.jp");
}

INSTANTIATE_TEST_SUITE_P(
    Modules, SettingsPathLength,
    ::testing::Values(
        // 259 characters: the settings path, as long, still fits.
        PathLengthCase{"ModulePath259", 247, "", "Velisto.dll", "", 259, "Velisto.ini"},
        PathLengthCase{"ModulePath259FileHeld", 247, "", "Velisto.dll", "", 259, "Velisto.ini", true},
        // No period: ".ini" is appended, 255 + 4 = 259 characters.
        PathLengthCase{"NoPeriod255", 247, "", "Velisto", ".", 255, "Velisto.ini"},
        PathLengthCase{"NoPeriod256", 248, "", "Velisto", ".", 256, nullptr},
        // 257 to 259 characters with no period: ".ini" would end past the buffer.
        PathLengthCase{"NoPeriod257", 249, "", "Velisto", ".", 257, nullptr},
        PathLengthCase{"NoPeriod258", 250, "", "Velisto", ".", 258, nullptr},
        PathLengthCase{"NoPeriod259", 251, "", "Velisto", ".", 259, nullptr},
        // 260 characters fill the buffer.
        PathLengthCase{"ModulePath260", 248, "", "Velisto.dll", "", 260, nullptr},
        // The buffer counts bytes of the code page: five Japanese characters (日) take
        // ten, so 255 characters are 260 bytes and fill it.
        PathLengthCase{"JapaneseFolderFills260Bytes", 237, "\x93\xFA\x93\xFA\x93\xFA\x93\xFA\x93\xFA", "Velisto.dll", "", 260,
                       nullptr},
        PathLengthCase{"JapaneseFolder259Bytes", 236, "\x93\xFA\x93\xFA\x93\xFA\x93\xFA\x93\xFA", "Velisto.dll", "", 259,
                       "Velisto.ini"},
        // Cut at 259 characters this path would end in "\\cut.qq", naming "cut.ini".
        PathLengthCase{"CutPathWouldNameAnotherFile", 248, "cut.qqqqqqqqqqqqqqqq", "Velisto.dll", "", 281, nullptr},
        // A short path, but the system does not give the module's name.
        PathLengthCase{"ModuleNameUnknown", 200, "", "Velisto.dll", "", 212, nullptr, false, "GetModuleFileNameA"}),
    [](const ::testing::TestParamInfo<PathLengthCase>& info) { return std::string(info.param.name); });

} // namespace
