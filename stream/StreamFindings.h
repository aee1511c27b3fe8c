#pragma once
// What a stream run shows wrong with a driver, as the doctor's findings
// (docs/stream.md lists every code). The only place the stream core takes
// the finding record from.

#include <vector>

#include "doctor/Finding.h"
#include "stream/StreamSummary.h"

std::vector<Finding> StreamFindings(const StreamSummary& summary);
