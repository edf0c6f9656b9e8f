#include "test_support.h"

#include "resource.h"

#include <cstring>

std::string BuiltPlugInPath(void)
{
    // The same tests also run against the plug-in as another compiler built it.
    char other[MAX_PATH];
    DWORD length = GetEnvironmentVariableA("VELISTO_TEST_PLUGIN", other, sizeof other);
    if (length > 0 && length < sizeof other)
        return other;
    return ExecutableFolder() + "Velisto.dll";
}

std::string FreshTestFolder(void)
{
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test->test_suite_name()) + "." + test->name();
    for (char& c : name)
        if (c == '/')
            c = '_';
    // Runs side by side (the fault check) each get their own scratch root.
    char root[MAX_PATH];
    DWORD length = GetEnvironmentVariableA("VELISTO_TEST_SCRATCH", root, sizeof root);
    std::string scratch = length > 0 && length < sizeof root ? std::string(root) : ExecutableFolder() + "scratch";
    std::string folder = scratch + "\\" + name;
    RemoveTree(folder);
    MakeFolders(folder);
    return folder;
}

std::string InstallPlugIn(const std::string& folder, const std::string& fileName)
{
    std::string path = folder + "\\" + fileName;
    EXPECT_TRUE(CopyOneFile(BuiltPlugInPath(), path)) << path;
    return path;
}

int RunSetupDialog(const PlugIn& plugIn, const DialogAction& action, std::vector<SeenMessageBox>* messageBoxes)
{
    return WithDialogAction(action, [&] { return plugIn.OnPlugInSetup(nullptr); }, true, messageBoxes);
}

void ExpectSettingsNotSavedBox(const std::vector<SeenMessageBox>& boxes, HWND dialog, const std::string& iniPath)
{
    ASSERT_EQ(boxes.size(), 1u) << "OK could not store the settings: one message box must say so";
    const SeenMessageBox& box = boxes[0];
    EXPECT_EQ(box.owner, dialog) << "the message box is not owned by the settings dialog";
    EXPECT_NE(dialog, nullptr);
    // A warning with OK alone, as the plug-in asks for it; which icon handle the
    // platform draws it with is the platform's.
    EXPECT_EQ(hostRecord.messageBoxStyles, std::vector<UINT>{MB_OK | MB_ICONWARNING});
    EXPECT_EQ(box.buttonIds, std::vector<int>{IDOK});
    EXPECT_EQ(box.caption, Utf8ToShiftJis("「Velistoプラグイン」設定"));
    const std::string what = iniPath.empty()
                                 ? Utf8ToShiftJis("プラグインのフォルダのパスが長すぎるか、プラグインのファイル名を取得できないため、"
                                                  "設定ファイルを置けません。")
                                 : Utf8ToShiftJis("設定を保存できませんでした。") + "\r\n" + iniPath;
    EXPECT_EQ(box.text, what + "\r\n\r\n" + Utf8ToShiftJis("変更した設定は Becky! を終了するまで有効です。"));
}

GuardedInfoRecord::GuardedInfoRecord()
{
    std::memset(before, 0xA5, sizeof before);
    std::memset(&record, 0xA5, sizeof record);
    std::memset(after, 0xA5, sizeof after);
}

bool GuardedInfoRecord::GuardsIntact(void) const
{
    for (size_t i = 0; i < sizeof before; ++i)
        if (before[i] != 0xA5 || after[i] != 0xA5)
            return false;
    return true;
}

std::string ControlText(HWND dialog, int control)
{
    char text[1024] = "";
    GetDlgItemTextA(dialog, control, text, sizeof text);
    return text;
}

void ClickControl(HWND dialog, int control)
{
    SendMessageA(GetDlgItem(dialog, control), BM_CLICK, 0, 0);
}

ShownSettings AsThePlatformReads(const std::string& iniPath)
{
    ShownSettings read;
    char address[260];
    GetPrivateProfileStringA("Setting", "foward_mail", "", address, sizeof address, iniPath.c_str());
    read.address = address;
    read.autoSet = GetPrivateProfileIntA("Setting", "set_mail", 0, iniPath.c_str()) != 0;
    read.autoSave = GetPrivateProfileIntA("Setting", "set_save", 0, iniPath.c_str()) != 0;
    read.command = std::to_string(static_cast<int>(GetPrivateProfileIntA("Command", "SaveToOutbox", 10518,
                                                                          iniPath.c_str())));
    return read;
}

std::string AsThePlatformWrites(const std::string& iniPath, const std::string* before,
                                const std::vector<IniWrite>& writes)
{
    const std::string copy = iniPath + ".as-the-platform-writes";
    DeleteFileA(copy.c_str());
    if (before) {
        EXPECT_TRUE(WriteFileBytes(copy, *before));
    }
    for (const IniWrite& write : writes) {
        EXPECT_TRUE(WritePrivateProfileStringA(write.section, write.key, write.value.c_str(), copy.c_str()));
    }
    const std::string bytes = FileExists(copy) ? ReadFileBytes(copy) : "<no file>";
    DeleteFileA(copy.c_str());
    return bytes;
}

ShownSettings ShowSettings(const PlugIn& plugIn)
{
    ShownSettings shown;
    RunSetupDialog(plugIn, [&](HWND dialog) {
        shown.address = ControlText(dialog, IDC_FORWARD_ADDRESS);
        shown.autoSet = IsDlgButtonChecked(dialog, IDC_AUTO_SET_ADDRESS) == BST_CHECKED;
        shown.autoSave = IsDlgButtonChecked(dialog, IDC_AUTO_SAVE) == BST_CHECKED;
        shown.command = ControlText(dialog, IDC_SAVE_COMMAND);
        ClickControl(dialog, IDCANCEL);
    });
    return shown;
}

std::string RunHostProgram(const std::string& program, const std::string& arguments)
{
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    CreatePipe(&readEnd, &writeEnd, &inherit, 0);
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION process = {};
    std::string commandLine = "\"" + ExecutableFolder() + program + "\" " + arguments;
    BOOL started = CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                                  &process);
    CloseHandle(writeEnd);
    std::string output;
    if (started) {
        char buffer[512];
        DWORD read = 0;
        while (ReadFile(readEnd, buffer, sizeof buffer, &read, nullptr) && read > 0)
            output.append(buffer, read);
        WaitForSingleObject(process.hProcess, INFINITE);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
    }
    CloseHandle(readEnd);
    EXPECT_TRUE(started) << commandLine;
    return output;
}

void PlugInTest::SetUp()
{
    ResetHostRecord();
    folder = FreshTestFolder();
    dllPath = InstallPlugIn(folder);
    ASSERT_TRUE(FileExists(dllPath)) << "the plug-in could not be installed";
    iniPath = folder + "\\Velisto.ini";
    SetOutboxFolder(folder + "\\Outbox");
}

void PlugInTest::TearDown()
{
    Unload();
}

void PlugInTest::WriteSettings(const std::string& iniBytes)
{
    ASSERT_TRUE(WriteFileBytes(iniPath, iniBytes));
}

std::string PlugInTest::SettingsFileBytes(void) const
{
    return ReadFileBytes(iniPath);
}

void PlugInTest::Load(void)
{
    DWORD error = 0;
    ASSERT_TRUE(LoadPlugIn(dllPath, &plugIn, &error)) << "LoadLibrary failed with " << error;
}

void PlugInTest::Unload(void)
{
    UnloadPlugIn(&plugIn);
}
