/*
 * Turns how a cycle ended and the calls it recorded into a verdict and a reason a user can read.
 * Judge looks at the ending first: a hang, crash, early exit or failure to run decides the verdict
 * from the ending alone, naming the open call when there is one. Only a cycle that returned is
 * judged on its result, and a false result goes to Refused, which looks at create, then init, then
 * the required probes. JudgeContext supplies the system's text for codes, a hint about the server
 * file, the bitness and whether the run was isolated.
 */
#include "recording/Outcome.h"

#include <algorithm>
#include <cstdio>

// Always eight uppercase hex digits after "0x": 5 gives "0x00000005".
std::string Hex(uint32_t code)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(code));
    return text;
}

namespace {

// %g drops trailing zeros, so 5.0 prints as "5" and 2.5 as "2.5".
std::string Seconds(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", seconds);
    return text;
}

// The call the driver never returned from, if any.
const CallRecord* OpenCall(const std::vector<CallRecord>& calls)
{
    // Searches from the end, so when several records are unanswered the latest one is returned.
    for (auto it = calls.rbegin(); it != calls.rend(); ++it)
        if (!it->answered)
            return &*it;
    return nullptr;
}

// Names where the driver stopped, e.g. "in getChannelInfo (input 3)". When every call was
// answered, it returns the context's outsideCalls text.
std::string InCall(const std::vector<CallRecord>& calls, const JudgeContext& context)
{
    const CallRecord* open = OpenCall(calls);
    if (!open)
        return context.outsideCalls;
    std::string where = std::string("in ") + CallName(open->call);
    if (open->call == DriverCall::GetChannelInfo)
        where += std::string(" (") + (open->isInput ? "input " : "output ") +
                 std::to_string(open->channel) + ")";
    return where;
}

// The most recent record of `call`, or null when that call was never made.
const CallRecord* Last(const std::vector<CallRecord>& calls, DriverCall call)
{
    for (auto it = calls.rbegin(); it != calls.rend(); ++it)
        if (it->call == call)
            return &*it;
    return nullptr;
}

// What a failed instantiation most likely means, in a user's words.
std::string CreateHint(uint32_t code, const DriverIdentity& driver, int bitness)
{
    // The other bitness, named in the hint: 64 gives 32, and any other value gives 64.
    const int other = bitness == 64 ? 32 : 64;
    const std::string dll = driver.server.empty() ? "its DLL" : "its DLL (" + driver.server + ")";
    switch (code) {
    case 0x800700C1u:  // ERROR_BAD_EXE_FORMAT
        return "wrong bitness: " + dll + " is not a " + std::to_string(bitness) +
               "-bit DLL; a " + std::to_string(other) + "-bit driver is checked by the " +
               std::to_string(other) + "-bit kestrova-cli";
    case 0x8007007Eu:  // ERROR_MOD_NOT_FOUND
    case 0x80070002u:  // ERROR_FILE_NOT_FOUND
    case 0x80070003u:  // ERROR_PATH_NOT_FOUND
        return "missing DLL: " + dll + ", or a DLL it needs, is not there; reinstall the driver";
    case 0x80040154u:  // REGDB_E_CLASSNOTREG
        return "its class is not registered for " + std::to_string(bitness) +
               "-bit programs; reinstall the driver";
    case 0x80040111u:  // CLASS_E_CLASSNOTAVAILABLE
        return dll + " does not provide the registered class";
    case 0x80004002u:  // E_NOINTERFACE
        return "the object does not answer its class id as an interface: not an ASIO driver?";
    case 0x800401F3u:  // CO_E_CLASSSTRING
        return "the registered class id is malformed";
    // A code with no known meaning gives no hint.
    default:
        return "";
    }
}

// The system's text for `code`, without the line end it comes with.
std::string SystemText(uint32_t code, const JudgeContext& context)
{
    // Without a systemText provider, the text is empty.
    std::string text = context.systemText ? context.systemText(code) : std::string();
    // Trims trailing spaces as well as line ends.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

// "<the system's text> (system error N)".
std::string SystemWords(uint32_t code, const JudgeContext& context)
{
    // 0xFFFF is the last value shown in decimal; 65536 is shown as "(code 0x00010000)".
    const std::string text = SystemText(code, context);
    // A status code (a process's end) reads best in hex, an error number in decimal.
    return (text.empty() ? "" : text + " ") +
           (code > 0xFFFF ? "(code " + Hex(code) + ")" : "(system error " + std::to_string(code) + ")");
}

// Builds "could not be created: 0x…", then the system's text, then one hint in brackets. The hint
// comes from serverHint when that gives any, and otherwise from the code.
std::string CreateFailure(uint32_t code, const DriverIdentity& driver, const JudgeContext& context)
{
    std::string reason = "could not be created: " + Hex(code);
    const std::string text = SystemText(code, context);
    if (!text.empty())
        reason += " " + text;
    // What the file on disk shows beats what the code suggests.
    std::string hint = context.serverHint ? context.serverHint() : std::string();
    if (hint.empty())
        hint = CreateHint(code, driver, context.bitness);
    if (!hint.empty())
        reason += " (" + hint + ")";
    return reason;
}

// Why a cycle that ran to its end answered false.
Outcome Refused(Cycle cycle, const DriverIdentity& driver, const std::vector<CallRecord>& calls,
                const JudgeContext& context)
{
    // The checks follow the cycle's order: without a create the driver was never loaded, and a
    // failing create or init explains everything after it.
    const CallRecord* create = Last(calls, DriverCall::Create);
    if (!create)
        return {Verdict::NotListed, "was not loaded: no listed driver has its name any more"};
    // Any nonzero create result is a failure, read as an HRESULT.
    if (create->result != 0)
        return {Verdict::CreateFailed,
                CreateFailure(static_cast<uint32_t>(create->result), driver, context)};
    const CallRecord* init = Last(calls, DriverCall::Init);
    // init answers a bool, so 0 means refused. The driver's last error message is quoted when one
    // was asked for; otherwise the quotes are empty.
    if (init && init->result == 0) {
        const CallRecord* message = Last(calls, DriverCall::GetErrorMessage);
        return {Verdict::InitRefused,
                "init refused: \"" + (message ? message->text : std::string()) + "\""};
    }
    // A check needs these four probes; a panel cycle needs only controlPanel.
    const std::vector<DriverCall> required =
        cycle == Cycle::Check ? std::vector<DriverCall>{DriverCall::GetChannels,
                                                        DriverCall::GetBufferSize,
                                                        DriverCall::GetSampleRate,
                                                        DriverCall::GetLatencies}
                              : std::vector<DriverCall>{DriverCall::ControlPanel};
    // Reports the first failing required call in recorded order, not the last one.
    for (const CallRecord& call : calls)
        if (call.result != ASE_OK &&
            std::find(required.begin(), required.end(), call.call) != required.end())
            return {Verdict::ProbeRefused, Refusal(call.call, call.result)};
    // Reached when every required call answered ASE_OK and the cycle still returned false.
    return {Verdict::ProbeRefused, "the cycle did not complete"};
}

} // namespace

const char* VerdictName(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Ok: return "ok";
    case Verdict::NotListed: return "not-listed";
    case Verdict::CreateFailed: return "create-failed";
    case Verdict::InitRefused: return "init-refused";
    case Verdict::ProbeRefused: return "probe-refused";
    case Verdict::Crashed: return "crashed";
    case Verdict::Hung: return "hung";
    case Verdict::NotChecked: return "not-checked";
    }
    return "?";
}

