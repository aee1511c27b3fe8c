#pragma once
// kestrova-cli stream DRIVER --matrix: a stream run at every rate and buffer
// size asked, each cell in a child process of its own (a crash, hang or
// refusal is that cell's result and the next one runs), the rate set before
// the buffer size by each cell's own run, and the driver's original rate
// set back at the end by a child of its own whatever the cells did.

#include <optional>
#include <string>

#include "cli/Arguments.h"
#include "cli/System.h"
#include "recording/Outcome.h"

// `driver` nullopt: not listed, for the reason `notListed`. Answers the exit
// code: 9 when a cell found an error, crashed or hung; 10 when a cell was
// not checked and none failed; 0 otherwise; 2 for a request that does not
// fit; a check's code when the driver could not be asked what it offers.
int RunStreamMatrix(const Options& options, System& system, const std::optional<DriverIdentity>& driver,
                    const std::string& notListed, const JudgeContext& context);
