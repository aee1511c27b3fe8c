/*
 * Implements the in-memory platform's hooks: file lookups from a map, driver lists built on the
 * scripted factory and wrapped in a recorder, and child processes played inside this process.
 * runChild calls the stream, matrix or plain child entry with a send function that feeds each line
 * to a WireReader, then builds the IsolatedRun from what the reader parsed, so the pipe protocol
 * is exercised. A SimulatedCrash thrown by a scripted driver plays a dying process: inside a child
 * it ends that run; in-process, guarded turns it into ProcessEnded, which run catches to return
 * the exit code. inChild_, set only during runChild, tells guarded which case holds.
 */
#include "tests/unit/FakePlatform.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>
#include <thread>

#include "stream/MatrixChild.h"
#include "isolation/Child.h"
#include "isolation/Wire.h"
#include "recording/CallJson.h"
#include "recording/RecordingFactory.h"
#include "stream/StreamChild.h"

FileLook FakeFiles::look(const std::string& path) const
{
    // A default FileLook stands for a missing path; only a path in the map gets exists and its
    // stored bytes as head.
    FileLook look;
    const auto file = files.find(path);
    if (file == files.end())
        return look;
    look.exists = true;
    look.head = file->second;
    return look;
}

int FakePlatform::run(const std::vector<std::string>& args)
{
    const ParsedArguments parsed = ParseArguments(args);
    // A parse failure prints the parser's message and returns 2 without running any command.
    if (!parsed.options) {
        err("kestrova-cli: " + parsed.error + "\n");
        return 2;
    }
    try {
        return RunCommand(*parsed.options, system);
    } catch (const ProcessEnded& ended) {
        // Clears the global driver list pointer, then returns the exit code that guarded's last
        // callback chose.
        asioDrivers = nullptr;
        return ended.exitCode;
    }
}

std::unique_ptr<AsioDrivers> FakePlatform::driverList(Recorder& recorder)
{
    // Each call builds a new list whose factory gets its own copy of scripts and logs into the
    // shared log, wrapped so the recorder sees every call.
    return std::make_unique<AsioDrivers>(
        registry, std::make_unique<RecordingFactory>(std::make_unique<ScriptedFactory>(scripts, log), recorder));
}

std::string FakePlatform::server(const std::string& clsid)
{
    // For example, clsid "{A}" gives C:\Drivers\{A}.dll.
    return "C:\\Drivers\\" + clsid + ".dll";
}

std::string FakePlatform::toUtf8(std::string_view ansi)
{
    return Latin1ToUtf8(ansi);
}

std::string FakePlatform::systemText(uint32_t code)
{
    char text[48];
    // For code 5 this gives "System text of 00000005.\r\n", 26 characters, well within the 48
    // bytes.
    std::snprintf(text, sizeof text, "System text of %08X.\r\n", static_cast<unsigned>(code));
    return text;
}

ClassRegistration FakePlatform::classRegistration(const std::string& clsid, int view)
{
    // Returns the class of the first snapshot driver in the given registry view with exactly that
    // clsid, or an empty ClassRegistration.
    for (const DriverRegistration& driver : snapshot.drivers)
        if (driver.view == view && driver.clsid.text == clsid)
            return driver.cls;
    return {};
}

std::optional<std::string> FakePlatform::environment(std::string_view name)
{
    if (name == "SystemRoot")
        return windowsFolders.systemRoot;
    return std::nullopt;
}

