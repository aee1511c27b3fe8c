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
        return 0;
    }

    UniqueHandle pipe_;
    CRITICAL_SECTION lock_;
    std::string data_;
    UniqueHandle ready_;
    UniqueHandle thread_;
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

IsolatedRun NotStarted()
{
    IsolatedRun result;
    result.ending = {Ending::Kind::NotStarted, GetLastError(), 0};
    return result;
}

}  // namespace

IsolatedRun RunInChild(Cycle cycle, int index, double timeoutSeconds)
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
         ChildArguments(reinterpret_cast<uintptr_t>(theirs.get()), cycle, index))
        command += L" " + std::wstring(word.begin(), word.end());

    PROCESS_INFORMATION started = {};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE,
                        DETACHED_PROCESS | CREATE_SUSPENDED, nullptr, nullptr, &startup, &started))
        return NotStarted();
    const UniqueHandle process(started.hProcess);
    const UniqueHandle thread(started.hThread);
    theirs.reset();  // only the child holds the writing end now

    // Whatever the child starts goes when its job is closed.
    UniqueHandle job(CreateJobObjectA(nullptr, nullptr));
    if (job) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                     sizeof limits) ||
            !AssignProcessToJobObject(job.get(), process.get()))
            job.reset();
    }
    ResumeThread(thread.get());

    PipeReader pipe(std::move(ours));
    WireReader reader;
    const DWORD limit = static_cast<DWORD>(std::min(timeoutSeconds * 1000.0, 4e9));
    DWORD quietSince = GetTickCount();
    bool hung = false;
    for (;;) {
        const DWORD quiet = GetTickCount() - quietSince;
        const HANDLE waits[2] = {process.get(), pipe.ready()};
        const DWORD woke = WaitForMultipleObjects(pipe.started() ? 2 : 1, waits, FALSE,
                                                  quiet >= limit ? 0 : limit - quiet);
        if (woke == WAIT_OBJECT_0)
            break;
        if (woke == WAIT_OBJECT_0 + 1) {
            if (const std::string data = pipe.take(); !data.empty()) {
                reader.feed(data);
                quietSince = GetTickCount();
            }
            continue;
        }
        hung = true;
        EndChild(process.get(), job.get());
        break;
    }
    pipe.finish(2000);
    reader.feed(pipe.take());

    IsolatedRun result;
    result.calls = reader.calls();
    result.run = reader.run();
    DWORD code = 0;
    GetExitCodeProcess(process.get(), &code);
    if (hung)
        result.ending = {Ending::Kind::Hung, 0, timeoutSeconds};
    else if (reader.crash())
        result.ending = {Ending::Kind::Exception, *reader.crash(), 0};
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
