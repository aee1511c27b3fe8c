/*
 * Runs the matrix's rate job in a child process and reads its answer back in the parent. The child
 * loads the driver by index and inits it, reads the current rate, and then either probes the offer
 * or sets the wanted rate. It sends the answer as one string of space-led key=value words. The
 * parent parses that string strictly, rejecting it whole at the first unexpected character, and
 * judges the child's ending and recorded calls into a probe or restore outcome.
 */
#include "stream/MatrixChild.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "asiohost/AsioDriverInterface.h"
#include "devicecheck/asiodrivers.h"
#include "isolation/Wire.h"

using nlohmann::json;

namespace {

// The nine rates the check asks about.
constexpr double CommonRates[9] = {11025, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000};

// %.17g gives enough significant digits for strtod to read back the same double, which lets a rate
// cross the pipe exactly.
std::string Exact(double rate)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", rate);
    return text;
}

// Without `wanted` this probes the offer. With it, the rate is set only when the current rate
// could not be read or differs from the wanted one. On every path past a successful load the
// driver is removed before returning.
MatrixChildAnswer Ask(AsioDrivers& list, int index, std::optional<double> wanted)
{
    MatrixChildAnswer answer;
    char name[32] = {};
    // A failed name lookup or load returns an answer with every part empty.
    if (list.asioGetDriverName(index, name, sizeof name) != ASE_OK || !list.loadDriver(name))
        return answer;  // the create call says why
    IAsioDriver* const driver = list.currentDriver();
    if (!driver->init(nullptr)) {
        char message[124] = {};
        driver->getErrorMessage(message);  // init's answer and message tell
    } else {
        double rate = 0;
        if (driver->getSampleRate(&rate) == ASE_OK)
            answer.rate = rate;
        if (!wanted) {
            MatrixOffer offer;
            offer.currentRate = rate;
            // The offer, its rates included, is kept only when getBufferSize succeeds. Each of the
            // nine rates is put to canSampleRate and kept when the driver accepts it.
            if (driver->getBufferSize(&offer.minSize, &offer.maxSize, &offer.preferredSize, &offer.granularity) ==
                ASE_OK) {
                for (const double common : CommonRates)
                    if (driver->canSampleRate(common) == ASE_OK)
                        offer.rates.push_back(common);
                answer.offer = offer;
            }
        } else if (!answer.rate || *answer.rate != *wanted) {
            answer.set = driver->setSampleRate(*wanted);
        }
    }
    list.removeCurrentDriver();
    return answer;
}

}  // namespace

ChildJob MatrixProbeJob(int index)
{
    return {MatrixJobName, index, {}};
}

ChildJob MatrixRestoreJob(int index, double rate)
{
    // The one word is "set=" followed by Exact's text, the form RunMatrixChild parses back with
    // strtod.
    return {MatrixJobName, index, {"set=" + Exact(rate)}};
}

// The answer crosses as one string of words (the least code):
// "rate=R set=N sizes=MIN,MAX,PREFERRED,GRANULARITY rates=A,B,...", each
// word only when its part is there; rates are exact to the last bit.
json MatrixChildWire(const MatrixChildAnswer& answer)
{
    // Each word begins with a space, so an answer with nothing in it is the empty string. Every
    // rate is followed by a comma, as in " rates=44100,48000,".
    std::string words;
    if (answer.rate)
        words += " rate=" + Exact(*answer.rate);
    if (answer.set)
        words += " set=" + std::to_string(*answer.set);
    if (const std::optional<MatrixOffer>& offer = answer.offer) {
        words += " sizes=" + std::to_string(offer->minSize) + "," + std::to_string(offer->maxSize) + "," +
                 std::to_string(offer->preferredSize) + "," + std::to_string(offer->granularity) + " rates=";
        for (const double rate : offer->rates)
            words += Exact(rate) + ",";
    }
    return words;
}

std::optional<MatrixChildAnswer> MatrixChildFromWire(const json& payload)
{
    // A driver can write into the pipe it inherited: take only what is ours.
    if (!payload.is_string())
        return std::nullopt;
    const std::string& words = payload.get_ref<const std::string&>();
    MatrixChildAnswer answer;
    MatrixOffer offer;
    bool sizes = false;
    bool rates = false;
    // Each pass reads one space-led word up to the next space or the end. A word without '=' or
    // with an unknown key rejects the whole payload.
    for (size_t at = 0; at < words.size();) {
        if (words[at] != ' ')
            return std::nullopt;
        const size_t end = std::min(words.find(' ', at + 1), words.size());
        const std::string word = words.substr(at + 1, end - at - 1);
        at = end;
        const size_t equals = word.find('=');
        if (equals == std::string::npos)
            return std::nullopt;
        const std::string key = word.substr(0, equals);
        const char* value = word.c_str() + equals + 1;
        char* next = nullptr;
        if (key == "rate") {
            answer.rate = std::strtod(value, &next);
        } else if (key == "set") {
            answer.set = static_cast<int32_t>(std::strtol(value, &next, 10));
        } else if (key == "sizes") {
            int32_t* fields[4] = {&offer.minSize, &offer.maxSize, &offer.preferredSize, &offer.granularity};
            // Four integers separated by commas, with the last one ending the word.
            // "sizes=64,2048,256,1" fills min, max, preferred and granularity in that order, and
            // any missing or extra field rejects the payload.
            for (int k = 0; k < 4; ++k, value = next + 1) {
                *fields[k] = static_cast<int32_t>(std::strtol(value, &next, 10));
                if (next == value || *next != (k < 3 ? ',' : '\0'))
                    return std::nullopt;
            }
            sizes = true;
            continue;
        } else if (key == "rates") {
            // Each rate must be followed by a comma, matching the one the writer leaves after
            // every rate. "rates=" with nothing after it gives an empty list.
            for (next = const_cast<char*>(value); *value != '\0'; value = next + 1) {
                offer.rates.push_back(std::strtod(value, &next));
                if (next == value || *next != ',')
                    return std::nullopt;
            }
            rates = true;
            continue;
        } else {
            return std::nullopt;
        }
        // rate and set must use their whole value: "rate=48000x" is rejected.
        if (next == value || *next != '\0')
            return std::nullopt;
    }
    // Sizes and rates come only together, so one without the other rejects the payload. The offer
    // takes the rate word's value as its current rate, or 0 without one.
    if (sizes != rates)
        return std::nullopt;
    if (sizes) {
        offer.currentRate = answer.rate.value_or(0);
        answer.offer = offer;
    }
    return answer;
}

