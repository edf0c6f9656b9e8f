#include "host_api_table.h"
#include "plugin.h"
#include "settings.h"

namespace {
const char kToHeader[] = "To";
}

void OnComposeOpened(HWND composeWindow, int composeMode)
{
    if (composeMode != kComposeModeForwardUnmodified || !forwardSettings.autoSetAddress)
        return;
    HostCompSetSpecifiedHeader()(composeWindow, kToHeader, forwardSettings.forwardAddress);
    // Saving a message with no recipient would queue it for sending to nobody.
    if (forwardSettings.autoSaveToOutbox && forwardSettings.forwardAddress[0] != 0) {
        // Posted, not sent: the window handles it once the host's own work on it is done.
        PostMessageA(composeWindow, WM_COMMAND, forwardSettings.saveCommandId, 0);
    }
}
