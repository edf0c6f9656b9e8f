/*
 * Fills the table through which the plug-in calls its host, by looking names up in the exports of
 * the executable that started the process. A constant list pairs each export name with a table
 * slot and a rule for what its absence means. Bind runs the lookups first and the version check
 * second, because that check calls an entry the lookups have just stored. Either step failing
 * leaves the table marked unbound, and OnAttach then refuses the load.
 */
#include "host_api_table.h"

// Zero-initialised at load: no constructor runs, hostModule starts as none.
HostApiTable hostApi;

namespace {

// How a missing export is treated. LookUpEntries itself fails only on kRequired; the
// version-dependent case is left to VersionRuleHolds.
enum EntryRequirement {
    kRequired,          // the host must export it
    kRequiredFrom20006, // must be exported by hosts from version 2.00.06 on
    kOptional           // stored if present, never required
};

// One row of the lookup list. The slot is a pointer to member, so rows need not follow the field
// order of HostApiTable: SetStatus sits beside GetStatus there but is looked up near the end here.
struct EntryBinding {
    LPCSTR name;
    HostEntry HostApiTable::*slot;
    EntryRequirement requirement;
};

// In lookup order. The two version-dependent entries come last so that every
// required entry is known to exist before the host's version is asked for.
constexpr EntryBinding kBindings[] = {
    {"BKA_GetVersion", &HostApiTable::GetVersion, kRequired},
    {"BKA_Command", &HostApiTable::Command, kRequired},
    {"BKA_GetWindowHandles", &HostApiTable::GetWindowHandles, kRequired},
    {"BKA_RegisterCommand", &HostApiTable::RegisterCommand, kRequired},
    {"BKA_RegisterUICallback", &HostApiTable::RegisterUICallback, kRequired},
    {"BKA_GetDataFolder", &HostApiTable::GetDataFolder, kRequired},
    {"BKA_GetTempFolder", &HostApiTable::GetTempFolder, kRequired},
    {"BKA_GetTempFileName", &HostApiTable::GetTempFileName, kRequired},
    {"BKA_GetCurrentMailBox", &HostApiTable::GetCurrentMailBox, kRequired},
    {"BKA_SetCurrentMailBox", &HostApiTable::SetCurrentMailBox, kRequired},
    {"BKA_GetCurrentFolder", &HostApiTable::GetCurrentFolder, kRequired},
    {"BKA_SetCurrentFolder", &HostApiTable::SetCurrentFolder, kRequired},
    {"BKA_GetFolderDisplayName", &HostApiTable::GetFolderDisplayName, kRequired},
    {"BKA_SetMessageText", &HostApiTable::SetMessageText, kRequired},
    {"BKA_GetCurrentMail", &HostApiTable::GetCurrentMail, kRequired},
    {"BKA_SetCurrentMail", &HostApiTable::SetCurrentMail, kRequired},
    {"BKA_GetNextMail", &HostApiTable::GetNextMail, kRequired},
    {"BKA_SetSel", &HostApiTable::SetSel, kRequired},
    {"BKA_AppendMessage", &HostApiTable::AppendMessage, kRequired},
    {"BKA_MoveSelectedMessages", &HostApiTable::MoveSelectedMessages, kRequired},
    {"BKA_GetStatus", &HostApiTable::GetStatus, kRequired},
    {"BKA_ComposeMail", &HostApiTable::ComposeMail, kRequired},
    {"BKA_GetCharSet", &HostApiTable::GetCharSet, kRequired},
    {"BKA_GetSource", &HostApiTable::GetSource, kRequired},
    {"BKA_SetSource", &HostApiTable::SetSource, kRequired},
    {"BKA_GetHeader", &HostApiTable::GetHeader, kRequired},
    {"BKA_GetText", &HostApiTable::GetText, kRequired},
    {"BKA_SetText", &HostApiTable::SetText, kRequired},
    {"BKA_GetSpecifiedHeader", &HostApiTable::GetSpecifiedHeader, kRequired},
    {"BKA_SetSpecifiedHeader", &HostApiTable::SetSpecifiedHeader, kRequired},
    {"BKA_CompGetCharSet", &HostApiTable::CompGetCharSet, kRequired},
    {"BKA_CompGetSource", &HostApiTable::CompGetSource, kRequired},
    {"BKA_CompSetSource", &HostApiTable::CompSetSource, kRequired},
    {"BKA_CompGetHeader", &HostApiTable::CompGetHeader, kRequired},
    {"BKA_CompGetSpecifiedHeader", &HostApiTable::CompGetSpecifiedHeader, kRequired},
    {"BKA_CompSetSpecifiedHeader", &HostApiTable::CompSetSpecifiedHeader, kRequired},
    {"BKA_CompGetText", &HostApiTable::CompGetText, kRequired},
    {"BKA_CompSetText", &HostApiTable::CompSetText, kRequired},
    {"BKA_CompAttachFile", &HostApiTable::CompAttachFile, kRequired},
    {"BKA_Alloc", &HostApiTable::Alloc, kRequired},
    {"BKA_ReAlloc", &HostApiTable::ReAlloc, kRequired},
    {"BKA_Free", &HostApiTable::Free, kRequired},
    {"BKA_ISO_2022_JP", &HostApiTable::ISO_2022_JP, kRequired},
    {"BKA_ISO_2022_KR", &HostApiTable::ISO_2022_KR, kRequired},
    {"BKA_HZ_GB2312", &HostApiTable::HZ_GB2312, kRequired},
    {"BKA_ISO_8859_2", &HostApiTable::ISO_8859_2, kRequired},
    {"BKA_EUC_JP", &HostApiTable::EUC_JP, kRequired},
    {"BKA_UTF_7", &HostApiTable::UTF_7, kRequired},
    {"BKA_UTF_8", &HostApiTable::UTF_8, kRequired},
    {"BKA_B64Convert", &HostApiTable::B64Convert, kRequired},
    {"BKA_QPConvert", &HostApiTable::QPConvert, kRequired},
    {"BKA_MIMEHeader", &HostApiTable::MIMEHeader, kRequired},
    {"BKA_SerializeRcpts", &HostApiTable::SerializeRcpts, kRequired},
    {"BKA_Connect", &HostApiTable::Connect, kRequired},
    {"BKA_SetStatus", &HostApiTable::SetStatus, kRequiredFrom20006},
    {"BKA_NextUnread", &HostApiTable::NextUnread, kOptional},
};

// The first host version that must export BKA_SetStatus.
const char kSetStatusVersion[] = "2.00.06";

// Stores every entry; stops at the first missing required one.
bool LookUpEntries(void)
{
    for (unsigned i = 0; i < sizeof kBindings / sizeof kBindings[0]; ++i) {
        const EntryBinding& binding = kBindings[i];
        // Stored under one generic function type; a caller must cast back to the real signature
        // before calling, as HostGetVersion does.
        HostEntry entry = reinterpret_cast<HostEntry>(GetProcAddress(hostApi.hostModule, binding.name));
        // Stored even when null: VersionRuleHolds tells from the null slot that SetStatus is
        // absent.
        hostApi.*binding.slot = entry;
        if (binding.requirement == kRequired && entry == 0)
            return false;
    }
    return true;
}

// A version text longer than "2.00.06" always counts as a newer host.
bool HostIsOlderThanSetStatus(LPCSTR version)
{
    // Compared as text, not as numbers. "2.00.05" has the same length and sorts lower, so it is
    // older; "2.00.06" compares equal, so it is not.
    return lstrlenA(version) <= lstrlenA(kSetStatusVersion) && lstrcmpA(version, kSetStatusVersion) < 0;
}

// Call only after LookUpEntries has succeeded, since it calls the host through the GetVersion
// slot. A 2.00.05 host passes without SetStatus; a 2.00.06 host without it fails.
bool VersionRuleHolds(void)
{
    if (HostIsOlderThanSetStatus(HostGetVersion()()))
        return true;
    return hostApi.SetStatus != 0;
}

} // namespace

int Bind(void)
{
    // Already bound: the stored entries are kept and no lookup is repeated.
    if (hostApi.hostModule != 0)
        return 1;
    // A null name gives the process's executable, not this DLL. The handle adds no reference, so
    // there is nothing to release. It must be set before LookUpEntries, which reads it from the
    // table.
    hostApi.hostModule = GetModuleHandleA(0);
    if (hostApi.hostModule == 0)
        return 0;
    // The order matters: the short circuit keeps the version from being asked for through a null
    // entry.
    if (LookUpEntries() && VersionRuleHolds())
        return 1;
    // Only the marker is cleared; slots filled before the failure keep their values, so a non-null
    // slot does not prove the table is bound. A later Bind starts the lookups afresh.
    hostApi.hostModule = 0;
    return 0;
}
