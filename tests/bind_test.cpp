// Binding the host API: the plug-in loads only into a host that exports every
// entry it requires, under the version rule for BKA_SetStatus. Each case runs
// a stand-in host program (full, or lacking one entry) in its own process.
#include "test_support.h"

namespace {

struct ProbeResult {
    std::string line;
    bool Attached() const { return line.find("attach=ok") != std::string::npos; }
    bool Has(const std::string& field) const { return line.find(field) != std::string::npos; }
};

ProbeResult Probe(const std::string& host, const std::string& dllPath, const std::string& version)
{
    return ProbeResult{RunHostProgram(host, "probe \"" + dllPath + "\" \"" + version + "\"")};
}

struct VersionCase {
    const char* version;
    bool setStatusExported;
    bool loads;
};

class VersionRule : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionRule, DecidesWhetherBkaSetStatusIsRequired)
{
    const VersionCase& c = GetParam();
    std::string dll = InstallPlugIn(FreshTestFolder());
    std::string host = c.setStatusExported ? "velisto_host.exe" : "velisto_host_without_BKA_SetStatus.exe";
    ProbeResult result = Probe(host, dll, c.version);
    EXPECT_EQ(result.Attached(), c.loads) << result.line;
    EXPECT_TRUE(result.Has("version_queries=1")) << result.line;
    EXPECT_TRUE(result.Has("unexpected_calls=0")) << result.line;
    if (!c.loads) {
        EXPECT_TRUE(result.Has("error=1114")) << result.line; // ERROR_DLL_INIT_FAILED
    }
}

INSTANTIATE_TEST_SUITE_P(Hosts, VersionRule,
                         ::testing::Values(VersionCase{"2.00.05", false, true},  // older host: not needed
                                           VersionCase{"1.26.04", false, true},  //
                                           VersionCase{"", false, true},         // empty text counts as older
                                           VersionCase{"2.00.06", false, false}, // from 2.00.06 on: required
                                           VersionCase{"2.10.00", false, false}, //
                                           VersionCase{"10.00.00", false, false}, // 8 characters: newer
                                           VersionCase{"2.00.05 beta", false, false}, // longer than 7: newer
                                           VersionCase{"2.00.06", true, true},   //
                                           VersionCase{"2.10.00", true, true},   //
                                           VersionCase{"10.00.00", true, true},  //
                                           VersionCase{"2.00.05", true, true}),
                         [](const ::testing::TestParamInfo<VersionCase>& info) {
                             std::string name = std::string("v") + info.param.version;
                             for (char& c : name)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name + (info.param.setStatusExported ? "_with" : "_without") + "SetStatus";
                         });

struct MissingEntryCase {
    const char* entry;
    bool loads;
    int versionQueries; // a missing required entry stops binding before the version is asked
};

class MissingEntry : public ::testing::TestWithParam<MissingEntryCase> {};

TEST_P(MissingEntry, RefusesTheLoadOnlyForARequiredEntry)
{
    const MissingEntryCase& c = GetParam();
    std::string folder = FreshTestFolder();
    std::string dll = InstallPlugIn(folder);
    std::string ini = folder + "\\Velisto.ini";
    const std::string settings = "[Setting]\r\nfoward_mail=fw@example.jp\r\nset_mail=1\r\n";
    WriteFileBytes(ini, settings);

    ProbeResult result = Probe(std::string("velisto_host_without_") + c.entry + ".exe", dll, "2.00.06");
    EXPECT_EQ(result.Attached(), c.loads) << result.line;
    EXPECT_TRUE(result.Has("version_queries=" + std::to_string(c.versionQueries))) << result.line;
    if (!c.loads) {
        EXPECT_TRUE(result.Has("error=1114")) << result.line;
    }
    // Loading never writes the settings file. (Whether a refused load read it is
    // told by RefusedLookup, which sees every call that could.)
    EXPECT_EQ(ReadFileBytes(ini), settings);
}