// Ok gives 0, each failure has its own code, and any value not listed gives 1.
int ExitCodeOf(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Ok: return 0;
    case Verdict::NotListed: return 3;
    case Verdict::CreateFailed: return 4;
    case Verdict::InitRefused: return 5;
    case Verdict::ProbeRefused: return 6;
    case Verdict::Crashed: return 7;
    case Verdict::Hung: return 8;
    case Verdict::NotChecked: return 10;
    }
    return 1;
}

namespace {

// The usual name of an exception code ("access violation"), or "".
const char* ExceptionName(uint32_t code)
{
    switch (code) {
    case 0xC0000005u: return "access violation";
    case 0xC00000FDu: return "stack overflow";
    case 0xC000001Du: return "illegal instruction";
    case 0xC0000094u: return "integer division by zero";
    case 0xC0000095u: return "integer overflow";
    case 0xC0000096u: return "privileged instruction";
    case 0xC000008Eu: return "floating-point division by zero";
    case 0xC0000025u: return "noncontinuable exception";
    case 0xC0000374u: return "heap corruption";
    case 0xC0000409u: return "stack buffer overrun";
    case 0x80000003u: return "breakpoint";
    case 0xE06D7363u: return "unhandled C++ exception";
    case 0x20474343u: return "unhandled C++ exception";
    }
    return "";
}

} // namespace

