// A compose window as the host has one: it keeps the headers of the message
// being composed and saves the message to the outbox on the save command.
#ifndef STANDIN_HOST_COMPOSE_WINDOW_H
#define STANDIN_HOST_COMPOSE_WINDOW_H

#include <windows.h>

#include <map>
#include <string>
#include <vector>

// The compose window's save-to-outbox command.
const WPARAM kSaveToOutboxCommand = 10518;

struct ComposeState {
    std::map<std::string, std::string> headers;
    std::string body;
    std::vector<WPARAM> commands;  // WPARAM of every WM_COMMAND, in arrival order
    std::vector<LPARAM> commandLParams;
    std::string savedFile;        // the outbox file written by the save command
    bool closed = false;
};

// Outbox folder (Windows path) that the save command writes messages into.
void SetOutboxFolder(const std::string& folder);

// Opens a compose window holding a message forwarded as it was received.
HWND OpenComposeWindow(const std::string& subject, const std::string& body);

// Kept after the window closes; null for a handle that never was a compose window.
const ComposeState* ComposeStateOf(HWND window);

// BKA_CompSetSpecifiedHeader's work; false when the handle is no compose window.
bool SetComposeHeader(HWND window, LPCSTR header, LPCSTR value);

// Handles every message waiting for this thread's windows.
void PumpMessages(void);

#endif
