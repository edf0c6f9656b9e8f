// Measures what Velisto costs its host against the floor of doing without it:
//   attach: LoadLibrary + FreeLibrary of Velisto.dll (settings file present)
//           against a DLL with the same exports whose module entry makes the
//           same four settings reads of the same file, and nothing else;
//   hook:   BKC_OnOpenCompose on a forward without modification, both switches
//           on, against the host making the same header call and post itself.
// Many batches, the two sides interleaved; each pair of batches gives a ratio,
// printed as the median with the smallest and largest beside it, since one
// median moves from run to run on a shared machine.
#include "files.h"
#include "host_record.h"
#include "pe_file.h"
#include "plugin_loader.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

extern "C" int WINAPI BKA_CompSetSpecifiedHeader(HWND window, LPCSTR header, LPCSTR value);

namespace {

const int kSamples = 101;
const int kAttachBatch = 20;
const int kHookBatch = 200;

double Now(void)
{
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

template <typename Work> double TimePerOperation(int operations, const Work& work)
{
    double start = Now();
    for (int i = 0; i < operations; ++i)
        work();
    return (Now() - start) / operations;
}

void DrainMessages(void)
{
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    }
}

void Report(const char* what, const std::vector<double>& measured, const std::vector<double>& floor, double target)
{
    std::vector<double> ratios;
    for (size_t i = 0; i < measured.size(); ++i)
        ratios.push_back(measured[i] / floor[i]);
    double ratio = Median(ratios);
    std::printf("%-7s %10.2f us  floor %10.2f us  ratio %.3f (batches %.3f to %.3f)  (target <= %.2f: %s)\n", what,
                Median(measured) * 1e6, Median(floor) * 1e6, ratio, *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()), target, ratio <= target ? "met" : "MISSED");
}

} // namespace

int main(void)
{
    std::string folder = ExecutableFolder() + "bench-scratch";
    RemoveTree(folder);
    MakeFolders(folder);
    std::string velisto = folder + "\\Velisto.dll";
    std::string baseline = folder + "\\Baseline.dll";
    CopyOneFile(ExecutableFolder() + "Velisto.dll", velisto);
    CopyOneFile(ExecutableFolder() + "velisto_baseline.dll", baseline);
    WriteFileBytes(folder + "\\Velisto.ini", "[Setting]\r\nfoward_mail=redirect@example.jp\r\nset_mail=1\r\n"
                                             "set_save=1\r\n[Command]\r\nSaveToOutbox=10518\r\n");

    // Attach.
    std::vector<double> attach, attachFloor;
    auto loadCycle = [](const std::string& path) {
        HMODULE module = LoadLibraryA(path.c_str());
        FreeLibrary(module);
    };
    for (int i = 0; i < 5; ++i) {
        loadCycle(velisto);
        loadCycle(baseline);
    }
    for (int sample = 0; sample < kSamples; ++sample) {
        attach.push_back(TimePerOperation(kAttachBatch, [&] { loadCycle(velisto); }));
        attachFloor.push_back(TimePerOperation(kAttachBatch, [&] { loadCycle(baseline); }));
    }

    // Where attach's time goes: the same system calls, made from here.
    std::string iniPath = folder + "\\Velisto.ini";
    HMODULE self = GetModuleHandleA(nullptr);
    std::vector<double> lookups, settingsReads, modulePath;
    for (int sample = 0; sample < kSamples; ++sample) {
        lookups.push_back(TimePerOperation(kAttachBatch, [&] {
            for (int i = 0; i < 56; ++i)
                GetProcAddress(self, "BKA_NextUnread");
        }));
        modulePath.push_back(TimePerOperation(kAttachBatch, [&] {
            char path[MAX_PATH];
            GetModuleFileNameA(self, path, MAX_PATH);
        }));
        settingsReads.push_back(TimePerOperation(kAttachBatch, [&] {
            char address[MAX_PATH];
            GetPrivateProfileStringA("Setting", "foward_mail", "", address, MAX_PATH, iniPath.c_str());
            GetPrivateProfileIntA("Setting", "set_mail", 0, iniPath.c_str());
            GetPrivateProfileIntA("Setting", "set_save", 0, iniPath.c_str());
            GetPrivateProfileIntA("Command", "SaveToOutbox", 10518, iniPath.c_str());
        }));
    }

    // Hook: the window only collects the posts; they are drained between batches.
    HWND window = CreateWindowA("STATIC", "compose", 0, 0, 0, 10, 10, HWND_MESSAGE, nullptr, nullptr, nullptr);
    PlugIn plugIn;
    DWORD error = 0;
    if (!LoadPlugIn(velisto, &plugIn, &error)) {
        std::printf("Velisto.dll did not load (error %lu)\n", static_cast<unsigned long>(error));
        return 1;
    }
    const char address[] = "redirect@example.jp";
    std::vector<double> hook, hookFloor;
    for (int sample = 0; sample < kSamples; ++sample) {
        hook.push_back(TimePerOperation(kHookBatch, [&] { plugIn.OnOpenCompose(window, 11); }));
        DrainMessages();
        hostRecord.headerCalls.clear();
        hookFloor.push_back(TimePerOperation(kHookBatch, [&] {
            BKA_CompSetSpecifiedHeader(window, "To", address);
            PostMessageA(window, WM_COMMAND, 10518, 0);
        }));
        DrainMessages();
        hostRecord.headerCalls.clear();
    }
    UnloadPlugIn(&plugIn);
    DestroyWindow(window);

    std::string image = ReadFileBytes(ExecutableFolder() + "Velisto.dll");
    PeTables tables = ReadPeTables(image);
    std::string imports;
    for (const std::string& module : tables.importedModules)
        imports += (imports.empty() ? "" : ", ") + module;

    std::printf("Velisto benchmark: medians of %d batches (attach %d cycles, hook %d calls a batch)\n", kSamples,
                kAttachBatch, kHookBatch);
    Report("attach", attach, attachFloor, 1.10);
    Report("hook", hook, hookFloor, 1.05);
    std::printf("  attach breakdown: 56 host API lookups %.2f us, module path %.2f us, "
                "4 settings reads %.2f us\n",
                Median(lookups) * 1e6, Median(modulePath) * 1e6, Median(settingsReads) * 1e6);
    std::printf("size    %u bytes (target < 16384: %s)\n", static_cast<unsigned>(image.size()),
                image.size() < 16384 ? "met" : "MISSED");
    std::printf("imports %s\n", imports.c_str());
    RemoveTree(folder);
    return 0;
}
