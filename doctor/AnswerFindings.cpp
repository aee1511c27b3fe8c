/*
 * Turns one check's outcome and its recorded driver calls into a list of findings, each with a
 * code, severity, message and fix. ExamineAnswers builds an AnswerExaminer whose run makes five
 * passes in a fixed order: the verdict, each answered call on its own, overruns grouped by call
 * kind, channel-record problems grouped across all getChannelInfo calls, and sample-rate
 * consistency. Findings come out in that order. The passes over calls skip calls that were not
 * answered. The examiner keeps references to the outcome and the calls, so both must outlive it.
 */
#include "doctor/AnswerFindings.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#include "devicecheck/DeviceInfo.h"
#include "devicecheck/Report.h"

namespace {

// One second in microseconds; an init that takes longer earns the slow-init note.
constexpr int64_t SlowInitMicros = 1000000;

std::string Channel(const CallRecord& call)
{
    return std::string(call.isInput ? "input " : "output ") + std::to_string(call.channel);
}

// "input 0, input 1, output 3"; long lists end in "and N more".
std::string Channels(const std::vector<const CallRecord*>& calls)
{
    std::string text;
    for (size_t i = 0; i < calls.size(); ++i) {
        // At most eight channels are named: with eleven calls the text lists eight, then " and 3
        // more".
        if (i == 8) {
            text += " and " + std::to_string(calls.size() - i) + " more";
            break;
        }
        text += (i ? ", " : "") + Channel(*calls[i]);
    }
    return text;
}

// The size of the field a call leaves its text or record in.
size_t FieldBytes(DriverCall call)
{
    switch (call) {
    // These match the 32-byte name and 124-byte errorMessage fields of ASIODriverInfo; every other
    // call is taken as writing a 52-byte channel record.
    case DriverCall::GetDriverName: return 32;
    case DriverCall::GetErrorMessage: return 124;
    default: return sizeof(ASIOChannelInfo);
    }
}

bool PowerOfTwo(int32_t value)
{
    // value & (value - 1) clears the lowest set bit, leaving zero only when one bit was set: 256 &
    // 255 is 0, but 384 & 383 is 256. The value > 0 test rules out zero and negatives.
    return value > 0 && (value & (value - 1)) == 0;
}

class AnswerExaminer {
public:
    AnswerExaminer(const Outcome& outcome, const std::vector<CallRecord>& calls) : outcome_(outcome), calls_(calls) {}

    std::vector<Finding> run()
    {
        verdict();
        for (const CallRecord& call : calls_)
            if (call.answered)
                byCall(call);
        overruns();
        channels();
        rates();
        // The collected findings are moved out; ExamineAnswers calls run once, on a temporary
        // examiner.
        return std::move(findings_);
    }

private:
    void add(const char* code, Severity severity, std::string message, std::string fix)
    {
        findings_.push_back({code, severity, std::move(message), std::move(fix)});
    }

    // Returns the first answered call of that kind in recorded order, or nullptr when there is
    // none.
    const CallRecord* answered(DriverCall which) const
    {
        for (const CallRecord& call : calls_)
            if (call.call == which && call.answered)
                return &call;
        return nullptr;
    }

    void verdict()
    {
        // Verdicts with no entry here add nothing in the map lookup; NotChecked is handled
        // separately below.
        static const std::map<Verdict, std::string> fixes = {
            {Verdict::CreateFailed, "reinstall the driver; see the registration findings above"},
            {Verdict::InitRefused, "connect and switch on the driver's hardware, close other programs "
                                   "that use it, or reinstall the driver"},
            {Verdict::ProbeRefused, "the driver must answer these questions once initialised; update "
                                    "the driver or ask its maker"},
            {Verdict::Crashed, "update the driver or ask its maker: it takes any program that loads it down"},
            {Verdict::Hung, "update the driver or ask its maker: programs that load it stop responding"},
        };
        // The outcome's own reason becomes the message, paired with the fix for that verdict, as
        // an Error.
        if (const auto fix = fixes.find(outcome_.verdict); fix != fixes.end())
            add(VerdictName(outcome_.verdict), Severity::Error, outcome_.reason, fix->second);
        // Our failure, or the system's: nothing is known about the driver.
        if (outcome_.verdict == Verdict::NotChecked)
            add(VerdictName(outcome_.verdict), Severity::Warning, outcome_.reason,
                "run the doctor again when the system is less busy; this says nothing about the driver");
    }

