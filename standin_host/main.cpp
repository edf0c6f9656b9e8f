// The stand-in host: plays the mail client for Velisto.dll.
//   velisto_host probe <plug-in dll> <version>   load it, report what happened
//   velisto_host demo <scratch folder>           play a redirect end to end
//   velisto_host picture <scratch folder> <bmp>  open the settings dialog, save a picture of it
#include "compose_window.h"
#include "dialog_driver.h"
#include "files.h"
#include "host_record.h"
#include "plugin_loader.h"
#include "window_picture.h"

#include <cstdio>
#include <string>

namespace {

// One line, machine-readable: the tests run host variants through this.
int Probe(const std::string& dllPath, const std::string& version)
{
    // The reset comes before the load because the plug-in asks for the version while it is being
    // loaded; a later reset would wipe the counts printed below.
    ResetHostRecord(version);
    PlugIn plugIn;
    DWORD error = 0;
    bool loaded = LoadPlugIn(dllPath, &plugIn, &error);
    std::printf("attach=%s error=%lu version_queries=%d unexpected_calls=%u\n", loaded ? "ok" : "refused",
                static_cast<unsigned long>(error), hostRecord.versionQueries,
                static_cast<unsigned>(hostRecord.unexpectedCalls.size()));
    UnloadPlugIn(&plugIn);
    // A refused load is a valid answer, told by the attach field and not by the exit code.
    return 0;
}

// Expects UTF-8; Shift_JIS text has to go through Quoted or SayLines first. Each line is flushed,
// so it is out even if the plug-in brings the process down afterwards.
void Say(const std::string& utf8Line)
{
    std::printf("%s\n", utf8Line.c_str());
    std::fflush(stdout);
}

std::string Quoted(const std::string& shiftJis)
{
    return "\"" + ShiftJisToUtf8(shiftJis) + "\"";
}

// Says each line of a Shift_JIS text, behind the prefix.
void SayLines(const std::string& shiftJis, const std::string& prefix, bool skipEmpty)
{
    std::string text = ShiftJisToUtf8(shiftJis);
    // Splits at line feeds and drops a carriage return before them. A final line break adds no
    // empty line: "a\r\n" gives just "a", while "a\r\n\r\nb" gives "a", an empty line and "b".
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() || !skipEmpty)
            Say(prefix + line);
        start = end + 1;
    }
}

void ShowSettingsFile(const std::string& iniPath)
{
    Say("  settings file " + iniPath + ":");
    SayLines(ReadFileBytes(iniPath), "    ", true);
}

// Starts a fresh record, so the query count shown belongs to this load alone. On failure the
// plug-in is left unloaded and the caller has nothing to release.
bool LoadForDemo(const std::string& dllPath, PlugIn* plugIn)
{
    ResetHostRecord("2.00.06");
    DWORD error = 0;
    if (!LoadPlugIn(dllPath, plugIn, &error)) {
        Say("  the plug-in refused to load (error " + std::to_string(error) + ")");
        return false;
    }
    Say("  loaded; it bound the host API and asked BKA_GetVersion " + std::to_string(hostRecord.versionQueries) +
        " time(s) (host reports \"" + hostRecord.version + "\")");
    return true;
}

void ShowDescription(const PlugIn& plugIn)
{
    PlugInInfoRecord record = {};
    plugIn.OnPlugInInfo(&record);
    // The plug-in's texts are taken as Shift_JIS, so Quoted converts them before they are printed.
    Say("  BKC_OnPlugInInfo: name " + Quoted(record.name) + ", author " + Quoted(record.vendor) + ", version " +
        Quoted(record.version));
    Say("    description " + Quoted(record.description));
}

// Opens a compose window in the given mode, lets the plug-in react, then lets the
// window handle what was posted to it, and tells what became of the message.
void PlayCompose(const PlugIn& plugIn, int mode, const std::string& what)
{
    Say("");
    Say("* " + what + ": the host opens a compose window, mode " + std::to_string(mode));
    HWND window = OpenComposeWindow("Fw: quarterly report", "(the forwarded message, unchanged)");
    // The record lasts as long as the plug-in stays loaded, so header calls made for an earlier
    // window are dropped before the hook runs.
    hostRecord.headerCalls.clear();
    plugIn.OnOpenCompose(window, mode);
    if (hostRecord.headerCalls.empty())
        Say("  the plug-in left the window alone");
    for (const HeaderCall& call : hostRecord.headerCalls)
        Say("  plug-in called BKA_CompSetSpecifiedHeader(window, " + Quoted(call.header) + ", " +
            Quoted(call.value) + ")");
    // Points at the live record, so the commands, headers and saved path read after PumpMessages
    // are up to date.
    const ComposeState* state = ComposeStateOf(window);
    // A posted command is still waiting in the queue at this point and is not counted, whereas one
    // sent directly would be. The difference shows only if this is read before the pump.
    Say("  when the hook returned the window had handled " + std::to_string(state->commands.size()) +
        " posted command(s); the host now pumps its messages");
    PumpMessages();
    for (WPARAM command : state->commands)
        Say("  compose window received WM_COMMAND " + std::to_string(command));
    auto to = state->headers.find("To");
    Say("  To: " + (to == state->headers.end() ? std::string("(empty)") : Quoted(to->second)));
    if (!state->savedFile.empty()) {
        Say("  saved to the outbox as " + state->savedFile + ", window closed:");
        // Empty lines are kept here, so the break between headers and body stays visible.
        SayLines(ReadFileBytes(state->savedFile), "    | ", false);
    } else {
        Say("  not saved; the window stays open for the user");
        // Closed here because no user will do it, and the next scene opens a window of its own.
        DestroyWindow(window);
    }
}