INSTANTIATE_TEST_SUITE_P(Hosts, MissingEntry,
                         ::testing::Values(MissingEntryCase{"BKA_GetVersion", false, 0},
                                           MissingEntryCase{"BKA_GetWindowHandles", false, 0},
                                           MissingEntryCase{"BKA_Connect", false, 0},
                                           MissingEntryCase{"BKA_SetStatus", false, 1},
                                           MissingEntryCase{"BKA_NextUnread", true, 1}),
                         [](const ::testing::TestParamInfo<MissingEntryCase>& info) {
                             return std::string(info.param.entry);
                         });

} // namespace

namespace {

// Every name the plug-in looks up in the host, in the order it must ask for
// them, after the host's own module handle.
const char* const kLookupOrder[] = {
    kHostModuleLookup, "BKA_GetVersion", "BKA_Command", "BKA_GetWindowHandles", "BKA_RegisterCommand", "BKA_RegisterUICallback",
    "BKA_GetDataFolder", "BKA_GetTempFolder", "BKA_GetTempFileName", "BKA_GetCurrentMailBox",
    "BKA_SetCurrentMailBox", "BKA_GetCurrentFolder", "BKA_SetCurrentFolder", "BKA_GetFolderDisplayName",
    "BKA_SetMessageText", "BKA_GetCurrentMail", "BKA_SetCurrentMail", "BKA_GetNextMail", "BKA_SetSel",
    "BKA_AppendMessage", "BKA_MoveSelectedMessages", "BKA_GetStatus", "BKA_ComposeMail", "BKA_GetCharSet",
    "BKA_GetSource", "BKA_SetSource", "BKA_GetHeader", "BKA_GetText", "BKA_SetText", "BKA_GetSpecifiedHeader",
    "BKA_SetSpecifiedHeader", "BKA_CompGetCharSet", "BKA_CompGetSource", "BKA_CompSetSource", "BKA_CompGetHeader",
    "BKA_CompGetSpecifiedHeader", "BKA_CompSetSpecifiedHeader", "BKA_CompGetText", "BKA_CompSetText",
    "BKA_CompAttachFile", "BKA_Alloc", "BKA_ReAlloc", "BKA_Free", "BKA_ISO_2022_JP", "BKA_ISO_2022_KR",
    "BKA_HZ_GB2312", "BKA_ISO_8859_2", "BKA_EUC_JP", "BKA_UTF_7", "BKA_UTF_8", "BKA_B64Convert", "BKA_QPConvert",
    "BKA_MIMEHeader", "BKA_SerializeRcpts", "BKA_Connect",
    // Asked for last, whatever the host's version:
    "BKA_SetStatus", "BKA_NextUnread"};
const size_t kLookupCount = sizeof kLookupOrder / sizeof kLookupOrder[0];
const size_t kRequiredCount = 55; // the module and 54 names; BKA_SetStatus depends on the version

// What a load that goes ahead asks of the system, in order: its module path, then each key once.
const std::vector<std::string> kSettingsReads = {
    "GetModuleFileNameA", "GetPrivateProfileStringA Setting foward_mail", "GetPrivateProfileIntA Setting set_mail",
    "GetPrivateProfileIntA Setting set_save", "GetPrivateProfileIntA Command SaveToOutbox"};

// One case per entry: this host answers null for that one name ("" refuses none).
class RefusedLookup : public ::testing::TestWithParam<std::string> {
protected:
    void TearDown() override { UnloadPlugIn(&plugIn); }
    PlugIn plugIn;
};

TEST_P(RefusedLookup, StopsAtAMissingRequiredEntryAndAsksForTheRestInOrder)
{
    ResetHostRecord("2.00.06");
    hostRecord.refusedLookup = GetParam();
    std::string dll = InstallPlugIn(FreshTestFolder());
    size_t refusedAt = kLookupCount;
    for (size_t i = 0; i < kLookupCount; ++i)
        if (GetParam() == kLookupOrder[i])
            refusedAt = i;
    const bool refusedRequired = refusedAt < kRequiredCount;
    // A host of version 2.00.06 must export BKA_SetStatus too; BKA_NextUnread is optional.
    const bool loads = refusedAt == kLookupCount || GetParam() == "BKA_NextUnread";

    DWORD error = 0;
    EXPECT_EQ(LoadPlugInResolvingImports(dll, &plugIn, &error), loads) << "error " << error;
    if (!loads) {
        EXPECT_EQ(error, static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
    }
    // Up to and including a missing required name; all of them otherwise.
    const size_t asked = refusedRequired ? refusedAt + 1 : kLookupCount;
    EXPECT_EQ(hostRecord.lookups, std::vector<std::string>(kLookupOrder, kLookupOrder + asked));
    EXPECT_EQ(hostRecord.versionQueries, refusedRequired ? 0 : 1);
    EXPECT_TRUE(hostRecord.unexpectedCalls.empty());
    // Only a load that goes ahead derives the settings path and reads the four keys.
    EXPECT_EQ(hostRecord.systemCalls, loads ? kSettingsReads : std::vector<std::string>())
        << "a refused load derived the settings path or read the settings file";
}

INSTANTIATE_TEST_SUITE_P(Hosts, RefusedLookup,
                         ::testing::ValuesIn([] {
                             std::vector<std::string> names(1, "");
                             names.insert(names.end(), kLookupOrder, kLookupOrder + kLookupCount);
                             return names;
                         }()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             if (info.param == kHostModuleLookup)
                                 return std::string("HostModule"); // a process with no executable module
                             return info.param.empty() ? std::string("None") : info.param;
                         });

// Thread attach and detach do nothing: no lookups, no version query, no
// second reading of the settings file. A second process attach answers TRUE
// and binds nothing again; it reads the settings once more, as every process
// attach does.
TEST(ModuleEntryAgain, ThreadNotificationsDoNothingAndASecondAttachBindsNothing)
{
    ResetHostRecord("2.00.06");
    std::string folder = FreshTestFolder();
    std::string dll = InstallPlugIn(folder);
    std::string ini = folder + "\\Velisto.ini";
    WriteFileBytes(ini, "[Setting]\r\nfoward_mail=first@example.jp\r\nset_mail=1\r\n");
    PlugIn plugIn;
    DWORD error = 0;
    ASSERT_TRUE(LoadPlugInResolvingImports(dll, &plugIn, &error)) << error;
    hostRecord.lookups.clear();
    hostRecord.systemCalls.clear();
    const int queries = hostRecord.versionQueries;
    WriteFileBytes(ini, "[Setting]\r\nfoward_mail=second@example.jp\r\nset_mail=0\r\n");

    EXPECT_TRUE(plugIn.Entry(plugIn.module, DLL_THREAD_ATTACH, nullptr));
    EXPECT_TRUE(plugIn.Entry(plugIn.module, DLL_THREAD_DETACH, nullptr));
    EXPECT_TRUE(hostRecord.lookups.empty());
    EXPECT_TRUE(hostRecord.systemCalls.empty());
    EXPECT_EQ(hostRecord.versionQueries, queries);
    ShownSettings shown = ShowSettings(plugIn);
    EXPECT_EQ(shown.address, "first@example.jp");
    EXPECT_TRUE(shown.autoSet);

    EXPECT_TRUE(plugIn.Entry(plugIn.module, DLL_PROCESS_ATTACH, nullptr));
    EXPECT_TRUE(hostRecord.lookups.empty()) << "a second attach looked the host API up again";
    EXPECT_EQ(hostRecord.versionQueries, queries) << "a second attach asked the version again";
    EXPECT_EQ(hostRecord.systemCalls, kSettingsReads);
    shown = ShowSettings(plugIn);
    EXPECT_EQ(shown.address, "second@example.jp");
    EXPECT_FALSE(shown.autoSet);
    UnloadPlugIn(&plugIn);
    EXPECT_EQ(ReadFileBytes(ini), "[Setting]\r\nfoward_mail=second@example.jp\r\nset_mail=0\r\n");
}

} // namespace