    void byCall(const CallRecord& call)
    {
        switch (call.call) {
        case DriverCall::Init:
            // Strictly over one second; the message truncates to whole milliseconds, so 1500000 µs
            // reads "1500 ms".
            if (call.micros > SlowInitMicros)
                add("slow-init", Severity::Note,
                    "init took " + std::to_string(call.micros / 1000) + " ms: programs wait that long "
                    "each time they open the driver",
                    "nothing to do, unless it grows; some hardware needs the time");
            break;
        case DriverCall::GetDriverName:
        case DriverCall::GetErrorMessage:
            // The terminated flag is taken from the call record, and the message gives the field
            // size FieldBytes reports for that call.
            if (!call.terminated)
                add("no-nul", Severity::Warning,
                    std::string(CallName(call.call)) + " filled all " +
                        std::to_string(FieldBytes(call.call)) +
                        " bytes with no terminating NUL: programs that read it as C text read "
                        "past its end",
                    "the driver must end its text with a NUL within the field");
            break;
        case DriverCall::GetBufferSize:
            // A refused answer leaves no sizes worth judging, so only ASE_OK answers are examined.
            if (call.result == ASE_OK)
                bufferSizes(call);
            break;
        case DriverCall::GetSampleRate:
            // A NaN, an infinity, zero or a negative rate is flagged; TruncatedRate prints the
            // non-finite ones as "nan", "inf" or "-inf".
            if (call.result == ASE_OK && (!std::isfinite(call.sampleRate) || call.sampleRate <= 0))
                add("bad-rate", Severity::Error,
                    "getSampleRate reports " + TruncatedRate(call.sampleRate) +
                        " Hz as the current rate, which is no sample rate",
                    "the driver must report its current rate as a positive number of Hz");
            break;
        case DriverCall::GetLatencies:
            // values[0] holds input latency and values[1] output latency; either at zero or below
            // gives the note.
            if (call.result == ASE_OK && (call.values[0] <= 0 || call.values[1] <= 0))
                add("zero-latency", Severity::Note,
                    "getLatencies reports " + std::to_string(call.values[0]) + " input and " +
                        std::to_string(call.values[1]) +
                        " output samples: programs cannot compensate for a delay of 0 or less",
                    "the driver should report its real latencies");
            break;
        default:
            break;
        }
    }

    void bufferSizes(const CallRecord& call)
    {
        // values holds the four outputs in the order getBufferSize writes them: min, max,
        // preferred, granularity.
        const int32_t min = call.values[0], max = call.values[1], preferred = call.values[2],
                      granularity = call.values[3];
        std::vector<std::string> wrong;
        // Every problem found is collected, and all of them go into one buffer-sizes finding.
        if (min <= 0 || max <= 0 || preferred <= 0)
            wrong.push_back("a size of zero or below");
        if (min > max)
            wrong.push_back("min above max");
        if (preferred < min || preferred > max)
            wrong.push_back("preferred outside min..max");
        // -1 requires all three sizes to be powers of two: min 64, max 1000 fails because 1000 is
        // not.
        if (granularity == -1) {
            if (!PowerOfTwo(min) || !PowerOfTwo(max) || !PowerOfTwo(preferred))
                wrong.push_back("granularity -1 (powers of two) with a size that is no power of two");
        } else if (granularity < -1) {
            wrong.push_back("granularity " + std::to_string(granularity) + ", which means nothing");
        } else if (min <= max && (granularity == 0 ? min != max
                                                   : (static_cast<int64_t>(max) - min) % granularity != 0)) {
            // Reached when min <= max and either granularity is 0 while min differs from max, or
            // max - min is no multiple of it. Example: min 64, max 2048, granularity 100 gives a
            // remainder of 84, so it is flagged, while granularity 64 divides 1984 exactly. The
            // difference is taken in 64 bits so that extreme 32-bit values cannot overflow.
            wrong.push_back("granularity " + std::to_string(granularity) + " cannot step from min to max");
        }
        if (wrong.empty())
            return;
        // The problems are joined with "; " after the reported numbers.
        std::string list;
        for (size_t i = 0; i < wrong.size(); ++i)
            list += (i ? "; " : "") + wrong[i];
        add("buffer-sizes", Severity::Error,
            "getBufferSize reports min " + std::to_string(min) + ", max " + std::to_string(max) +
                ", preferred " + std::to_string(preferred) + ", granularity " +
                std::to_string(granularity) + ": " + list,
            "the driver must report min <= preferred <= max, all above 0, reachable in steps of "
            "the granularity");
    }

    void overruns()
    {
        // For each call kind: the largest overrun seen and every call that overran.
        std::map<DriverCall, std::pair<int32_t, std::vector<const CallRecord*>>> worst;
        for (const CallRecord& call : calls_) {
            if (!call.answered || call.overrun <= 0)
                continue;
            // operator[] creates a zero byte count and an empty list the first time a kind is
            // seen.
            auto& [bytes, which] = worst[call.call];
            bytes = std::max(bytes, call.overrun);
            which.push_back(&call);
        }
        for (const auto& [which, found] : worst) {
            const std::string field = "the " + std::to_string(FieldBytes(which)) + "-byte " +
                                      (which == DriverCall::GetDriverName     ? "name"
                                       : which == DriverCall::GetErrorMessage ? "message"
                                                                              : "channel record");
            // "up to" appears only when several calls overran, so overruns of 4 and 8 bytes on two
            // channels report "up to 8 bytes"; a single one-byte overrun reads "1 byte". Kinds
            // come out in DriverCall order.
            std::string message = std::string(CallName(which)) + " wrote " +
                                  (found.second.size() > 1 ? "up to " : "") + std::to_string(found.first) +
                                  (found.first == 1 ? " byte" : " bytes") + " past the end of " + field;
            if (which == DriverCall::GetChannelInfo)
                message += " (" + Channels(found.second) + ")";
            add("overrun", Severity::Error,
                message + ": in a program without room to spare this overwrites its memory",
                "the driver must write no more than the field holds; update it or ask its maker");
        }
    }

