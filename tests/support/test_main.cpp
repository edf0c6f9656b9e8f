// The test program's entry. Before the first test:
//
// GoogleTest keeps per-thread values (the trace stack, the result of a skip or
// a failure) and, the first time a thread needs one, starts a watcher thread.
// Under Wine 8, a process that exits while a thread it has just created is
// still starting can crash at exit: the exit signal reaches the new thread
// before its thread register is set up. So the watcher is started here and the
// tests run only once it has started for real (it has run its thread-attach
// notification); no test can start it late any more.
//
// A crash inside a test prints its exception code and the test's name, and
// ends the process at once with that code, before any debugger is asked for.
// A test still running after its budget is taken to hang: a watchdog thread,
// started with the watcher, names it and ends the process. That holds also
// where the test's own thread no longer gets to run timers or anything else of
// its own. The budget is 300 seconds, or VELISTO_TEST_BUDGET_SECONDS: far
// above the longest test (6 to 25 seconds alone, by machine, and twice that
// beside a second copy of the suite), so that a busy machine is no hang. The
// file VELISTO_TEST_BUDGETS names, if any, gives tests budgets of their own,
// one "<seconds> <test>" a line (the fault check derives them from each
// test's own time).
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

namespace {

HANDLE threadStarted;

DWORD testBudgetMs = 300000;
std::map<std::string, DWORD> ownBudgetsMs; // by test, read before the first test
// The running test's name, start and budget, written by the main thread's listener.
CRITICAL_SECTION runningTestLock;
std::string runningTest;
DWORD runningSince = 0;
DWORD runningBudgetMs = 0;

class TestClock : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo& test) override
    {
        std::string name = std::string(test.test_suite_name()) + "." + test.name();
        auto own = ownBudgetsMs.find(name);
        EnterCriticalSection(&runningTestLock);
        runningTest = name;
        runningBudgetMs = own != ownBudgetsMs.end() ? own->second : testBudgetMs;
        runningSince = GetTickCount();
        LeaveCriticalSection(&runningTestLock);
    }
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        EnterCriticalSection(&runningTestLock);
        runningTest.clear();
        LeaveCriticalSection(&runningTestLock);
    }
};

DWORD WINAPI Watchdog(LPVOID)
{
    for (;;) {
        Sleep(200);
        EnterCriticalSection(&runningTestLock);
        bool overdue = !runningTest.empty() && GetTickCount() - runningSince > runningBudgetMs;
        std::string name = runningTest;
        DWORD budgetMs = runningBudgetMs;
        LeaveCriticalSection(&runningTestLock);
        if (overdue) {
            std::fprintf(stderr, "\nHANG: %s still running after %lu s\n", name.c_str(), budgetMs / 1000);
            std::fflush(stderr);
            TerminateProcess(GetCurrentProcess(), 3);
        }
    }
}

void NTAPI OnThreadNotification(PVOID, DWORD reason, PVOID)
{
    if (reason == DLL_THREAD_ATTACH && threadStarted)
        SetEvent(threadStarted);
}

// Starts a thread and waits until it has really started. Call with
// threadStarted made before anything could have used GoogleTest.
template <typename Start> bool StartThread(const Start& start)
{
    ResetEvent(threadStarted);
    start();
    return WaitForSingleObject(threadStarted, 10000) == WAIT_OBJECT_0;
}

bool StartHelperThreads(void)
{
    bool started = StartThread([] {
        ::testing::ScopedTrace first(__FILE__, __LINE__, "starts the per-thread value watcher");
    });
    started = started && StartThread([] { CloseHandle(CreateThread(nullptr, 0, Watchdog, nullptr, 0, nullptr)); });
    HANDLE event = threadStarted;
    threadStarted = nullptr;
    CloseHandle(event);
    return started;
}

LONG WINAPI ReportCrash(EXCEPTION_POINTERS* exception)
{
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const EXCEPTION_RECORD* record = exception->ExceptionRecord;
    std::fprintf(stderr, "\nCRASH: exception 0x%08lX at %p in %s.%s\n", record->ExceptionCode,
                 record->ExceptionAddress, test ? test->test_suite_name() : "(no test)",
                 test ? test->name() : "");
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), record->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

// False when VELISTO_TEST_BUDGETS names a file that cannot be read: the
// tests would run with the wrong budgets.
bool ReadTestBudget(void)
{
    char text[16];
    DWORD length = GetEnvironmentVariableA("VELISTO_TEST_BUDGET_SECONDS", text, sizeof text);
    if (length > 0 && length < sizeof text) {
        unsigned long seconds = std::strtoul(text, nullptr, 10);
        if (seconds > 0)
            testBudgetMs = static_cast<DWORD>(seconds * 1000);
    }
    char path[MAX_PATH];
    length = GetEnvironmentVariableA("VELISTO_TEST_BUDGETS", path, sizeof path);
    if (length == 0)
        return true;
    std::ifstream budgets(length < sizeof path ? path : "");
    if (!budgets)
        return false;
    double seconds = 0;
    std::string name;
    while (budgets >> seconds >> name)
        ownBudgetsMs[name] = static_cast<DWORD>(seconds * 1000);
    return true;
}

} // namespace

// Runs for every thread of the process as it starts and ends.
extern "C" __attribute__((section(".CRT$XLB"), used)) const PIMAGE_TLS_CALLBACK velistoThreadNotification =
    OnThreadNotification;

int main(int argc, char** argv)
{
    SetUnhandledExceptionFilter(ReportCrash);
    if (!ReadTestBudget()) {
        std::fprintf(stderr, "VELISTO_TEST_BUDGETS names no file that can be read\n");
        return 1;
    }
    threadStarted = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    InitializeCriticalSection(&runningTestLock);
    ::testing::InitGoogleTest(&argc, argv);
    if (!StartHelperThreads()) {
        std::fprintf(stderr, "a helper thread (GoogleTest's watcher, the watchdog) did not start\n");
        return 1;
    }
    ::testing::UnitTest::GetInstance()->listeners().Append(new TestClock);
    return RUN_ALL_TESTS();
}
