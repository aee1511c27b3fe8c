/*
 * Runs the matrix job in a child process and carries its answer back over the pipe. A job with no
 * words probes: it loads driver `index`, reads its current rate, buffer sizes and which of nine
 * common rates it accepts. A job with one "set=<rate>" word restores that rate. The child sends
 * one result line and then a done line; the parent builds the jobs with MatrixProbeJob or
 * MatrixRestoreJob and reads the result with MatrixChildFromWire. Rates travel as %.17g strings,
 * so a double comes back exactly as it was sent.
 */
#include "cli/MatrixChild.h"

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

// Seventeen significant digits are enough for any double to survive strtod unchanged; 44100 prints
// as "44100".
std::string Exact(double rate)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", rate);
    return text;
}

// With no `wanted` rate it probes; with one it restores that rate.
MatrixChildAnswer Ask(int index, std::optional<double> wanted)
{
    MatrixChildAnswer answer;
    char name[32] = {};
    // Any failure to name or load the driver returns an empty answer.
    if (!asioDrivers || asioDrivers->asioGetDriverName(index, name, sizeof name) != ASE_OK ||
        !asioDrivers->loadDriver(name))
        return answer;  // the create call says why
    IAsioDriver* const driver = asioDrivers->currentDriver();
    if (!driver->init(nullptr)) {
        char message[124] = {};
        driver->getErrorMessage(message);  // init's answer and message tell
    } else {
        double rate = 0;
        if (driver->getSampleRate(&rate) == ASE_OK)
            answer.rate = rate;
        // The offer is filled only when getBufferSize succeeds; its rates are the subset of
        // CommonRates that answer ASE_OK.
        if (!wanted) {
            MatrixOffer offer;
            offer.currentRate = rate;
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
    // Reached on every path after a successful load, so the driver is removed whether or not init
    // succeeded.
    asioDrivers->removeCurrentDriver();
    return answer;
}

}  // namespace

ChildJob MatrixProbeJob(int index)
{
    return {MatrixJobName, index, {}};
}

ChildJob MatrixRestoreJob(int index, double rate)
{
    return {MatrixJobName, index, {"set=" + Exact(rate)}};
}

json MatrixChildWire(const MatrixChildAnswer& answer)
{
    // The four sizes travel as one array in the order min, max, preferred, granularity, which
    // MatrixChildFromWire reads back by position.
    json wire = {{"rate", answer.rate ? json(Exact(*answer.rate)) : json(nullptr)},
                 {"set", answer.set ? json(*answer.set) : json(nullptr)},
                 {"offer", nullptr}};
    if (answer.offer) {
        json rates = json::array();
        for (const double rate : answer.offer->rates)
            rates.push_back(rate);
        wire["offer"] = {{"sizes", {answer.offer->minSize, answer.offer->maxSize, answer.offer->preferredSize,
                                    answer.offer->granularity}},
                         {"rates", rates}};
    }
    return wire;
}

std::optional<MatrixChildAnswer> MatrixChildFromWire(const json& payload)
{
    // A driver can write into the pipe it inherited: take only what is ours.
    try {
        MatrixChildAnswer answer;
        // at() throws on a missing key or index and get() throws on a wrong type; the catch turns
        // any such payload into nullopt rather than a partial answer.
        const json& rate = payload.at("rate");
        if (!rate.is_null())
            answer.rate = std::strtod(rate.get<std::string>().c_str(), nullptr);
        if (!payload.at("set").is_null())
            answer.set = payload.at("set").get<int32_t>();
        const json& offer = payload.at("offer");
        if (!offer.is_null()) {
            MatrixOffer figures;
            // The offer's current rate is the rate the child read, or 0 when it read none.
            figures.currentRate = answer.rate.value_or(0);
            const json& sizes = offer.at("sizes");
            figures.minSize = sizes.at(0).get<int32_t>();
            figures.maxSize = sizes.at(1).get<int32_t>();
            figures.preferredSize = sizes.at(2).get<int32_t>();
            figures.granularity = sizes.at(3).get<int32_t>();
            figures.rates = offer.at("rates").get<std::vector<double>>();
            answer.offer = figures;
        }
        return answer;
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

int RunMatrixChild(const ChildRequest& request, DriverSource& drivers, Isolation& isolation,
                   const std::function<void(std::string_view)>& send)
{
    const ChildJob& job = request.job;
    std::optional<double> wanted;
    // A job that is not the matrix job, or that has more than one word, exits with 2 and no driver
    // is loaded.
    if (job.name != MatrixJobName || job.words.size() > 1)
        return 2;
    if (job.words.size() == 1) {
        const std::string& word = job.words[0];
        char* end = nullptr;
        // The word must begin with "set=" and strtod must consume all the rest: "set=48000" gives
        // 48000, "set=48k" stops at 'k', and "set=0" fails the positive test; each failure exits
        // 2. Without the prefix, `end` stays null and the word is rejected.
        const double rate = word.rfind("set=", 0) == 0 ? std::strtod(word.c_str() + 4, &end) : 0;
        if (!end || *end != '\0' || !std::isfinite(rate) || rate <= 0)
            return 2;
        wanted = rate;
    }
    // The result goes out before the done line, both from inside the guard.
    RunGuardedChild(drivers, isolation, send, [&] {
        send(ResultLine(MatrixChildWire(Ask(job.index, wanted))));
        send(DoneLine(CycleRun{true, {}}));
    });
    return 0;
}