    void channels()
    {
        std::vector<const CallRecord*> echo, unknown, empty, unterminated, refused;
        std::map<std::pair<bool, std::string>, std::vector<const CallRecord*>> names;
        for (const CallRecord& call : calls_) {
            if (call.call != DriverCall::GetChannelInfo || !call.answered)
                continue;
            // A refused call's record was not filled by an OK answer, so its contents are not
            // judged.
            if (call.result != ASE_OK) {
                refused.push_back(&call);
                continue;
            }
            const ASIOChannelInfo& record = call.record;
            // The host sets channel and isInput before the call; a record that comes back with
            // either changed counts as an echo fault.
            if (record.channel != call.channel || record.isInput != call.isInput)
                echo.push_back(&call);
            // This depends on SampleTypeName returning exactly "Unknown" for gaps and out-of-range
            // codes.
            if (SampleTypeName(record.type) == "Unknown")
                unknown.push_back(&call);
            bool terminated = true;
            // Reads at most the 32 name bytes and records whether a NUL was found among them.
            const std::string name = TextField(record.name, &terminated);
            if (!terminated)
                unterminated.push_back(&call);
            // Empty names are reported on their own and kept out of the duplicate check. The key
            // pairs direction with name, so an input and an output may share a name.
            if (name.empty())
                empty.push_back(&call);
            else
                names[{call.isInput != 0, name}].push_back(&call);
        }
        // Adds one Warning per code, and only when that code has calls to name.
        const auto found = [this](const char* code, const std::vector<const CallRecord*>& calls,
                                  const std::string& before, const std::string& after, const char* fix) {
            if (!calls.empty())
                add(code, Severity::Warning, before + Channels(calls) + after, fix);
        };
        found("channel-info-refused", refused, "getChannelInfo refused ",
              ": programs show whatever the record held", "the driver must describe every channel it reports");
        found("channel-echo", echo, "getChannelInfo changed the channel index or direction it was asked for (",
              ")", "the driver must leave channel and isInput as the host set them");
        found("unknown-sample-type", unknown, "getChannelInfo reports a sample type no program knows (", ")",
              "the driver must report one of the ASIO sample types");
        found("no-nul", unterminated,
              "getChannelInfo filled all 32 bytes of the channel name with no terminating NUL (", ")",
              "the driver must end each channel name with a NUL within the field");
        found("empty-channel-name", empty, "getChannelInfo gives no name for ", "",
              "the driver should name every channel");
        // Every channel that shares a name is listed, including the first one to use it.
        std::vector<const CallRecord*> duplicates;
        for (const auto& [key, calls] : names)
            if (calls.size() > 1)
                duplicates.insert(duplicates.end(), calls.begin(), calls.end());
        // The pointers point into calls_, so sorting them puts the channels back in the order they
        // were recorded.
        std::sort(duplicates.begin(), duplicates.end());
        found("duplicate-channel-names", duplicates, "channels of one direction share a name (",
              "): users cannot tell them apart", "the driver should give each channel its own name");
    }

    void rates()
    {
        // Answered canSampleRate calls, in recorded order.
        std::vector<const CallRecord*> asked;
        for (const CallRecord& call : calls_)
            if (call.call == DriverCall::CanSampleRate && call.answered)
                asked.push_back(&call);
        // Only fires when all nine probes were answered and every one was refused; a partial probe
        // gives no finding.
        if (asked.size() == ProbeRateCount &&
            std::none_of(asked.begin(), asked.end(), [](const CallRecord* c) { return c->result == ASE_OK; }))
            add("no-common-rate", Severity::Warning,
                "canSampleRate accepts none of the nine common rates (11025 to 192000 Hz)",
                "check the driver's clock settings in its control panel");
        const CallRecord* current = answered(DriverCall::GetSampleRate);
        // Without an OK, finite current rate there is nothing to compare the probes against.
        if (!current || current->result != ASE_OK || !std::isfinite(current->sampleRate))
            return;
        // Uses exact equality, so a current rate of 48000.0 matches only the 48000 probe. Each
        // refused probe that matches adds its own Error.
        for (const CallRecord* rate : asked)
            if (rate->rate == current->sampleRate && rate->result != ASE_OK)
                add("current-rate-refused", Severity::Error,
                    "getSampleRate reports " + TruncatedRate(current->sampleRate) +
                        " Hz, but canSampleRate refuses that very rate (" + AsioErrorName(rate->result) + ")",
                    "update the driver or ask its maker: programs cannot trust either answer");
    }

    const Outcome& outcome_;
    const std::vector<CallRecord>& calls_;
    std::vector<Finding> findings_;
};

} // namespace

std::vector<Finding> ExamineAnswers(const Outcome& outcome, const std::vector<CallRecord>& calls)
{
    return AnswerExaminer(outcome, calls).run();
}
