#pragma once
// A stream run's answer as the child process sends it to its parent, and
// back: every figure of the summary, so that the parent judges and reports
// as if the run had been its own.

#include <optional>

#include <nlohmann/json.hpp>

#include "stream/StreamRun.h"

nlohmann::json AnswerWire(const StreamAnswer& answer);
// nullopt when the payload is not an answer of ours (a driver can write
// into the pipe it inherited).
std::optional<StreamAnswer> AnswerFromWire(const nlohmann::json& payload);
