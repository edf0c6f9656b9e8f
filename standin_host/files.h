// Small file helpers for the stand-in host, its demo and the tests (Windows paths).
#ifndef STANDIN_HOST_FILES_H
#define STANDIN_HOST_FILES_H

#include <string>
#include <vector>

// Paths are ANSI (Shift_JIS) text of any length.

// The wide form of a path; from prefixFrom characters on (by default below the
// 248 that folder creation allows), in the \\?\ form the system takes at any length.
std::wstring WidePath(const std::string& path, size_t prefixFrom = 240);

bool FileExists(const std::string& path);
std::string ReadFileBytes(const std::string& path);
bool WriteFileBytes(const std::string& path, const std::string& bytes);

bool CopyOneFile(const std::string& from, const std::string& to);

struct FolderEntry {
    std::string name;
    bool isFolder;
};
std::vector<FolderEntry> ListFolder(const std::string& folder);

// Creates the folder and its parents.
void MakeFolders(const std::string& folder);

// Deletes the folder with everything in it.
void RemoveTree(const std::string& folder);

// Shift_JIS (code page 932, the ANSI code page of a Japanese Windows) to UTF-8, and back.
std::string ShiftJisToUtf8(const std::string& shiftJis);
std::string Utf8ToShiftJis(const std::string& utf8);

#endif
