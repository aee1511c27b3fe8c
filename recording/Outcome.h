#pragma once
// What became of one driver's cycle, and the reason in words a user can act
// on: from the calls recorded, what the cycle answered and how its process
// (or thread) ended.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "recording/CallRecord.h"
#include "recording/CycleRun.h"

// NotChecked: the driver never got its turn, for a failure of ours or of
// the system (no child process, a stalled one, a broken pipe); it says
// nothing about the driver.
enum class Verdict { Ok, NotListed, CreateFailed, InitRefused, ProbeRefused, Crashed, Hung, NotChecked };

// "ok", "not-listed", "create-failed", "init-refused", "probe-refused", "crashed", "hung",
// "not-checked".
const char* VerdictName(Verdict verdict);
// 0, 3, 4, 5, 6, 7, 8, 10.
int ExitCodeOf(Verdict verdict);

// How the cycle's process ended.
struct Ending {
    enum class Kind {
        Returned,   // the cycle ran to its end
        Exception,  // an exception nobody handled; `code` is its code
        Exited,     // the process ended without a result; `code` is its exit code
        ThreadEnded,// the system ended the thread of the calls; `code` is its exit code
        Hung,       // no answer for `timeoutSeconds`; the process was ended
        NotStarted, // no child process could be started, or its pipe, job or thread
                    // made; `code` is the system's error
        Stalled,    // our own code made no progress for `timeoutSeconds` (the child's
                    // start, or between the driver's calls); the process was ended
        Lost,       // the pipe from the child failed; `code` is the system's error
    };
    Kind kind = Kind::Returned;
    uint32_t code = 0;
    double timeoutSeconds = 0;
    // An exception on a thread of the driver's own, not the one making the calls.
    bool elsewhere = false;
};

// The listed driver a cycle was run on.
struct DriverIdentity {
    int index = -1;
    std::string name;    // as listed: description or key name, at most 127 characters
    std::string key;     // subkey under software\asio
    std::string clsid;   // as registered
    std::string server;  // InprocServer32 default value as registered
};

struct Outcome {
    Verdict verdict = Verdict::Ok;
    std::string reason;  // empty when the cycle succeeded; ANSI text
};

struct JudgeContext {
    int bitness = 64;  // of this program
    // The system's text for a failure code (FormatMessage on Windows).
    std::function<std::string(uint32_t)> systemText;
    // The cycle ran in a child process of its own.
    bool isolated = true;
    // What is wrong with the driver's DLL on disk, if anything ("" if not known).
    std::function<std::string()> serverHint;
    // Where a driver that failed outside its calls was ("while running" for a stream).
    std::string outsideCalls = "outside any driver call";
};

// "<call> refused: <code's name> (<code>)".
std::string Refusal(DriverCall call, int32_t result);

Outcome Judge(Cycle cycle, const DriverIdentity& driver, const std::vector<CallRecord>& calls,
              const std::optional<CycleRun>& run, const Ending& ending, const JudgeContext& context);

// A result or exception code as "0x" and eight hex digits.
std::string Hex(uint32_t code);
