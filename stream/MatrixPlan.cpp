/*
 * Plans and reports a matrix of stream runs over sample rates and buffer sizes. It parses the
 * asked lists, chooses the buffer sizes to try from the driver's offer, and turns finished cells
 * into a text table, correction tables, CSV, progress lines and the JSON document. A correction
 * comes from each Ok cell whose loop was measured against reported latencies, as measured minus
 * reported. The per-rate summary groups those corrections by rate. The text and the JSON each
 * recompute the corrections from the cells, and CellWord gives one cell the same word in the
 * table, the progress lines and the JSON.
 */
#include "stream/MatrixPlan.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "recording/Finding.h"

using nlohmann::json;

namespace {

// A comma-separated list of positive numbers, each within `high`, or "all".
std::optional<MatrixChoice> ParseList(std::string_view text, double high, bool whole)
{
    // "all" gives the default-built choice. A list is built with its first member false and the
    // parsed values.
    if (text == "all")
        return MatrixChoice{};
    MatrixChoice choice{false, {}};
    std::string rest(text);
    size_t start = 0;
    for (;;) {
        const size_t comma = rest.find(',', start);
        const std::string item = rest.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        char* end = nullptr;
        errno = 0;
        const double value = std::strtod(item.c_str(), &end);
        // Rejects an empty item (as in "48000,,96000" or a trailing comma), a range error reported
        // in errno, trailing text, infinities and NaN, zero, negatives, values over `high`, and
        // fractions when whole numbers are asked. It also rejects any item containing x, p or e in
        // either case, so the hexadecimal and exponent forms strtod would take, such as "0x10" or
        // "1e3", are refused.
        if (item.empty() || errno != 0 || *end != '\0' || !std::isfinite(value) || value <= 0 || value > high ||
            (whole && value != std::floor(value)) || item.find_first_of("xXpPeE") != std::string::npos)
            return std::nullopt;
        choice.values.push_back(value);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    // Sorted and without duplicates: "96000,48000,48000" gives 48000, 96000.
    std::sort(choice.values.begin(), choice.values.end());
    choice.values.erase(std::unique(choice.values.begin(), choice.values.end()), choice.values.end());
    return choice;
}

std::string Fixed(double value, int decimals)
{
    const double scale = std::pow(10.0, decimals);
    const double rounded = std::round(value * scale) / scale;
    char text[64];
    // Rounding first and mapping zero to 0.0 keeps a tiny negative from printing with a minus
    // sign: -0.0004 at 3 decimals prints "0.000", not "-0.000".
    std::snprintf(text, sizeof text, "%.*f", decimals, rounded == 0 ? 0.0 : rounded);
    return text;
}

double Rounded(double value, int decimals)
{
    const double scale = std::pow(10.0, decimals);
    const double rounded = std::round(value * scale) / scale;
    // The same rounding as Fixed, returning a plain zero rather than a negative zero for the JSON.
    return rounded == 0 ? 0.0 : rounded;
}

// "+300", "-255.5", "0": a difference to a tenth of a sample.
std::string SignedSamples(double value)
{
    const double rounded = Rounded(value, 1);
    if (rounded == 0)
        return "0";
    char text[64];
    // A whole value prints with no decimal, so 300 gives "+300" and -255.5 gives "-255.5".
    // Anything that rounds to zero at a tenth, such as 0.04, gives "0".
    std::snprintf(text, sizeof text, rounded == std::floor(rounded) ? "%+.0f" : "%+.1f", rounded);
    return text;
}

std::string Pad(std::string text, size_t width)
{
    // Pad only widens: a longer text is kept whole and pushes the rest of its row to the right.
    if (text.size() < width)
        text.append(width - text.size(), ' ');
    return text;
}

std::string TrimRight(std::string text)
{
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

// Appends the parts in one go: a chain of + makes a temporary string per part.
void Add(std::string& text, std::initializer_list<std::string_view> parts)
{
    for (const std::string_view part : parts)
        text += part;
}

std::string Setting(const MatrixCell& cell)
{
    std::string text;
    Add(text, {RateText(cell.rate), " Hz, buffer ", std::to_string(cell.buffer)});
    return text;
}

bool HasError(const StreamResult& result)
{
    return std::any_of(result.findings.begin(), result.findings.end(),
                       [](const Finding& finding) { return finding.severity == Severity::Error; });
}

}  // namespace

// Rates may have fractions and go up to 1e7.
std::optional<MatrixChoice> ParseMatrixRates(std::string_view text)
{
    return ParseList(text, 1e7, false);
}

// Buffer sizes must be whole numbers up to 9999999.
std::optional<MatrixChoice> ParseMatrixBuffers(std::string_view text)
{
    return ParseList(text, 9999999, true);
}

// Example: min 64, max 2048, preferred 256 and granularity -1 allow 64, 128, 256, 512, 1024 and
// 2048. With `most` 8 all six come back. With `most` 5 the two interior targets, about 203 and
// 645, snap to 256 and 512, giving 64, 256, 512, 2048 once duplicates collapse.
std::vector<int32_t> MatrixBuffers(const MatrixOffer& offer, size_t most)
{
    const int64_t low = offer.minSize;
    const int64_t high = offer.maxSize;
    const int64_t preferred = offer.preferredSize;
    // When the range cannot be used, the result is the preferred size alone, or nothing when that
    // is not positive either.
    if (low <= 0 || high < low)
        return preferred > 0 ? std::vector<int32_t>{static_cast<int32_t>(preferred)} : std::vector<int32_t>{};
    const auto sorted = [](std::vector<int64_t> sizes) {
        std::sort(sizes.begin(), sizes.end());
        sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
        return sizes;
    };
    std::vector<int64_t> kept = {low, high};
    if (preferred >= low && preferred <= high)
        kept.push_back(preferred);
    kept = sorted(kept);
    // Every size the answers allow; when there are too many to list (a
    // granularity of 1 up to millions), none, and a value snaps to the grid.
    std::vector<int64_t> allowed = kept;
    int64_t step = 0;
    // Granularity -1 adds the powers of two between the ends. A positive step adds every size from
    // low in that step, but only when there are fewer than 4096 steps. Any other granularity adds
    // nothing beyond the kept sizes.
    if (offer.granularity == -1) {
        for (int64_t size = 1; size <= high; size *= 2)
            if (size >= low)
                allowed.push_back(size);
    } else if (offer.granularity > 0) {
        step = offer.granularity;
        if ((high - low) / step < 4096)
            for (int64_t size = low; size <= high; size += step)
                allowed.push_back(size);
    }
    allowed = sorted(allowed);
    // listed is false only when a positive step added no size beyond the kept ones and the range
    // is wider than one size, which is always the case when the grid was too long to enumerate.
    // nearest then snaps to the grid arithmetically instead of searching a list.
    const bool listed = step == 0 || allowed.size() > kept.size() || high == low;
    if (listed && allowed.size() <= most)
        return {allowed.begin(), allowed.end()};
    const auto nearest = [&](double target) -> int64_t {
        if (!listed) {
            // Example: low 64 and step 32 with a target of 100 give round(36 / 32) = 1, so the
            // size is 96, clamped to the range.
            const int64_t snapped = low + std::llround((target - low) / static_cast<double>(step)) * step;
            return std::clamp<int64_t>(snapped, low, high);
        }
        int64_t best = low;
        // Picks the size closest in ratio to the target. Only a strictly smaller distance replaces
        // the best so far, so the first of a tie is kept.
        for (const int64_t size : allowed)
            if (std::abs(std::log(static_cast<double>(size) / target)) <
                std::abs(std::log(static_cast<double>(best) / target)))
                best = size;
        return best;
    };
    // Thinned on a log scale between the ends, the ends and the preferred size kept.
    const size_t more = most > kept.size() ? most - kept.size() : 0;
    std::vector<int64_t> chosen = kept;
    for (size_t i = 1; i <= more; ++i)
        chosen.push_back(nearest(static_cast<double>(low) *
                                 std::pow(static_cast<double>(high) / static_cast<double>(low),
                                          static_cast<double>(i) / static_cast<double>(more + 1))));
    chosen = sorted(chosen);
    return {chosen.begin(), chosen.end()};
}

std::vector<Correction> Corrections(const std::vector<MatrixCell>& cells)
{
    std::vector<Correction> corrections;
    for (const MatrixCell& cell : cells) {
        const std::optional<LoopFigures>& loop = cell.result.loop;
        // A cell gives a correction only when it is Ok, has measured and reported round trips, and
        // has a positive rate, since the milliseconds divide by that rate.
        if (cell.result.outcome.verdict != Verdict::Ok || !loop || !loop->measuredSamples || !loop->reportedSamples ||
            loop->sampleRate <= 0)
            continue;
        // Example: measured 1340.5 and reported 1300 give a correction of 40.5 samples, which at
        // 48000 Hz is about 0.844 ms.
        const double samples = *loop->measuredSamples - *loop->reportedSamples;
        corrections.push_back({cell.rate, cell.buffer, *loop->reportedSamples, *loop->measuredSamples, samples,
                               samples * 1000 / loop->sampleRate});
    }
    return corrections;
}

// Every asked rate with at least one correction gets an entry, and rates with none are left out.
// Rates are matched with exact equality. `same` holds when the corrections' spread, highest minus
// lowest, is within SameCorrectionSamples, and then their mean is the one number to report.
std::vector<RateCorrection> RateCorrections(const std::vector<Correction>& corrections, const std::vector<double>& rates)
{
    std::vector<RateCorrection> result;
    for (const double rate : rates) {
        RateCorrection one{rate, false, 0, 0};
        double low = 0, high = 0, sum = 0;
        size_t count = 0;
        for (const Correction& correction : corrections) {
            if (correction.rate != rate)
                continue;
            low = count == 0 ? correction.samples : std::min(low, correction.samples);
            high = count == 0 ? correction.samples : std::max(high, correction.samples);
            sum += correction.samples;
            ++count;
        }
        if (count > 0 && high - low <= SameCorrectionSamples) {
            one.same = true;
            one.samples = sum / static_cast<double>(count);
            one.ms = one.samples * 1000 / rate;
        }
        if (count > 0)
            result.push_back(one);
    }
    return result;
}

std::string CellWord(const MatrixCell& cell)
{
    const StreamResult& result = cell.result;
    // The word is chosen in order of precedence. A verdict other than Ok names itself, with
    // ProbeRefused read as "refused". Then any other error gives "error", then the signed
    // difference when measured, and last "ok", or "ok*" when there are findings.
    switch (result.outcome.verdict) {
    case Verdict::Ok: break;
    case Verdict::ProbeRefused: return "refused";
    default: return VerdictName(result.outcome.verdict);
    }
    // With a loop measured, the latency findings are the difference shown.
    const bool measured = result.loop && result.loop->measuredSamples && result.loop->reportedSamples;
    // With a measured loop, the latency-misreported and latency-below-buffer errors are what the
    // number already shows, so they do not make the cell read "error".
    const bool otherError = std::any_of(result.findings.begin(), result.findings.end(), [&](const Finding& finding) {
        return finding.severity == Severity::Error &&
               !(measured && (finding.code == "latency-misreported" || finding.code == "latency-below-buffer"));
    });
    if (otherError)
        return "error";
    if (measured)
        return SignedSamples(*result.loop->measuredSamples - *result.loop->reportedSamples);
    return result.findings.empty() ? "ok" : "ok*";
}

bool CellFailed(const MatrixCell& cell)
{
    const Verdict verdict = cell.result.outcome.verdict;
    // A cell fails on a crash, a hang or any error finding, including the latency ones that
    // CellWord shows as a number.
    return verdict == Verdict::Crashed || verdict == Verdict::Hung || HasError(cell.result);
}

std::string RateText(double rate)
{
    char text[32];
    // %.10g prints 44100 as "44100" with no decimals and keeps up to ten significant digits of a
    // fractional rate.
    std::snprintf(text, sizeof text, "%.10g", rate);
    return text;
}

std::string MatrixText(const std::string& driverName, const MatrixOutcome& outcome)
{
    std::string text;
    Add(text, {driverName, ": ", std::to_string(outcome.rates.size()), " rates by ",
               std::to_string(outcome.buffers.size()), " buffer sizes, ", Fixed(outcome.seconds, 1), " s each\n\n"});
    // Rates across, buffers down.
    constexpr size_t Width = 9;
    // Every column is padded to nine characters, and each row's trailing spaces are trimmed.
    std::string row = Pad("buffer", Width);
    for (const double rate : outcome.rates)
        row += Pad(RateText(rate), Width);
    Add(text, {TrimRight(row), "\n"});
    for (const int32_t buffer : outcome.buffers) {
        row = Pad(std::to_string(buffer), Width);
        for (const double rate : outcome.rates) {
            // Each table position searches all cells for an exact rate and buffer match. A
            // position with no cell shows "-".
            const auto cell = std::find_if(outcome.cells.begin(), outcome.cells.end(), [&](const MatrixCell& c) {
                return c.rate == rate && c.buffer == buffer;
            });
            row += Pad(cell == outcome.cells.end() ? "-" : CellWord(*cell), Width);
        }
        Add(text, {TrimRight(row), "\n"});
    }
    const bool loop = std::any_of(outcome.cells.begin(), outcome.cells.end(),
                                  [](const MatrixCell& cell) { return cell.result.loop.has_value(); });
    text += loop ? "(a number: measured minus reported round trip, samples; ok*: findings below)\n"
                 : "(ok*: findings below)\n";

    std::string noted;
    for (const MatrixCell& cell : outcome.cells) {
        const StreamResult& result = cell.result;
        // A cell that did not end Ok lists only its verdict's reason. An Ok cell lists every
        // finding, with the severity name padded to eight characters.
        if (result.outcome.verdict != Verdict::Ok) {
            Add(noted, {"  ", Setting(cell), ": ", CellWord(cell), ": ", result.outcome.reason, "\n"});
            continue;
        }
        for (const Finding& finding : result.findings) {
            std::string severity = SeverityName(finding.severity);
            severity.resize(8, ' ');
            Add(noted, {"  ", Setting(cell), ": ", severity, finding.code, ": ", finding.message, "\n"});
        }
    }
    if (!noted.empty())
        Add(text, {"\nFindings:\n", noted});

    const std::vector<Correction> corrections = Corrections(outcome.cells);
    if (!corrections.empty()) {
        text += "\nLatency correction (add to the reported latency):\n"
                "  rate     buffer   reported  measured  correction\n";
        for (const Correction& c : corrections)
            Add(text, {"  ", Pad(RateText(c.rate), 9), Pad(std::to_string(c.buffer), 9), Pad(Fixed(c.reported, 0), 10),
                       Pad(Fixed(c.measured, 2), 10), Fixed(c.samples, 2), " samples (", Fixed(c.ms, 3), " ms)\n"});
        // After the per-cell rows, each rate gets one line: a single number to enter when its
        // corrections agree at every buffer, else advice to enter one per buffer size.
        for (const RateCorrection& rate : RateCorrections(corrections, outcome.rates)) {
            if (rate.same)
                Add(text, {"  ", RateText(rate.rate), " Hz: the same at every buffer: one number to enter, ",
                           Fixed(rate.samples, 0), " samples (", Fixed(rate.ms, 3), " ms)\n"});
            else
                Add(text, {"  ", RateText(rate.rate), " Hz: differs with the buffer size: enter it per buffer size\n"});
        }
    }
    // An unset rateRestored means no restore was needed, and this paragraph is left out.
    if (outcome.rateRestored) {
        Add(text, {"\nThe driver's rate of ", RateText(outcome.originalRate), " Hz "});
        if (*outcome.rateRestored)
            text += "set back.\n";
        else
            Add(text, {"could not be set back: ", outcome.restoreReason, "\n"});
    }
    return text;
}

std::string CorrectionsCsv(const std::vector<Correction>& corrections)
{
    std::string text = "rate,buffer,reported,measured,correction_samples,correction_ms\n";
    for (const Correction& c : corrections)
        Add(text, {RateText(c.rate), ",", std::to_string(c.buffer), ",", Fixed(c.reported, 0), ",", Fixed(c.measured, 2),
                   ",", Fixed(c.samples, 2), ",", Fixed(c.ms, 3), "\n"});
    return text;
}

std::string CellStartLine(size_t i, size_t n, const MatrixCell& cell, double elapsed, double remaining)
{
    std::string line;
    Add(line, {"cell ", std::to_string(i), " of ", std::to_string(n), ": ", Setting(cell), " (", Fixed(elapsed, 0),
               " s so far, about ", Fixed(remaining, 0), " s left)\n"});
    return line;
}

std::string CellDoneLine(size_t i, size_t n, const MatrixCell& cell)
{
    std::string line;
    Add(line, {"cell ", std::to_string(i), " of ", std::to_string(n), ": ", Setting(cell), ": ", CellWord(cell)});
    // Each code is listed once, in first-seen order: findings a, b, a give " (a, b)". The views
    // point into the cell's findings, which outlive the line.
    std::vector<std::string_view> codes;
    for (const Finding& finding : cell.result.findings)
        if (std::find(codes.begin(), codes.end(), finding.code) == codes.end())
            codes.push_back(finding.code);
    for (size_t k = 0; k < codes.size(); ++k)
        Add(line, {k == 0 ? " (" : ", ", codes[k], k + 1 == codes.size() ? ")" : ""});
    Add(line, {" in ", Fixed(cell.seconds, 1), " s\n"});
    return line;
}

json MatrixJson(const MatrixRequest& request, double seconds, const std::optional<MatrixOffer>& offer,
                const MatrixOutcome& outcome, int bitness, const Utf8& utf8)
{
    // Built member by member: initialiser lists of json cost the program
    // far more code.
    const auto choice = [](const MatrixChoice& asked) { return asked.all ? json("all") : json(asked.values); };
    json document = json::object();
    json& asked = document["asked"];
    asked["rates"] = choice(request.rates);
    asked["buffers"] = choice(request.buffers);
    asked["seconds"] = seconds;
    json& offered = document["offer"];
    if (offer) {
        offered["sampleRate"] = offer->currentRate;
        offered["rates"] = offer->rates;
        json& sizes = offered["bufferSizes"];
        sizes["min"] = offer->minSize;
        sizes["max"] = offer->maxSize;
        sizes["preferred"] = offer->preferredSize;
        sizes["granularity"] = offer->granularity;
    }
    document["rates"] = outcome.rates;
    document["buffers"] = outcome.buffers;
    const std::vector<Correction> corrections = Corrections(outcome.cells);
    json& cells = document["cells"] = json::array();
    for (const MatrixCell& cell : outcome.cells) {
        json one = json::object();
        one["sampleRate"] = cell.rate;
        one["bufferSize"] = cell.buffer;
        one["word"] = CellWord(cell);
        one["failed"] = CellFailed(cell);
        one["seconds"] = Rounded(cell.seconds, 2);
        // operator[] leaves the correction member null when no correction matches this cell's rate
        // and buffer.
        json& correction = one["correction"];
        for (const Correction& c : corrections)
            if (c.rate == cell.rate && c.buffer == cell.buffer) {
                correction["reportedSamples"] = Rounded(c.reported, 2);
                correction["measuredSamples"] = Rounded(c.measured, 2);
                correction["samples"] = Rounded(c.samples, 2);
                correction["ms"] = Rounded(c.ms, 3);
            }
        one["stream"] = StreamDocument(cell.result, bitness, utf8);
        cells.push_back(std::move(one));
    }
    json& rates = document["corrections"] = json::array();
    for (const RateCorrection& rate : RateCorrections(corrections, outcome.rates)) {
        json one = json::object();
        one["sampleRate"] = rate.rate;
        one["sameAtEveryBuffer"] = rate.same;
        // samples and ms are null when the rate's corrections differ across buffer sizes.
        one["samples"] = rate.same ? json(Rounded(rate.samples, 2)) : json(nullptr);
        one["ms"] = rate.same ? json(Rounded(rate.ms, 3)) : json(nullptr);
        rates.push_back(std::move(one));
    }
    json& restore = document["rateRestore"];
    restore["originalRate"] = outcome.originalRate;
    // needed tells whether a restore was attempted. restored is null when it was not, else whether
    // it worked.
    restore["needed"] = outcome.rateRestored.has_value();
    restore["restored"] = outcome.rateRestored ? json(*outcome.rateRestored) : json(nullptr);
    restore["reason"] = utf8(outcome.restoreReason);
    return document;
}

json MatrixDocument(const std::optional<DriverIdentity>& driver, const Outcome& ended, int exitCode,
                    const MatrixRequest& request, double seconds, const std::optional<MatrixOffer>& offer,
                    const MatrixOutcome& outcome, int bitness, const Utf8& utf8)
{
    json document = json::object();
    document["schema"] = 1;
    document["bitness"] = bitness;
    document["command"] = "stream-matrix";
    document["isolated"] = true;
    document["driver"] = driver ? DriverJson(*driver, utf8) : json(nullptr);
    document["result"] = VerdictName(ended.verdict);
    // A failed run's reason is prefixed with the driver's name when the driver is known.
    document["reason"] = utf8(ended.verdict == Verdict::Ok || !driver ? ended.reason : driver->name + ": " + ended.reason);
    document["exitCode"] = exitCode;
    // update merges MatrixJson's members into the document, overwriting any member of the same
    // name.
    document.update(MatrixJson(request, seconds, offer, outcome, bitness, utf8));
    return document;
}