int RunMatrixChild(const ChildRequest& request, DriverSource& drivers, Isolation& isolation,
                   const std::function<void(std::string_view)>& send)
{
    const ChildJob& job = request.job;
    std::optional<double> wanted;
    // Another job's name, or more than one word, exits with 2. A single word must be "set="
    // followed by a positive, finite number that fills the whole word, else it also exits with 2.
    if (job.name != MatrixJobName || job.words.size() > 1)
        return 2;
    if (job.words.size() == 1) {
        const std::string& word = job.words[0];
        char* end = nullptr;
        // A word without the "set=" prefix leaves `end` null, which the check below turns into 2.
        const double rate = word.rfind("set=", 0) == 0 ? std::strtod(word.c_str() + 4, &end) : 0;
        if (!end || *end != '\0' || !std::isfinite(rate) || rate <= 0)
            return 2;
        wanted = rate;
    }
    // The answer line goes first and the done line after it, both from inside the guarded run.
    RunGuardedChild(drivers, isolation, send, [&](AsioDrivers& list) {
        send(ResultLine(MatrixChildWire(Ask(list, job.index, wanted))));
        send(DoneLine(CycleRun{true, {}}));
    });
    return 0;
}

namespace {

// A child that returned but sent no answer went as far as its calls show.
Outcome JudgedChild(const DriverIdentity& driver, const IsolatedRun& child, const JudgeContext& context)
{
    // Only a child that returned gets a CycleRun, with its first member false. For any other
    // ending the judgment works from the calls and the ending alone.
    return Judge(Cycle::Check, driver, child.calls,
                 child.ending.kind == Ending::Kind::Returned ? std::optional(CycleRun{false, {}}) : std::nullopt,
                 child.ending, context);
}

}  // namespace

MatrixProbe JudgeMatrixProbe(const DriverIdentity& driver, const IsolatedRun& child, const JudgeContext& context)
{
    // A returned child with an offer is the one case that needs no judging; its outcome stays
    // default-built.
    const std::optional<MatrixChildAnswer> answer = child.result ? MatrixChildFromWire(*child.result) : std::nullopt;
    MatrixProbe probe;
    if (child.ending.kind == Ending::Kind::Returned && answer && answer->offer) {
        probe.offer = answer->offer;
        return probe;
    }
    probe.outcome = JudgedChild(driver, child, context);
    // A failure found by judging is reported as it stands. Only when judging finds nothing wrong
    // is the missing offer explained further.
    if (probe.outcome.verdict != Verdict::Ok)
        return probe;
    if (child.ending.kind != Ending::Kind::Returned || !answer) {
        probe.outcome = {Verdict::NotChecked, "the driver's offer did not arrive"};
        return probe;
    }
    // init passed: the call that was refused tells.
    const auto refused = std::find_if(child.calls.rbegin(), child.calls.rend(), [](const CallRecord& c) {
        return (c.call == DriverCall::GetSampleRate || c.call == DriverCall::GetBufferSize) && c.result != ASE_OK;
    });
    probe.outcome = {Verdict::ProbeRefused, refused != child.calls.rend() ? Refusal(refused->call, refused->result)
                                                                          : std::string("the driver's offer did not arrive")};
    return probe;
}

std::optional<MatrixRestore> JudgeMatrixRestore(const DriverIdentity& driver, const IsolatedRun& child,
                                                const JudgeContext& context)
{
    const std::optional<MatrixChildAnswer> answer = child.result ? MatrixChildFromWire(*child.result) : std::nullopt;
    const bool returned = child.ending.kind == Ending::Kind::Returned;
    // A readable rate with no set result means the child found the wanted rate already in place.
    if (returned && answer && answer->rate && !answer->set)
        return std::nullopt;  // already there
    MatrixRestore restore;
    restore.restored = returned && answer && answer->set && *answer->set == ASE_OK;
    if (restore.restored)
        return restore;
    // A refused set gives its own reason. Otherwise the child's judgment supplies the reason, with
    // a fixed text when that reason is empty.
    if (answer && answer->set)
        restore.reason = Refusal(DriverCall::SetSampleRate, *answer->set);
    else
        restore.reason = JudgedChild(driver, child, context).reason;
    if (restore.reason.empty())
        restore.reason = "the driver's rate could not be read";
    return restore;
}
