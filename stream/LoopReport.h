#pragma once
// What a stream run with --loopback reports of its loop (loopback/LoopFigures):
// the round trip against the reported latencies, polarity, gain, noise,
// dropouts; its findings, its first lines of text and its JSON.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "loopback/LoopFigures.h"
#include "recording/Finding.h"

std::vector<Finding> LoopFindings(const LoopFigures& figures);
// The first lines of a run's text.
std::string LoopText(const LoopFigures& figures);
// The "loopback" member of the stream document.
nlohmann::json LoopJson(const LoopFigures& figures);
