#include "files.h"

#include <windows.h>

std::wstring WidePath(const std::string& path, size_t prefixFrom)
{
    int length = MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, nullptr, 0);
    std::wstring wide(length, L'\0');
    MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, &wide[0], length);
    wide.resize(length - 1);
    return path.size() >= prefixFrom ? L"\\\\?\\" + wide : wide;
}

namespace {

std::string NarrowName(const wchar_t* name)
{
    char narrow[MAX_PATH * 2];
    WideCharToMultiByte(CP_ACP, 0, name, -1, narrow, sizeof narrow, nullptr, nullptr);
    return narrow;
}

} // namespace

bool FileExists(const std::string& path)
{
    return GetFileAttributesW(WidePath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string ReadFileBytes(const std::string& path)
{
    HANDLE file = CreateFileW(WidePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return "";
    std::string bytes;
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0)
        bytes.append(buffer, read);
    CloseHandle(file);
    return bytes;
}

bool WriteFileBytes(const std::string& path, const std::string& bytes)
{
    HANDLE file = CreateFileW(WidePath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
              written == bytes.size();
    CloseHandle(file);
    return ok;
}

void MakeFolders(const std::string& folder)
{
    // By character: in Shift_JIS a trail byte can be 0x5C, the backslash.
    for (const char* p = folder.c_str(); *p; p = CharNextA(p)) {
        if (*p == '\\' && p - folder.c_str() > 2)
            CreateDirectoryW(WidePath(folder.substr(0, p - folder.c_str())).c_str(), nullptr);
    }
    CreateDirectoryW(WidePath(folder).c_str(), nullptr);
}

std::vector<FolderEntry> ListFolder(const std::string& folder)
{
    std::vector<FolderEntry> entries;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((WidePath(folder) + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return entries;
    do {
        std::string name = NarrowName(found.cFileName);
        if (name != "." && name != "..")
            entries.push_back(FolderEntry{name, (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return entries;
}

bool CopyOneFile(const std::string& from, const std::string& to)
{
    return CopyFileW(WidePath(from).c_str(), WidePath(to).c_str(), FALSE) != 0;
}

void RemoveTree(const std::string& folder)
{
    for (const FolderEntry& entry : ListFolder(folder)) {
        std::string path = folder + "\\" + entry.name;
        SetFileAttributesW(WidePath(path).c_str(), FILE_ATTRIBUTE_NORMAL);
        if (entry.isFolder)
            RemoveTree(path);
        else
            DeleteFileW(WidePath(path).c_str());
    }
    SetFileAttributesW(WidePath(folder).c_str(), FILE_ATTRIBUTE_NORMAL);
    RemoveDirectoryW(WidePath(folder).c_str());
}

namespace {

std::string Recode(const std::string& text, UINT from, UINT to)
{
    if (text.empty())
        return "";
    int wideLength = MultiByteToWideChar(from, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(wideLength, L'\0');
    MultiByteToWideChar(from, 0, text.data(), static_cast<int>(text.size()), &wide[0], wideLength);
    int length = WideCharToMultiByte(to, 0, wide.data(), wideLength, nullptr, 0, nullptr, nullptr);
    std::string result(length, '\0');
    WideCharToMultiByte(to, 0, wide.data(), wideLength, &result[0], length, nullptr, nullptr);
    return result;
}

} // namespace

std::string ShiftJisToUtf8(const std::string& shiftJis)
{
    return Recode(shiftJis, 932, CP_UTF8);
}

std::string Utf8ToShiftJis(const std::string& utf8)
{
    return Recode(utf8, CP_UTF8, 932);
}
