#pragma once
// What a child process tells its parent through the pipe while it runs a
// cycle: one JSON object per line, written as things happen, so that the
// parent knows which call a driver was in when its process crashed or hung.
//   {"event":"ready"}   the child is up and the list read: the driver's time begins
//   {"event":"began","call":{...}}   a driver call is under way
//   {"event":"ended","call":{...}}   the driver returned from it
//   {"event":"done","succeeded":true,"report":[...]}   the cycle's answer
//   {"event":"phase","phase":"running"}   where another job is; also a sign of life
//   {"event":"result","payload":{...}}   another job's answer (the last one counts)
//   {"event":"crash","code":3221225477}   an exception nobody handled
//   {"event":"crash","code":3221225477,"elsewhere":true}   ...on a thread of the driver's own
//   {"event":"thread-ended","code":1}   the system ended the thread of the calls
// Text travels byte for byte (as Latin-1 code points).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "recording/CallRecord.h"
#include "recording/CycleRun.h"

std::string ReadyLine();
std::string BeganLine(const CallRecord& call);
std::string EndedLine(const CallRecord& call);
std::string DoneLine(const CycleRun& run);
std::string PhaseLine(std::string_view phase);
std::string ResultLine(const nlohmann::json& payload);
// Built without allocating: it is written from an exception filter.
// `elsewhere`: it came on another thread than the one making the calls.
size_t CrashLine(uint32_t code, bool elsewhere, char* buffer, size_t size);
std::string ThreadEndedLine(uint32_t code);

// Reads the lines as they arrive, in pieces of any size.
class WireReader {
public:
    void feed(std::string_view bytes);

    bool ready() const { return ready_; }
    const std::vector<CallRecord>& calls() const { return calls_; }
    // A driver call began and has not ended (yet).
    bool inCall() const { return !calls_.empty() && !calls_.back().answered; }
    const std::optional<CycleRun>& run() const { return run_; }
    const std::optional<nlohmann::json>& result() const { return result_; }
    const std::string& phase() const { return phase_; }
    const std::optional<uint32_t>& crash() const { return crash_; }
    bool crashElsewhere() const { return crashElsewhere_; }
    const std::optional<uint32_t>& threadEnded() const { return threadEnded_; }

private:
    void line(std::string_view text);
    void take(const nlohmann::json& event);

    std::string pending_;
    bool ready_ = false;
    std::vector<CallRecord> calls_;
    std::optional<CycleRun> run_;
    std::optional<nlohmann::json> result_;
    std::string phase_;
    std::optional<uint32_t> crash_;
    bool crashElsewhere_ = false;
    std::optional<uint32_t> threadEnded_;
};
