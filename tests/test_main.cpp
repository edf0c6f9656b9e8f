// The test program's entry. Two things happen before the first test:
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
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>

namespace {

HANDLE threadStarted;

void NTAPI OnThreadNotification(PVOID, DWORD reason, PVOID)
{
    if (reason == DLL_THREAD_ATTACH && threadStarted)
        SetEvent(threadStarted);
}

// Call with threadStarted made before anything could have used GoogleTest.
bool StartGoogleTestWatcher(void)
{
    { ::testing::ScopedTrace first(__FILE__, __LINE__, "starts the per-thread value watcher"); }
    bool started = WaitForSingleObject(threadStarted, 10000) == WAIT_OBJECT_0;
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

} // namespace

// Runs for every thread of the process as it starts and ends.
extern "C" __attribute__((section(".CRT$XLB"), used)) const PIMAGE_TLS_CALLBACK velistoThreadNotification =
    OnThreadNotification;

int main(int argc, char** argv)
{
    SetUnhandledExceptionFilter(ReportCrash);
    threadStarted = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ::testing::InitGoogleTest(&argc, argv);
    if (!StartGoogleTestWatcher()) {
        std::fprintf(stderr, "GoogleTest's watcher thread did not start\n");
        return 1;
    }
    return RUN_ALL_TESTS();
}
