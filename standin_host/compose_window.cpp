/*
 * Keeps a record for each compose window in a map keyed by window handle, and the window procedure
 * fills it in as messages arrive. OpenComposeWindow creates the window and its record,
 * SetComposeHeader edits the headers, and PumpMessages delivers posted commands. The save command
 * writes the record to a numbered file and destroys the window. Records are not erased then, so
 * the result can still be read through ComposeStateOf.
 */
#include "compose_window.h"

namespace {

const char kComposeClass[] = "VelistoStandInCompose";
std::string outboxFolder = ".";
std::map<HWND, ComposeState> composeStates;

// Writes the message as an RFC 5322 file into the outbox; returns its path.
std::string SaveToOutbox(const ComposeState& state)
{
    // Headers come out in the map's sorted order, so Subject precedes To whichever was set first.
    // The empty line after them separates headers from body.
    std::string message;
    for (const auto& header : state.headers)
        message += header.first + ": " + header.second + "\r\n";
    message += "\r\n" + state.body + "\r\n";
    CreateDirectoryA(outboxFolder.c_str(), nullptr);
    // CREATE_NEW fails on an existing file, so the loop takes the first free number: with 0001.eml
    // and 0002.eml present, the message becomes 0003.eml. Other errors end the loop with an empty
    // path, since trying further numbers might never succeed.
    for (int number = 1;; ++number) {
        char name[32];
        wsprintfA(name, "\\%04d.eml", number);
        std::string path = outboxFolder + name;
        HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                  nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS)
                continue;
            return "";
        }
        DWORD written = 0;
        WriteFile(file, message.data(), static_cast<DWORD>(message.size()), &written, nullptr);
        CloseHandle(file);
        return path;
    }
}

LRESULT CALLBACK ComposeWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto found = composeStates.find(window);
    // CreateWindowA sends the first messages before OpenComposeWindow has stored a record, so they
    // need the default handling for creation to succeed.
    if (found == composeStates.end())
        return DefWindowProcA(window, message, wParam, lParam);
    ComposeState& state = found->second;
    switch (message) {
    case WM_COMMAND:
        state.commands.push_back(wParam);
        state.commandLParams.push_back(lParam);
        // Like the host: the save command stores the message and closes the window.
        if (wParam == kSaveToOutboxCommand) {
            state.savedFile = SaveToOutbox(state);
            // WM_DESTROY is handled inside this call, so closed is already true when it returns.
            // The reference to the record stays valid because nothing is erased.
            DestroyWindow(window);
        }
        return 0;
    case WM_DESTROY:
        state.closed = true;
        return 0;
    default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
}

void RegisterComposeClass(void)
{
    static bool registered = false;
    if (registered)
        return;
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = ComposeWindowProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = kComposeClass;
    RegisterClassA(&windowClass);
    registered = true;
}

} // namespace

void SetOutboxFolder(const std::string& folder)
{
    outboxFolder = folder;
}

HWND OpenComposeWindow(const std::string& subject, const std::string& body)
{
    RegisterComposeClass();
    HWND window = CreateWindowA(kComposeClass, "Compose", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, nullptr, nullptr,
                                GetModuleHandleA(nullptr), nullptr);
    ComposeState state;
    state.headers["Subject"] = subject;
    state.body = body;
    composeStates[window] = state;
    return window;
}

const ComposeState* ComposeStateOf(HWND window)
{
    auto found = composeStates.find(window);
    return found == composeStates.end() ? nullptr : &found->second;
}

bool SetComposeHeader(HWND window, LPCSTR header, LPCSTR value)
{
    auto found = composeStates.find(window);
    if (found == composeStates.end() || found->second.closed || header == nullptr)
        return false;
    found->second.headers[header] = value ? value : "";
    return true;
}

void PumpMessages(void)
{
    MSG message;
    // The null window takes messages for all windows of the thread. The loop ends once the queue
    // is empty and does not wait for more.
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}
