/*
 * Writes and reads the child-to-parent line protocol. Each event is one JSON object dumped on a
 * single line that ends in a newline, with text passed through Latin1ToUtf8 so that arbitrary
 * bytes fit JSON's UTF-8. WireReader buffers bytes up to each newline and parses every complete
 * line. It drops any line that is not an object with a string "event" and folds the rest into its
 * state: the calls in order, the latest done, phase and result, and the crash and thread-ended
 * codes.
 */
#include "isolation/Wire.h"

#include <algorithm>
#include <cstdio>

#include "recording/CallJson.h"

using nlohmann::json;

namespace {

std::string EventLine(const char* event, const CallRecord& call)
{
    return json{{"event", event}, {"call", CallJson(call, Latin1ToUtf8)}}.dump() + "\n";
}

} // namespace

std::string ReadyLine()
{
    return json{{"event", "ready"}}.dump() + "\n";
}

std::string BeganLine(const CallRecord& call)
{
    return EventLine("began", call);
}

std::string EndedLine(const CallRecord& call)
{
    return EventLine("ended", call);
}

std::string DoneLine(const CycleRun& run)
{
    json report = json::array();
    for (const std::string& line : run.report)
        report.push_back(Latin1ToUtf8(line));
    return json{{"event", "done"}, {"succeeded", run.succeeded}, {"report", report}}.dump() + "\n";
}

std::string PhaseLine(std::string_view phase)
{
    return json{{"event", "phase"}, {"phase", phase}}.dump() + "\n";
}

std::string ResultLine(const json& payload)
{
    // The replace handler turns invalid UTF-8 in the payload into replacement characters instead
    // of throwing, since the payload is not converted from Latin-1 first.
    return json{{"event", "result"}, {"payload", payload}}.dump(-1, ' ', false, json::error_handler_t::replace) +
           "\n";
}

size_t CrashLine(uint32_t code, bool elsewhere, char* buffer, size_t size)
{
    // Code 3221225477 without elsewhere gives a 36-byte line, newline included.
    const int length = std::snprintf(buffer, size, "{\"event\":\"crash\",\"code\":%lu%s}\n",
                                      static_cast<unsigned long>(code), elsewhere ? ",\"elsewhere\":true" : "");
    // snprintf reports the untruncated length, so it is capped at the buffer size; an encoding
    // error gives 0.
    return length < 0 ? 0 : std::min(static_cast<size_t>(length), size);
}

std::string ThreadEndedLine(uint32_t code)
{
    return json{{"event", "thread-ended"}, {"code", code}}.dump() + "\n";
}

void WireReader::feed(std::string_view bytes)
{
    pending_.append(bytes);
    size_t start = 0;
    // For example, feeding "ab\ncd" handles "ab" and keeps "cd" until a later piece brings its
    // newline.
    for (size_t end; (end = pending_.find('\n', start)) != std::string::npos; start = end + 1)
        line(std::string_view(pending_).substr(start, end - start));
    // Only the unfinished tail after the last newline stays buffered.
    pending_.erase(0, start);
}

void WireReader::line(std::string_view text)
{
    // A line cut off by a dying process, or anything else that is not ours
    // (a driver can write into the pipe it inherited), tells nothing.
    const json event = json::parse(text, nullptr, false);
    if (!event.is_object() || !event.contains("event") || !event["event"].is_string())
        return;
    try {
        // value() and get() throw on a member of the wrong type, which is caught below.
        take(event);
    } catch (const json::exception&) {
        // A member of the wrong type: not a line of ours either.
    }
}

void WireReader::take(const nlohmann::json& event)
{
    const std::string kind = event["event"].get<std::string>();
    if (kind == "ready") {
        ready_ = true;
    } else if (kind == "began" || kind == "ended") {
        std::optional<CallRecord> call =
            event.contains("call") ? CallFromJson(event["call"]) : std::nullopt;
        if (!call)
            return;
        call->answered = kind == "ended";
        // An ended call replaces the last record of the same call still under way.
        if (kind == "ended") {
            // Searching from the back matches the most recent open record of that call; an ended
            // call with no open match is appended already answered.
            for (auto it = calls_.rbegin(); it != calls_.rend(); ++it) {
                if (!it->answered && it->call == call->call) {
                    *it = *call;
                    return;
                }
            }
        }
        calls_.push_back(*call);
    } else if (kind == "done") {
        CycleRun run;
        // A later done line replaces an earlier one, and report entries that are not strings are
        // skipped.
        run.succeeded = event.value("succeeded", false);
        if (const auto report = event.find("report"); report != event.end() && report->is_array())
            for (const json& line : *report)
                if (line.is_string())
                    run.report.push_back(Utf8ToLatin1(line.get<std::string>()));
        run_ = std::move(run);
    } else if (kind == "phase" && event.contains("phase") && event["phase"].is_string()) {
        phase_ = event["phase"].get<std::string>();
    } else if (kind == "result" && event.contains("payload")) {
        result_ = event["payload"];
    } else if (kind == "crash" && event.contains("code") && event["code"].is_number_unsigned()) {
        crash_ = event["code"].get<uint32_t>();
        crashElsewhere_ = event.value("elsewhere", false);
    } else if (kind == "thread-ended" && event.contains("code") && event["code"].is_number_unsigned()) {
        threadEnded_ = event["code"].get<uint32_t>();
    }
}
