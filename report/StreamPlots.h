#pragma once
// A stream document's plots: callback gaps over time against the nominal
// period with the machine's stalls and the late callbacks marked, the gaps'
// histogram, the clock's residual with its fitted line, and with a loop the
// round trip over time, its figures and the dropouts on a timeline.

#include <string>

#include <nlohmann/json.hpp>

// A member of a document, null when it or the object is not there: a saved
// document may come from another version, or be cut short.
const nlohmann::json& Member(const nlohmann::json& object, const char* key);

// `id`: unique on the page, the plots' ids start with it.
std::string StreamPlots(const nlohmann::json& stream, const std::string& id);