IsolatedRun FakePlatform::runChild(const ChildJob& job, const ChildLimits& limits)
{
    // With failedStarts at 2, the next two calls return NotStarted with code 1359 and the third
    // runs; failed starts are not counted in children.
    if (failedStarts > 0) {
        --failedStarts;
        IsolatedRun failed;
        failed.ending = {Ending::Kind::NotStarted, 1359, 0};  // ERROR_INTERNAL_ERROR, as Wine answers under load
        return failed;
    }
    // Kept to stamp a Hung ending, since the child's limits are not at hand in the catch.
    const double timeoutSeconds = limits.driverSeconds;
    ++children;
    WireReader reader;
    bool dead = false;
    const ChildRequest request{0, job};
    IsolatedRun result;
    // Tells guarded to let crashes through to this catch.
    inChild_ = true;
    try {
        const auto send = [&](std::string_view line) {
            // A crashed child says nothing more: not what unwinding releases.
            if (!dead && std::uncaught_exceptions() == 0)
                reader.feed(line);
        };
        // Each entry point writes its wire lines through send, as a real child would write to its
        // pipe.
        if (job.name == StreamJobName)
            RunStreamChild(request, *this, *this, streamHost, send);
        else if (job.name == MatrixJobName)
            RunMatrixChild(request, *this, *this, send);
        else
            RunChild(request, *this, *this, send);
    } catch (const SimulatedCrash& crash) {
        // Marks the child dead so nothing more is fed; for an Exception it feeds the crash line
        // itself, so the reader reports the crash as it would from a pipe.
        dead = true;
        if (crash.ending.kind == Ending::Kind::Exception) {
            char line[96];
            reader.feed(std::string_view(line, CrashLine(crash.ending.code, crash.ending.elsewhere, line, sizeof line)));
        }
        result.ending = crash.ending;
        if (result.ending.kind == Ending::Kind::Hung)
            result.ending.timeoutSeconds = timeoutSeconds;
    }
    inChild_ = false;
    result.calls = reader.calls();
    result.run = reader.run();
    result.result = reader.result();
    result.phase = reader.phase();
    // A crash line on the wire wins over the caught ending, whether fed above or written by the
    // child entry.
    if (reader.crash())
        result.ending = {Ending::Kind::Exception, *reader.crash(), 0, reader.crashElsewhere()};
    return result;
}

void FakePlatform::guarded(const Recorder&, double timeoutSeconds, const std::function<void()>& cycle,
                           std::function<int(const Ending&)> last)
{
    // Inside a played child the crash is left to runChild's catch.
    if (inChild_) {
        cycle();  // a crash is the parent's to see
        return;
    }
    try {
        cycle();
    } catch (const SimulatedCrash& crash) {
        Ending ending = crash.ending;
        if (ending.kind == Ending::Kind::Hung)
            ending.timeoutSeconds = timeoutSeconds;
        // last maps the ending to an exit code; the throw unwinds the whole command back to run.
        throw ProcessEnded{last(ending)};
    }
}

namespace {

int64_t SteadyNanos()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

uint32_t ThreadNumber()
{
    // A hash of the thread id, so two threads could in principle share a number.
    return static_cast<uint32_t>(std::hash<std::thread::id>{}(std::this_thread::get_id()));
}

}  // namespace

StreamClock NativeStreamHost::clock()
{
    return {&SteadyNanos, &ThreadNumber};
}

void NativeStreamHost::sleep(double seconds)
{
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

namespace {

class ThreadWorker : public StreamWorker {
public:
    explicit ThreadWorker(std::function<void()> work) : thread_(std::move(work)) {}
    // Joining here means the work must return on its own before the worker can be destroyed.
    ~ThreadWorker() override { thread_.join(); }

private:
    std::thread thread_;
};

}  // namespace

std::unique_ptr<StreamWorker> NativeStreamHost::worker(std::function<void()> work)
{
    return std::make_unique<ThreadWorker>(std::move(work));
}

void AddDriver(FakePlatform& platform, const std::string& key, const std::string& name,
               const DriverScript& script)
{
    // Key "A" gives clsid "{A}", registered as a class too so the driver is listed, with its
    // script stored under that clsid.
    const std::string clsid = "{" + key + "}";
    platform.registry.drivers.push_back({key, clsid, name});
    platform.registry.classes.push_back(clsid);
    platform.scripts[clsid] = script;
}
