// The host's plug-in API, looked up by name in the host executable once, at
// process attach. Every call into the host goes through this one table.
#ifndef VELISTO_HOST_API_TABLE_H
#define VELISTO_HOST_API_TABLE_H

#include "host_interface.h"

// An entry point stored but not called: its signature is the host's business.
typedef void (*HostEntry)(void);

// Fields in slot order; hostModule doubles as the "bound" marker.
struct HostApiTable {
    HostEntry GetVersion;
    HostEntry Command;
    HostEntry GetWindowHandles;
    HostEntry RegisterCommand;
    HostEntry RegisterUICallback;
    HostEntry GetDataFolder;
    HostEntry GetTempFolder;
    HostEntry GetTempFileName;
    HostEntry GetCurrentMailBox;
    HostEntry SetCurrentMailBox;
    HostEntry GetCurrentFolder;
    HostEntry SetCurrentFolder;
    HostEntry GetFolderDisplayName;
    HostEntry SetMessageText;
    HostEntry GetCurrentMail;
    HostEntry SetCurrentMail;
    HostEntry GetNextMail;
    HostEntry SetSel;
    HostEntry AppendMessage;
    HostEntry MoveSelectedMessages;
    HostEntry GetStatus;
    HostEntry SetStatus;
    HostEntry ComposeMail;
    HostEntry GetCharSet;
    HostEntry GetSource;
    HostEntry SetSource;
    HostEntry GetHeader;
    HostEntry GetText;
    HostEntry SetText;
    HostEntry GetSpecifiedHeader;
    HostEntry SetSpecifiedHeader;
    HostEntry CompGetCharSet;
    HostEntry CompGetSource;
    HostEntry CompSetSource;
    HostEntry CompGetHeader;
    HostEntry CompGetSpecifiedHeader;
    HostEntry CompSetSpecifiedHeader;
    HostEntry CompGetText;
    HostEntry CompSetText;
    HostEntry CompAttachFile;
    HostEntry Alloc;
    HostEntry ReAlloc;
    HostEntry Free;
    HostEntry ISO_2022_JP;
    HostEntry ISO_2022_KR;
    HostEntry HZ_GB2312;
    HostEntry ISO_8859_2;
    HostEntry EUC_JP;
    HostEntry UTF_7;
    HostEntry UTF_8;
    HostEntry B64Convert;
    HostEntry QPConvert;
    HostEntry MIMEHeader;
    HostEntry SerializeRcpts;
    HostEntry Connect;
    HostEntry NextUnread;
    HMODULE hostModule;
};

extern HostApiTable hostApi;

// Looks the host API up in the process's executable. Returns 1 when the table
// is usable, 0 when the host lacks an entry it must have; a bound table stays bound.
int Bind(void);

// The two entries the plug-in calls; valid only after a successful Bind.
inline BkaGetVersionFn HostGetVersion(void)
{
    return reinterpret_cast<BkaGetVersionFn>(hostApi.GetVersion);
}

inline BkaCompSetSpecifiedHeaderFn HostCompSetSpecifiedHeader(void)
{
    return reinterpret_cast<BkaCompSetSpecifiedHeaderFn>(hostApi.CompSetSpecifiedHeader);
}

#endif
