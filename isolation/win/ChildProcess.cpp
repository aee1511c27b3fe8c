#include "isolation/win/ChildProcess.h"

#include <algorithm>
#include <string>
#include <vector>

#include "handles/win/Handle.h"
#include "isolation/Child.h"
#include "isolation/Wire.h"

namespace {

// What the reading thread has taken from the pipe so far.
class PipeReader {
public:
    explicit PipeReader(UniqueHandle pipe) : pipe_(std::move(pipe))
    {
        InitializeCriticalSection(&lock_);
        ready_.reset(CreateEventA(nullptr, FALSE, FALSE, nullptr));
        if (ready_)
            thread_.reset(CreateThread(nullptr, 0, &PipeReader::Read, this, 0, nullptr));
    }
    ~PipeReader()
    {
        finish(0);
        DeleteCriticalSection(&lock_);
    }
    PipeReader(const PipeReader&) = delete;
    PipeReader& operator=(const PipeReader&) = delete;

    bool started() const { return thread_ && ready_; }
    HANDLE ready() const { return ready_.get(); }
    // Signalled when the pipe has ended, one way or another.
    HANDLE thread() const { return thread_.get(); }
    // Why the reading ended: ERROR_BROKEN_PIPE when the child closed its
    // end (it ended, or is ending), anything else is a failure of ours.
    DWORD endedWith() const { return endedWith_; }
    std::string take()
    {
        EnterCriticalSection(&lock_);
        std::string data = std::move(data_);
        data_.clear();
        LeaveCriticalSection(&lock_);
        return data;
    }
    // Waits up to `milliseconds` for the end of the pipe; a grandchild that
    // inherited it may keep it open, so the wait is cut short.
    void finish(DWORD milliseconds)
    {
        if (!thread_)
            return;
        if (WaitForSingleObject(thread_.get(), milliseconds) != WAIT_OBJECT_0) {
            CancelSynchronousIo(thread_.get());
            pipe_.reset();
            WaitForSingleObject(thread_.get(), INFINITE);
        }
        thread_.reset();
    }

private:
    static DWORD WINAPI Read(void* self)
    {
        auto& reader = *static_cast<PipeReader*>(self);
        char buffer[4096];
        DWORD got = 0;
        while (ReadFile(reader.pipe_.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) {
            EnterCriticalSection(&reader.lock_);
            reader.data_.append(buffer, got);
            LeaveCriticalSection(&reader.lock_);
            SetEvent(reader.ready_.get());
        }
        const DWORD error = GetLastError();
        reader.endedWith_ = error == ERROR_SUCCESS ? ERROR_BROKEN_PIPE : error;
        return 0;
    }

    UniqueHandle pipe_;
    CRITICAL_SECTION lock_;
    std::string data_;
    UniqueHandle ready_;
    UniqueHandle thread_;
    volatile DWORD endedWith_ = ERROR_BROKEN_PIPE;
};

std::wstring Quoted(const std::wstring& word)
{
    return L"\"" + word + L"\"";
}

std::wstring ThisProgram()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

UniqueHandle NullDevice()
{
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    return UniqueHandle(CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                                    nullptr));
}

// Ends the child and everything it started, if it joined our job.
void EndChild(HANDLE process, HANDLE job)
{
    if (!job || !TerminateJobObject(job, 1))
        TerminateProcess(process, 1);
    WaitForSingleObject(process, 10000);
}

IsolatedRun Ended(Ending::Kind kind, uint32_t code, double seconds = 0)
{
    IsolatedRun result;
    result.ending = {kind, code, seconds};
    return result;
}

IsolatedRun NotStarted(DWORD error = GetLastError())
{
    return Ended(Ending::Kind::NotStarted, error);
}

// Whatever the child starts goes when its job is closed. Nil when the job
// cannot be made; a child that cannot join it (a parent's job that allows no
// nesting) runs without one.
UniqueHandle JobFor(HANDLE process, DWORD& error)
{
    UniqueHandle job(CreateJobObjectA(nullptr, nullptr));
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!job || !SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        error = GetLastError();
        return nullptr;
    }
    if (!AssignProcessToJobObject(job.get(), process))
        return UniqueHandle(INVALID_HANDLE_VALUE);
    return job;
}

DWORD Milliseconds(double seconds)
{
    return static_cast<DWORD>(std::min(seconds * 1000.0, 4e9));
}

}  // namespace

