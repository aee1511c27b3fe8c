#pragma once
// A recorded call as JSON: the form kestrova-cli prints and the form a child
// process reports it in. Driver text is 8-bit; `Utf8` turns it into UTF-8
// (from the ANSI code page for output, byte for byte as Latin-1 on the wire
// to a parent).

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "recording/CallRecord.h"
#include "recording/Outcome.h"

using Utf8 = std::function<std::string(std::string_view)>;

// Bytes as Latin-1 code points, and back: lossless for any byte string.
std::string Latin1ToUtf8(std::string_view bytes);
std::string Utf8ToLatin1(std::string_view text);

nlohmann::json CallJson(const CallRecord& call, const Utf8& utf8);
// Parses what CallJson wrote with Latin1ToUtf8; nullopt when it is not a call.
std::optional<CallRecord> CallFromJson(const nlohmann::json& json);

// A listed driver as `list` shows it.
nlohmann::json DriverJson(const DriverIdentity& driver, const Utf8& utf8);
