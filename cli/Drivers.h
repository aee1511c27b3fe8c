#pragma once
// The drivers this build lists, read once for a command, and the ways a
// command runs one of them: the check or a stream, in a child process of its
// own or here under guard. The list is this object's and is handed to each
// run that needs it.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/Arguments.h"
#include "cli/System.h"
#include "recording/CheckResult.h"
#include "recording/Recorder.h"
#include "stream/StreamResult.h"

class ListedDrivers {
public:
    ListedDrivers(const Options& options, System& system);
    ListedDrivers(const ListedDrivers&) = delete;
    ListedDrivers& operator=(const ListedDrivers&) = delete;

    // The list goes on the thread its drivers were made on, under guard: a
    // driver that crashes in Release ends the process with 7.
    void release();

    const std::vector<DriverIdentity>& all() const { return drivers_; }
    // The listed driver `wanted` names (an index unless --name, else a name).
    std::optional<DriverIdentity> resolve(const std::string& wanted) const;
    // Why `wanted` names none.
    std::string notListed(const std::string& wanted) const;
    // How a run of `driver` is judged: a driver that could not be created is
    // looked up in the registry and on disk for the likeliest reason.
    JudgeContext judgeContext(const DriverIdentity& driver, bool isolated);

    CheckResult checkIsolated(const DriverIdentity& driver);
    // `last` shows what is known when the driver ends this process and
    // answers the exit code.
    CheckResult checkHere(Cycle cycle, const DriverIdentity& driver,
                          const std::function<int(CheckResult)>& last);
    StreamResult streamIsolated(const DriverIdentity& driver);
    StreamResult streamHere(const DriverIdentity& driver, const std::function<int(const StreamResult&)>& last);

private:
    const Options& options_;
    System& system_;
    Recorder recorder_;
    std::unique_ptr<AsioDrivers> list_;
    std::vector<DriverIdentity> drivers_;
};