IsolatedRun RunInChild(const ChildJob& work, const ChildLimits& limits)
{
    // The child writes to its end of the pipe; ours is not inherited.
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0))
        return NotStarted();
    UniqueHandle ours(readEnd);
    UniqueHandle theirs(writeEnd);
    SetHandleInformation(ours.get(), HANDLE_FLAG_INHERIT, 0);

    // Its own standard handles lead nowhere: a driver's chatter must not mix
    // into our output or into the pipe.
    const UniqueHandle nowhere = NullDevice();
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = startup.hStdOutput = startup.hStdError = nowhere.get();

    std::wstring command = Quoted(ThisProgram());
    for (const std::string& word :
         ChildArguments(reinterpret_cast<uintptr_t>(theirs.get()), work))
        command += L" " + std::wstring(word.begin(), word.end());

    PROCESS_INFORMATION started = {};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE,
                        DETACHED_PROCESS | CREATE_SUSPENDED, nullptr, nullptr, &startup, &started))
        return NotStarted();
    const UniqueHandle process(started.hProcess);
    const UniqueHandle thread(started.hThread);
    theirs.reset();  // only the child holds the writing end now

    DWORD error = ERROR_SUCCESS;
    UniqueHandle job = JobFor(process.get(), error);
    if (!job) {
        EndChild(process.get(), nullptr);
        return NotStarted(error);
    }
    if (job.get() == INVALID_HANDLE_VALUE)
        job.reset();
    PipeReader pipe(std::move(ours));
    if (!pipe.started() || ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
        error = GetLastError();
        EndChild(process.get(), job.get());
        return NotStarted(error);
    }

    // The clock runs against the driver only while one of its calls is
    // open; the rest of the time is ours (the child's start, our code
    // between the calls), with a limit of its own.
    WireReader reader;
    ULONGLONG since = GetTickCount64();
    size_t seenCalls = 0;
    bool pipeOpen = true;
    IsolatedRun result;
    for (bool running = true; running;) {
        const bool inCall = reader.inCall();
        const DWORD limit = Milliseconds(inCall ? limits.driverSeconds : limits.ownSeconds);
        const ULONGLONG elapsed = GetTickCount64() - since;
        const HANDLE waits[3] = {process.get(), pipe.ready(), pipe.thread()};
        const DWORD woke = WaitForMultipleObjects(pipeOpen ? 3 : 1, waits, FALSE,
                                                  elapsed >= limit ? 0 : static_cast<DWORD>(limit - elapsed));
        switch (woke) {
        case WAIT_OBJECT_0:
            running = false;
            break;
        case WAIT_OBJECT_0 + 2:
            pipeOpen = false;
            if (pipe.endedWith() != ERROR_BROKEN_PIPE) {
                // Lines are lost from here on: nothing can be judged.
                result.ending = {Ending::Kind::Lost, pipe.endedWith(), 0};
                EndChild(process.get(), job.get());
                running = false;
            }
            [[fallthrough]];
        case WAIT_OBJECT_0 + 1:
            if (const std::string data = pipe.take(); !data.empty()) {
                reader.feed(data);
                // A call that began or ended, or any word outside the calls, is
                // progress; a line arriving while a call stays open is not (a
                // driver can write into the pipe it inherited).
                if (reader.calls().size() != seenCalls || reader.inCall() != inCall || !reader.inCall())
                    since = GetTickCount64();
                seenCalls = reader.calls().size();
            }
            break;
        default:
            result.ending = inCall ? Ending{Ending::Kind::Hung, 0, limits.driverSeconds}
                                   : Ending{Ending::Kind::Stalled, 0, limits.ownSeconds};
            EndChild(process.get(), job.get());
            running = false;
            break;
        }
    }
    pipe.finish(2000);
    reader.feed(pipe.take());

    result.calls = reader.calls();
    result.run = reader.run();
    result.result = reader.result();
    result.phase = reader.phase();
    if (result.ending.kind != Ending::Kind::Returned)
        return result;
    DWORD code = 0;
    GetExitCodeProcess(process.get(), &code);
    if (!reader.ready())
        result.ending = {Ending::Kind::NotStarted, reader.crash().value_or(code), 0};  // ended in its own start: no driver ran yet
    else if (reader.crash())
        result.ending = {Ending::Kind::Exception, *reader.crash(), 0, reader.crashElsewhere()};
    else if (reader.threadEnded())
        result.ending = {Ending::Kind::ThreadEnded, *reader.threadEnded(), 0};
    else if (reader.run())
        result.ending = {Ending::Kind::Returned, code, 0};
    else if (code >= 0xC0000000u)
        result.ending = {Ending::Kind::Exception, code, 0};  // no word from the child: still a crash
    else
        result.ending = {Ending::Kind::Exited, code, 0};
    return result;
}
