// The DLL as users get it: a 32-bit image that exports exactly the host's 16
// callbacks by name and ordinal, removes its own arguments, and needs nothing
// from the system beyond KERNEL32 and USER32.
#include "pe_file.h"
#include "test_support.h"
#include "velisto_version.h"

#include <cstdint>

namespace {

// Compared as a whole map, so a missing, extra or renumbered export fails. The names are
// undecorated: a stdcall name such as _BKC_OnOpenCompose@8 would not match.
const std::map<unsigned, std::string> kExpectedExports = {
    {1, "BKC_OnStart"},        {2, "BKC_OnExit"},        {3, "BKC_OnMenuInit"},     {4, "BKC_OnOpenFolder"},
    {5, "BKC_OnOpenMail"},     {6, "BKC_OnEveryMinute"}, {7, "BKC_OnOpenCompose"},  {8, "BKC_OnOutgoing"},
    {9, "BKC_OnKeyDispatch"},  {10, "BKC_OnRetrieve"},   {11, "BKC_OnSend"},        {12, "BKC_OnFinishRetrieve"},
    {13, "BKC_OnPlugInSetup"}, {14, "BKC_OnPlugInInfo"}, {15, "BKC_OnDragDrop"},    {16, "BKC_OnBeforeFilter"},
};

TEST(BuiltPlugIn, IsA32BitImageExportingExactlyTheCallbacksByNameAndOrdinal)
{
    PeTables tables = ReadPeTables(ReadFileBytes(BuiltPlugInPath()));
    ASSERT_TRUE(tables.valid);
    EXPECT_EQ(tables.machine, IMAGE_FILE_MACHINE_I386);
    // This name is stored in the export directory, so it does not change when the file on disk is
    // renamed.
    EXPECT_EQ(tables.exportedModuleName, "Velisto.dll");
    EXPECT_EQ(tables.exportsByOrdinal, kExpectedExports);
}

TEST(BuiltPlugIn, ImportsOnlyKernel32AndUser32)
{
    PeTables tables = ReadPeTables(ReadFileBytes(BuiltPlugInPath()));
    ASSERT_TRUE(tables.valid);
    // The order counts too. A C runtime DLL pulled in by a new library call would show up here as
    // an extra module.
    EXPECT_EQ(tables.importedModules, (std::vector<std::string>{"KERNEL32.dll", "USER32.dll"}));
}

// Calls fn with args pushed right to left, as a stdcall caller does, and tells
// what it returned and how many argument bytes it left on the stack (0 for stdcall).
struct RawCall {
    int result;
    // Positive when the callee leaves arguments behind, as a cdecl function with two arguments
    // would leave 8; negative when it removes more than was pushed.
    int bytesLeft;
};

// Works only in a 32-bit x86 build with GCC-style inline assembly. The caller must pass exactly as
// many values as the callback has parameters, since nothing here can check that beforehand.
RawCall CallRaw(FARPROC fn, const std::vector<uint32_t>& args)
{
    // The loop below pushes from the front of the array, so reversing puts the first argument on
    // top of the stack: {window, 11} is pushed as 11, then window.
    std::vector<uint32_t> reversed(args.rbegin(), args.rend());
    const uint32_t* values = reversed.data();
    int count = static_cast<int>(reversed.size());
    RawCall call = {0, 0};
    // EDI keeps the stack pointer from before the pushes, because a callee must preserve it across
    // the call. Afterwards EDX gets the difference, and ESP is restored from EDI whatever the
    // callee removed, so a wrong convention becomes a failed check and not a corrupted stack. With
    // no arguments the loop jumps straight to the call. EAX, ECX and EDX, which a callee may
    // change, are all declared as outputs, and "memory" covers what it writes through pointers.
    asm volatile("movl %%esp, %%edi\n\t"
                 "1:\n\t"
                 "testl %%ecx, %%ecx\n\t"
                 "jz 2f\n\t"
                 "pushl (%%esi)\n\t"
                 "addl $4, %%esi\n\t"
                 "decl %%ecx\n\t"
                 "jmp 1b\n\t"
                 "2:\n\t"
                 "call *%%ebx\n\t"
                 "movl %%edi, %%edx\n\t"
                 "subl %%esp, %%edx\n\t"
                 "movl %%edi, %%esp\n\t"
                 : "=a"(call.result), "=d"(call.bytesLeft), "+S"(values), "+c"(count)
                 : "b"(fn)
                 : "edi", "memory", "cc");
    return call;
}

struct RawCase {
    const char* name;
    // One 32-bit stack slot per parameter, so the length of the list fixes how many bytes the
    // callback has to remove.
    std::vector<uint32_t> args;
    int expectedResult;
};

class CallbackConvention : public PlugInTest {};

TEST_F(CallbackConvention, EveryCallbackRemovesItsOwnArgumentsAndReturnsItsFixedResult)
{
    ASSERT_NO_FATAL_FAILURE(Load());
    // Has to outlive the loop, because BKC_OnPlugInInfo receives its address as a plain number.
    GuardedInfoRecord guarded;
    HWND window = OpenComposeWindow("subject", "body");
    const uint32_t recordAddress = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&guarded.record));
    const uint32_t windowValue = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(window));
    // The calls run in this order on one loaded module, so the callbacks after BKC_OnExit must
    // still return their values. For BKC_OnOpenCompose the two values mean 8 bytes to remove.
    // BKC_OnPlugInSetup alone returns 1, even when its dialog is cancelled.
    const RawCase cases[] = {
        {"BKC_OnStart", {}, 0},
        {"BKC_OnExit", {}, 0},
        {"BKC_OnMenuInit", {windowValue, 0, 1}, 0},
        {"BKC_OnOpenFolder", {0}, 0},
        {"BKC_OnOpenMail", {0}, 0},
        {"BKC_OnEveryMinute", {}, 0},
        {"BKC_OnOpenCompose", {windowValue, 11}, 0},
        {"BKC_OnOutgoing", {windowValue, 0}, 0},
        {"BKC_OnKeyDispatch", {windowValue, 'A', 0}, 0},
        {"BKC_OnRetrieve", {0, 0}, 0},
        {"BKC_OnSend", {0}, 0},
        {"BKC_OnFinishRetrieve", {3}, 0},
        {"BKC_OnPlugInSetup", {0}, 1},
        {"BKC_OnPlugInInfo", {recordAddress}, 0},
        {"BKC_OnDragDrop", {0, 0, 1, 2}, 0},
        {"BKC_OnBeforeFilter", {0, 0, 0}, 0},
    };
    for (const RawCase& c : cases) {
        FARPROC fn = GetProcAddress(plugIn.module, c.name);
        // Stops the test here, since CallRaw would otherwise call through a null pointer.
        ASSERT_NE(fn, nullptr) << c.name;
        // The setup callback opens a modal dialog: Cancel it from inside its loop.
        RawCall call = WithDialogAction([](HWND dialog) { ClickControl(dialog, IDCANCEL); },
                                        [&] { return CallRaw(fn, c.args); },
                                        lstrcmpA(c.name, "BKC_OnPlugInSetup") == 0);
        // Each callback's name is attached, and EXPECT lets the loop go on, so one run reports
        // every callback that breaks the convention.
        EXPECT_EQ(call.bytesLeft, 0) << c.name;
        EXPECT_EQ(call.result, c.expectedResult) << c.name;
    }
    DestroyWindow(window);
}

} // namespace

