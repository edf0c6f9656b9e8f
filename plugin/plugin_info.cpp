#include "host_interface.h"
#include "plugin.h"
#include "velisto_version.h"

// Shift_JIS (code page 932) bytes, spelt out so that no compiler re-encodes them.
namespace {
// "Becky! Velisto プラグイン"
const char kPlugInName[] = "Becky! Velisto \x83\x76\x83\x89\x83\x4F\x83\x43\x83\x93";
const char kPlugInVendor[] = "Pennavel";
const char kPlugInVersion[] = VELISTO_VERSION_TEXT;
// "「手を加えずに転送」を行ったときにメールアドレスを自動的にセットして送信箱に保存します。"
const char kPlugInDescription[] =
    "\x81\x75\x8E\xE8\x82\xF0\x89\xC1\x82\xA6\x82\xB8\x82\xC9\x93\x5D\x91\x97\x81\x76"
    "\x82\xF0\x8D\x73\x82\xC1\x82\xBD\x82\xC6\x82\xAB\x82\xC9\x83\x81\x81\x5B\x83\x8B"
    "\x83\x41\x83\x68\x83\x8C\x83\x58\x82\xF0\x8E\xA9\x93\xAE\x93\x49\x82\xC9\x83\x5A"
    "\x83\x62\x83\x67\x82\xB5\x82\xC4\x91\x97\x90\x4D\x94\xA0\x82\xC9\x95\xDB\x91\xB6"
    "\x82\xB5\x82\xDC\x82\xB7\x81\x42";
} // namespace

void FillPlugInInfo(LPSTR record)
{
    // Each text with its terminator; the rest of every field stays the host's.
    lstrcpyA(record + kInfoNameOffset, kPlugInName);
    lstrcpyA(record + kInfoVendorOffset, kPlugInVendor);
    lstrcpyA(record + kInfoVersionOffset, kPlugInVersion);
    lstrcpyA(record + kInfoDescriptionOffset, kPlugInDescription);
}
