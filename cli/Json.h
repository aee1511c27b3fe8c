#pragma once
// The JSON that kestrova-cli writes (docs/cli.md, docs/kestrova-cli.schema.json),
// and the same call records as its child processes report them. Driver text
// is 8-bit; `Utf8` turns it into UTF-8 (from the ANSI code page for output,
// byte for byte as Latin-1 on the wire to a parent).

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/CallRecord.h"
#include "cli/Outcome.h"

using Utf8 = std::function<std::string(std::string_view)>;

// Bytes as Latin-1 code points, and back: lossless for any byte string.
std::string Latin1ToUtf8(std::string_view bytes);
std::string Utf8ToLatin1(std::string_view text);

nlohmann::json CallJson(const CallRecord& call, const Utf8& utf8);
// Parses what CallJson wrote with Latin1ToUtf8; nullopt when it is not a call.
std::optional<CallRecord> CallFromJson(const nlohmann::json& json);

// Every value the driver left, by question: the answers of `calls`.
nlohmann::json AnswersJson(const std::vector<CallRecord>& calls, const Utf8& utf8);

nlohmann::json DriverJson(const DriverIdentity& driver, const Utf8& utf8);

// The JSON dumped as kestrova-cli prints it: two-space indents, a final
// newline, any stray invalid UTF-8 replaced rather than thrown on.
std::string Dump(const nlohmann::json& json);
