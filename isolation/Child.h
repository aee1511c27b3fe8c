#pragma once
// The child's side of an isolated run: the command line a parent starts it
// with, and the run itself, which tells the parent everything through the
// pipe (isolation/Wire.h).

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
    Cycle cycle = Cycle::Check;
    int index = -1;
};

// The arguments a parent gives a child for one cycle.
std::vector<std::string> ChildArguments(uintptr_t pipe, Cycle cycle, int index);
// A child's whole command line (ChildFlag first) back; nullopt when malformed.
std::optional<ChildRequest> ParseChildArguments(const std::vector<std::string>& args);

// Runs the cycle the parent asked for and tells it everything through
// `send`, one line per event.
int RunChild(const ChildRequest& request, DriverSource& drivers, Isolation& isolation,
             const std::function<void(std::string_view)>& send);
