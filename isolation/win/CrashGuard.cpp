#include "isolation/win/CrashGuard.h"

#include <cstdio>
#include <utility>

#include "handles/win/Handle.h"
#include "isolation/Wire.h"

namespace {

HANDLE parentPipe = nullptr;
// The thread every cycle's calls are made on (0 until it runs).
DWORD callsThread = 0;

// What a guarded cycle's end is reported through.
std::function<int(const Ending&)> lastWord;
LONG ending = 0;

// Runs the last word on a fresh stack (the faulting one may be exhausted)
// and ends the process with its answer.
DWORD WINAPI SayLastWord(void* context)
{
    const Ending& how = *static_cast<const Ending*>(context);
    const int status = lastWord(how);
    std::fflush(stdout);
    std::fflush(stderr);
    return static_cast<DWORD>(status);
}

[[noreturn]] void EndWith(const Ending& how, UINT fallback)
{
    // A second fault while the first is being reported ends at once.
    if (InterlockedExchange(&ending, 1) != 0 || !lastWord)
        TerminateProcess(GetCurrentProcess(), fallback);
    DWORD status = fallback;
    const UniqueHandle thread(
        CreateThread(nullptr, 1 << 20, SayLastWord, const_cast<Ending*>(&how), 0, nullptr));
    if (!thread || WaitForSingleObject(thread.get(), 30000) != WAIT_OBJECT_0 ||
        !GetExitCodeThread(thread.get(), &status))
        status = fallback;
    TerminateProcess(GetCurrentProcess(), status);
    for (;;)
        Sleep(INFINITE);
}

// Room for the exception filter to run after a stack overflow on this thread.
void KeepStackForTheFilter()
{
    ULONG reserve = 64 * 1024;
    SetThreadStackGuarantee(&reserve);
}

LONG WINAPI Unhandled(EXCEPTION_POINTERS* pointers)
{
    const DWORD code = pointers->ExceptionRecord->ExceptionCode;
    const bool elsewhere = callsThread != 0 && GetCurrentThreadId() != callsThread;
    if (parentPipe) {
        char line[96];
        const size_t length = CrashLine(code, elsewhere, line, sizeof line);
        DWORD written = 0;
        WriteFile(parentPipe, line, static_cast<DWORD>(length), &written, nullptr);
        TerminateProcess(GetCurrentProcess(), code);
    }
    if (!lastWord) {
        // Not inside a driver's cycle: say at least what ended us.
        char line[96];
        const int length = std::snprintf(line, sizeof line, "kestrova-cli: crashed: exception 0x%08lX\n",
                                         static_cast<unsigned long>(code));
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, static_cast<DWORD>(length), &written, nullptr);
    }
    EndWith(Ending{Ending::Kind::Exception, code, 0, elsewhere}, code);
}

}  // namespace

void CrashGuard::Install()
{
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    KeepStackForTheFilter();
    SetUnhandledExceptionFilter(Unhandled);
}

void CrashGuard::ReportTo(HANDLE pipe)
{
    parentPipe = pipe;
}

namespace {

// The one thread every cycle of this process runs on: the host library
// initialises COM on the thread that creates the first driver, so later
// drivers must be created on the same thread.
class CycleThread {
public:
    // Runs `body` there while this thread watches: a call recorded by
    // `recorder` that gets no answer for `limitSeconds` (0: no limit), or
    // the end of the cycles' thread, ends the process through EndWith.
    void run(const std::function<void()>& body, const Recorder& recorder, double limitSeconds)
    {
        if (!thread_ && !start()) {
            body();
            return;
        }
        body_ = &body;
        SetEvent(go_.get());
        const HANDLE waits[2] = {done_.get(), thread_.get()};
        for (;;) {
            const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, limitSeconds > 0 ? 50 : INFINITE);
            if (woke == WAIT_OBJECT_0)
                return;
            if (woke == WAIT_OBJECT_0 + 1) {
                DWORD code = 0;
                GetExitCodeThread(thread_.get(), &code);
                EndWith(Ending{Ending::Kind::ThreadEnded, code, 0}, 7);
            }
            const double quiet =
                std::chrono::duration<double>(Recorder::Clock::now() - recorder.lastActivity()).count();
            if (recorder.inCall() && quiet >= limitSeconds)
                EndWith(Ending{Ending::Kind::Hung, 0, limitSeconds}, 8);
        }
    }

private:
    bool start()
    {
        go_.reset(CreateEventA(nullptr, FALSE, FALSE, nullptr));
        done_.reset(CreateEventA(nullptr, FALSE, FALSE, nullptr));
        if (go_ && done_)
            thread_.reset(CreateThread(nullptr, 0, &CycleThread::Serve, this, 0, nullptr));
        return thread_ != nullptr;
    }
    static DWORD WINAPI Serve(void* self)
    {
        auto& cycles = *static_cast<CycleThread*>(self);
        KeepStackForTheFilter();
        callsThread = GetCurrentThreadId();
        while (WaitForSingleObject(cycles.go_.get(), INFINITE) == WAIT_OBJECT_0) {
            (*cycles.body_)();
            SetEvent(cycles.done_.get());
        }
        return 0;
    }

    UniqueHandle go_;
    UniqueHandle done_;
    UniqueHandle thread_;
    const std::function<void()>* body_ = nullptr;
};

CycleThread cycles;

}  // namespace

void CrashGuard::Run(const Recorder& recorder, double timeoutSeconds, const std::function<void()>& cycle,
                     std::function<int(const Ending&)> last)
{
    lastWord = std::move(last);
    // Where the system cannot report a stack overflow it ends the thread:
    // the cycles' thread is not this one, which is left to say so.
    cycles.run(cycle, recorder, timeoutSeconds);
    lastWord = nullptr;
}
