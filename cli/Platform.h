#pragma once
// What kestrova-cli needs of the system it runs on. Windows provides the real
// registry, COM, child processes and the console (cli/win/); the unit tests
// provide an in-memory registry and scripted drivers.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/CallRecord.h"
#include "cli/CycleRun.h"
#include "cli/Outcome.h"
#include "cli/Recorder.h"
#include "doctor/ServerPath.h"
#include "doctor/Snapshot.h"
#include "inspect/asiodrivers.h"

// A cycle run in a child process: the calls it reported, its answer if it
// got that far, and how the child ended.
struct IsolatedRun {
    std::vector<CallRecord> calls;
    std::optional<CycleRun> run;
    Ending ending;
};

class Platform {
public:
    virtual ~Platform() = default;

    virtual int bitness() const = 0;
    // The installed-driver list; every driver it creates is recorded by `recorder`.
    virtual std::unique_ptr<AsioDrivers> driverList(Recorder& recorder) = 0;
    // The InprocServer32 default value of a class, as registered ("" if none).
    virtual std::string server(const std::string& clsid) = 0;
    // Text of the ANSI code page as UTF-8.
    virtual std::string toUtf8(std::string_view ansi) = 0;
    // The system's words for a failure code.
    virtual std::string systemText(uint32_t code) = 0;

    // The driver registrations of every registry view of this Windows, and
    // one class as programs of `view` see it.
    virtual RegistrySnapshot registrations() = 0;
    virtual ClassRegistration classRegistration(const std::string& clsid, int view) = 0;
    virtual const FileProbe& files() = 0;
    virtual WindowsFolders folders() = 0;
    virtual std::optional<std::string> environment(std::string_view name) = 0;

    // Runs `cycle` on driver `index` in a child process of its own, ending
    // the child when a driver call gets no answer for `timeoutSeconds`.
    virtual IsolatedRun runIsolated(Cycle cycle, int index, double timeoutSeconds) = 0;

    // Runs `cycle` (driver calls in this process) so that a driver cannot end
    // this process unannounced: an exception that nobody handles, the thread
    // of the calls ending, or a call recorded by `recorder` that gets no
    // answer for `timeoutSeconds` (0: no limit) ends the process, but first
    // `last` writes what it can and answers the exit code. Every cycle of a
    // process runs on the same thread, the one COM was initialised on for
    // the first driver; release the driver list there too.
    virtual void guarded(const Recorder& recorder, double timeoutSeconds,
                         const std::function<void()>& cycle,
                         std::function<int(const Ending&)> last) = 0;

    // Standard output and error, written at once.
    virtual void out(std::string_view text) = 0;
    virtual void err(std::string_view text) = 0;
};
