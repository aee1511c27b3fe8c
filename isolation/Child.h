#pragma once
// The child's side of an isolated run: the command line a parent starts it
// with, and the window's cycles run there, telling the parent everything
// through the pipe (isolation/Wire.h). Other jobs (a stream) bring their own
// run and use the same command line and pipe.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "isolation/Isolation.h"
#include "recording/CycleRun.h"
#include "recording/DriverSource.h"

// Marks a child's command line; the rest is not for users.
constexpr const char* ChildFlag = "--child";

struct ChildRequest {
    uintptr_t pipe = 0;  // the inherited handle to report through
    ChildJob job;
};

// A cycle of the window's as a child's job.
ChildJob CycleJob(Cycle cycle, int index);
// The cycle a job names, if it names one.
std::optional<Cycle> CycleOf(const ChildJob& job);

// The arguments a parent gives a child for one job.
std::vector<std::string> ChildArguments(uintptr_t pipe, const ChildJob& job);
// A child's whole command line (ChildFlag first) back; nullopt when malformed.
std::optional<ChildRequest> ParseChildArguments(const std::vector<std::string>& args);

// Runs the cycle the parent asked for and tells it everything through
// `send`, one line per event.
int RunChild(const ChildRequest& request, DriverSource& drivers, Isolation& isolation,
             const std::function<void(std::string_view)>& send);

// Every child's run: readies the system, reads the driver list and tells
// the parent that from here on the time is the driver's, then does `work` on
// that list, every call sent as it happens. A crash is reported by the
// platform; the end of the calls' thread is sent here.
void RunGuardedChild(DriverSource& drivers, Isolation& isolation, const std::function<void(std::string_view)>& send,
                     const std::function<void(AsioDrivers& list)>& work);