Outcome Judge(Cycle cycle, const DriverIdentity& driver, const std::vector<CallRecord>& calls,
              const std::optional<CycleRun>& run, const Ending& ending, const JudgeContext& context)
{
    // The ending outranks the run: a cycle that did not return is judged by how it ended, whatever
    // its calls answered.
    switch (ending.kind) {
    case Ending::Kind::Hung:
        return {Verdict::Hung, "hung " + InCall(calls, context) + ": no answer within " +
                                   Seconds(ending.timeoutSeconds) + " s" +
                                   (context.isolated ? "; its process was ended" : "")};
    case Ending::Kind::Exception: {
        // `elsewhere` marks an exception in a thread the driver runs itself; the call that was
        // open at the time is still named.
        std::string reason = "crashed " +
                             (ending.elsewhere ? "in a thread of the driver's own (" + InCall(calls, context) + ")"
                                               : InCall(calls, context)) +
                             ": exception " + Hex(ending.code);
        // A code without a usual name is shown in hex alone.
        if (const char* name = ExceptionName(ending.code); *name)
            reason += std::string(" (") + name + ")";
        return {Verdict::Crashed, reason};
    }
    case Ending::Kind::ThreadEnded:
        // Where the system cannot even report a stack overflow, it ends the thread.
        return {Verdict::Crashed, "crashed " + InCall(calls, context) +
                                      ": the system ended the thread of the calls (code " +
                                      std::to_string(ending.code) + ")"};
    case Ending::Kind::Exited:
        return {Verdict::Crashed, "ended the process " + InCall(calls, context) + " (exit code " +
                                      std::to_string(ending.code) + ")"};
    case Ending::Kind::NotStarted:
        return {Verdict::NotChecked, "not checked: no child process could be started: " +
                                         SystemWords(ending.code, context)};
    case Ending::Kind::Stalled:
        // With no calls recorded, the child never got ready; otherwise it stopped between calls.
        return {Verdict::NotChecked,
                std::string("not checked: the child process ") +
                    (calls.empty() ? "was not ready within " : "made no progress outside the driver's calls for ") +
                    Seconds(ending.timeoutSeconds) + " s; the system may be too busy"};
    case Ending::Kind::Lost:
        return {Verdict::NotChecked, "not checked: the pipe from the child process failed: " +
                                         SystemWords(ending.code, context)};
    case Ending::Kind::Returned:
        break;
    }
    // Only a returned cycle that answered true is Ok. A returned cycle with no run, or one that
    // answered false, is explained by Refused.
    if (run && run->succeeded)
        return {Verdict::Ok, ""};
    return Refused(cycle, driver, calls, context);
}

std::string Refusal(DriverCall call, int32_t result)
{
    // Gives e.g. "getChannels refused: " followed by AsioErrorName's name for the result and the
    // result's number in brackets.
    return std::string(CallName(call)) + " refused: " + AsioErrorName(result) + " (" + std::to_string(result) + ")";
}
