#pragma once
// Runs one cycle in a child process: this program started again, reporting
// through a pipe. A child that crashes, ends itself or stops answering costs
// only itself.

#include "isolation/Isolation.h"

IsolatedRun RunInChild(const ChildJob& job, const ChildLimits& limits);
