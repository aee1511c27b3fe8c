#pragma once
// What a stream run shows wrong with a driver, as the doctor's findings
// (docs/stream.md lists every code).

#include <vector>

#include "recording/Finding.h"
#include "stream/StreamSummary.h"

std::vector<Finding> StreamFindings(const StreamSummary& summary);