// Plays two sessions that differ in the set_save setting, unloading the plug-in in between.
// Returns 1 as soon as a load is refused, otherwise 0.
int Demo(const std::string& scratch)
{
    std::string plugInFolder = scratch + "\\PlugIns";
    std::string outbox = scratch + "\\Outbox";
    std::string dllPath = plugInFolder + "\\Velisto.dll";
    std::string iniPath = plugInFolder + "\\Velisto.ini";
    // Deletes everything the given folder held. With an empty outbox the first saved message is
    // 0001.eml again.
    RemoveTree(scratch);
    MakeFolders(plugInFolder);
    SetOutboxFolder(outbox);
    CopyOneFile(ExecutableFolder() + "Velisto.dll", dllPath);

    Say("Stand-in host: exports the 56 BKA_ entries, reports version 2.00.06");
    Say("Installed the plug-in as " + dllPath);
    // Has to be on disk before the load, because the plug-in reads its settings while attaching.
    WriteFileBytes(iniPath, "[Setting]\r\nfoward_mail=redirect@example.jp\r\nset_mail=1\r\nset_save=1\r\n");
    ShowSettingsFile(iniPath);

    PlugIn plugIn;
    if (!LoadForDemo(dllPath, &plugIn))
        return 1;
    ShowDescription(plugIn);
    PlayCompose(plugIn, 11, "The user forwards a message without modification");
    PlayCompose(plugIn, 0, "The user opens another kind of compose window");
    UnloadPlugIn(&plugIn);

    Say("");
    Say("* The user turns auto-save off and the host starts again");
    // Written after the unload, so that the next load is a new process attach and reads the
    // changed value. A plug-in still in memory would keep set_save=1.
    WriteFileBytes(iniPath, "[Setting]\r\nfoward_mail=redirect@example.jp\r\nset_mail=1\r\nset_save=0\r\n");
    ShowSettingsFile(iniPath);
    if (!LoadForDemo(dllPath, &plugIn))
        return 1;
    // The same mode as in the first session, so any difference in the output comes from set_save.
    PlayCompose(plugIn, 11, "The user forwards a message without modification");
    UnloadPlugIn(&plugIn);
    return 0;
}

// The settings dialog as a user sees it, showing settings from a real file.
int Picture(const std::string& scratch, const std::string& bmpPath)
{
    // As in Demo, whatever the folder held before is deleted.
    RemoveTree(scratch);
    MakeFolders(scratch);
    std::string dllPath = scratch + "\\Velisto.dll";
    CopyOneFile(ExecutableFolder() + "Velisto.dll", dllPath);
    WriteFileBytes(scratch + "\\Velisto.ini", "[Setting]\r\nfoward_mail=archive@example.jp\r\nset_mail=1\r\n"
                                               "set_save=1\r\n[Command]\r\nSaveToOutbox=10518\r\n");
    PlugIn plugIn;
    if (!LoadForDemo(dllPath, &plugIn))
        return 1;
    bool saved = false;
    // Must be armed before OnPlugInSetup, which does not return while the dialog is open. The
    // action refers to local variables, which is sound because DisarmDialogAction drops it before
    // this function ends.
    ArmDialogAction(
        [&](HWND dialog) {
            saved = SaveWindowPicture(dialog, bmpPath);
            // Posted, not sent, so the dialog closes from its own loop after the action has
            // returned. Without it the driver would end the dialog when the grace time is over.
            PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
        },
        500);
    plugIn.OnPlugInSetup(nullptr);
    bool shown = DisarmDialogAction().actionRan;
    UnloadPlugIn(&plugIn);
    // Success needs both: a dialog may have shown although its picture could not be saved.
    Say(shown && saved ? "  saved the settings dialog as " + bmpPath : "  no picture: the dialog did not show");
    return shown && saved ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    // With no arguments the command is empty, matches nothing and leads to the usage text.
    std::string command = argc > 1 ? argv[1] : "";
    // argc counts the program name too, so probe with its two arguments makes 4. A wrong count
    // falls through to the usage text and exit code 2, which stays distinct from the 1 of a failed
    // run.
    if (command == "probe" && argc == 4)
        return Probe(argv[2], argv[3]);
    if (command == "demo" && argc == 3)
        return Demo(argv[2]);
    if (command == "picture" && argc == 4)
        return Picture(argv[2], argv[3]);
    std::fprintf(stderr, "usage: velisto_host probe <dll> <version> | demo <scratch> | picture <scratch> <bmp>\n");
    return 2;
}