namespace {

// A version resource's string, as Explorer's properties show it (UTF-8 here).
std::string VersionString(const std::vector<BYTE>& info, const std::string& name)
{
    // The block's name is the language and code page in hex: 0411 is Japanese and 04B0 is 1200,
    // Unicode. It must agree with the Translation entry checked below.
    std::wstring query = L"\\StringFileInfo\\041104B0\\";
    // Widens byte by byte, which is right only for ASCII names.
    query += std::wstring(name.begin(), name.end());
    LPVOID value = nullptr;
    UINT length = 0;
    // The marker cannot equal an expected string, so a missing entry shows plainly in the failure
    // message.
    if (!VerQueryValueW(info.data(), query.c_str(), &value, &length) || length == 0)
        return "<absent>";
    char utf8[512] = "";
    // The length -1 converts the terminating null as well, so the buffer can be returned as a C
    // string.
    WideCharToMultiByte(CP_UTF8, 0, static_cast<LPCWSTR>(value), -1, utf8, sizeof utf8, nullptr, nullptr);
    return utf8;
}

TEST(BuiltPlugIn, CarriesAJapaneseVersionResourceMatchingItsDescription)
{
    std::string path = BuiltPlugInPath();
    DWORD size = GetFileVersionInfoSizeA(path.c_str(), nullptr);
    ASSERT_GT(size, 0u);
    std::vector<BYTE> info(size);
    // The pointers that VerQueryValueW returns below lead into this buffer, so it must stay alive
    // and unchanged until the last check.
    ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, info.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<LPVOID*>(&fixed), &length));
    // The fixed block whole: the project version (major.minor.patch.0) as file and product version, a release
    // DLL for 32-bit Windows.
    ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed->dwStrucVersion, 0x00010000u);
    // MAKELONG takes the low word first, hence minor before major: version 1.2.3 gives 0x00010002
    // here and 0x00030000 in the LS field.
    EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(VELISTO_VERSION_MINOR, VELISTO_VERSION_MAJOR));
    EXPECT_EQ(fixed->dwFileVersionLS, MAKELONG(0, VELISTO_VERSION_PATCH));
    EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(VELISTO_VERSION_MINOR, VELISTO_VERSION_MAJOR));
    EXPECT_EQ(fixed->dwProductVersionLS, MAKELONG(0, VELISTO_VERSION_PATCH));
    EXPECT_EQ(fixed->dwFileFlagsMask, static_cast<DWORD>(VS_FFI_FILEFLAGSMASK));
    EXPECT_EQ(fixed->dwFileFlags, 0u);
    EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
    EXPECT_EQ(fixed->dwFileSubtype, static_cast<DWORD>(VFT2_UNKNOWN));
    EXPECT_EQ(fixed->dwFileDateMS, 0u);
    EXPECT_EQ(fixed->dwFileDateLS, 0u);

    DWORD* translation = nullptr;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<LPVOID*>(&translation),
                               &length));
    // The language is in the low word and the code page in the high word, so the value is
    // 0x04B00411, the reverse of the order in the block's name. Only the first pair is read.
    EXPECT_EQ(*translation, MAKELONG(0x0411, 1200));

    // Every string of the block, as Explorer's Details tab shows them.
    EXPECT_EQ(VersionString(info, "ProductName"), "Becky! Velisto プラグイン");
    EXPECT_EQ(VersionString(info, "CompanyName"), "Pennavel");
    // The version texts are stored apart from the numbers in the fixed block, so both are checked
    // against the version header.
    EXPECT_EQ(VersionString(info, "FileVersion"), VELISTO_VERSION_TEXT);
    EXPECT_EQ(VersionString(info, "ProductVersion"), VELISTO_VERSION_TEXT);
    EXPECT_EQ(VersionString(info, "InternalName"), "Velisto");
    EXPECT_EQ(VersionString(info, "FileDescription"),
              "「手を加えずに転送」を行ったときにメールアドレスを自動的にセットして送信箱に保存します。");
    EXPECT_EQ(VersionString(info, "OriginalFilename"), "Velisto.dll");
}

} // namespace
