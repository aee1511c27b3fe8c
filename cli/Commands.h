#pragma once
// kestrova-cli's commands over a Platform: list, check (one driver, by name
// or index, or all of them, each in a child process or in-process), panel.

#include <functional>
#include <string_view>

#include "cli/Arguments.h"
#include "cli/Platform.h"

// Runs a parsed command line; answers the exit code.
int RunCommand(const Options& options, Platform& platform);

// The child's side of an isolated run: runs the cycle the parent asked for
// and tells it everything through `send`, one line per event.
int RunChild(const Options& options, Platform& platform,
             const std::function<void(std::string_view)>& send);

