#pragma once
// kestrova-cli stream --matrix without the driver: which rates and buffer
// sizes make the grid, each cell's short word, the latency corrections, and
// the matrix's text, CSV and JSON. The command (cli/StreamMatrix.h) runs the
// cells; everything here is figures in, text out.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "recording/CallJson.h"
#include "stream/StreamResult.h"

// --rates / --buffers: `all`, or the values given.
struct MatrixChoice {
    bool all = true;
    std::vector<double> values;  // ascending, each once (not all)

    bool operator==(const MatrixChoice&) const = default;
};

// "all" or rates in Hz such as 44100,48000; nullopt when neither.
std::optional<MatrixChoice> ParseMatrixRates(std::string_view text);
// "all" or sizes in frames such as 64,128,256; nullopt when neither.
std::optional<MatrixChoice> ParseMatrixBuffers(std::string_view text);

struct MatrixRequest {
    bool enabled = false;  // --matrix
    MatrixChoice rates;
    MatrixChoice buffers;
    std::string corrections;  // --corrections FILE.csv; "" for none
    bool quiet = false;

    bool operator==(const MatrixRequest&) const = default;
};

constexpr double DefaultMatrixSeconds = 2;
// `all` buffers thinned to about this many.
constexpr size_t MatrixBufferCount = 10;
// Corrections at one rate this close to each other are one number to enter.
constexpr double SameCorrectionSamples = 0.5;

// What the driver said before any cell ran, at its current rate.
struct MatrixOffer {
    double currentRate = 0;
    std::vector<double> rates;  // of the nine common ones, those canSampleRate accepted
    int32_t minSize = 0;
    int32_t maxSize = 0;
    int32_t preferredSize = 0;
    int32_t granularity = 0;
};

// The sizes minimum, maximum and granularity allow: powers of two for
// granularity -1, every multiple of a positive granularity from the
// minimum, the minimum alone when it equals the maximum; thinned to about
// `most` on a log scale, always with minimum, preferred and maximum.
// Empty when the driver's answers describe no size.
std::vector<int32_t> MatrixBuffers(const MatrixOffer& offer, size_t most = MatrixBufferCount);

// One cell: the setting, what became of its run, and how long it took.
struct MatrixCell {
    double rate = 0;
    int32_t buffer = 0;
    StreamResult result;
    double seconds = 0;
};

// A working cell's correction: the amount a host adds to the reported
// latency (input + output) to get the measured round trip.
struct Correction {
    double rate = 0;
    int32_t buffer = 0;
    double reported = 0;  // samples
    double measured = 0;
    double samples = 0;
    double ms = 0;
};

// Each cell that ran, measured its loop and had latencies reported.
std::vector<Correction> Corrections(const std::vector<MatrixCell>& cells);

// A rate whose corrections are the same at every buffer that gave one.
struct RateCorrection {
    double rate = 0;
    bool same = false;
    double samples = 0;  // their mean, when `same`
    double ms = 0;
};
std::vector<RateCorrection> RateCorrections(const std::vector<Correction>& corrections, const std::vector<double>& rates);

// "ok", "refused", "crashed", "hung", "not-checked", ...; "error" when the
// run found an error; with a loop, the measured minus reported round trip
// in samples ("+300", "0", "-255.5").
std::string CellWord(const MatrixCell& cell);
// An error finding, or a crash or hang: what makes the matrix exit with 9.
bool CellFailed(const MatrixCell& cell);

// "48000", "44100.5".
std::string RateText(double rate);

// The table (rates across, buffers down), the settings with findings under
// it, the corrections, and the rate set back.
struct MatrixOutcome {
    std::vector<double> rates;
    std::vector<int32_t> buffers;
    std::vector<MatrixCell> cells;  // rate by rate, each rate's buffers in order
    double seconds = 0;             // per cell
    double originalRate = 0;
    std::optional<bool> rateRestored;  // nullopt: never needed
    std::string restoreReason;         // why not, when it was not
};
std::string MatrixText(const std::string& driverName, const MatrixOutcome& outcome);

// rate,buffer,reported,measured,correction_samples,correction_ms
std::string CorrectionsCsv(const std::vector<Correction>& corrections);

// Progress lines for stderr.
std::string CellStartLine(size_t i, size_t n, const MatrixCell& cell, double elapsed, double remaining);
std::string CellDoneLine(size_t i, size_t n, const MatrixCell& cell);

// The members of the stream-matrix document after the command's own
// ("schema", "bitness", "command", "driver", "result", "reason", "exitCode"):
// "asked", "offer", "rates", "buffers", "cells", "corrections", "rate".
nlohmann::json MatrixJson(const MatrixRequest& request, double seconds, const std::optional<MatrixOffer>& offer,
                          const MatrixOutcome& outcome, int bitness, const Utf8& utf8);
// The whole document: the command's own members for `driver` (nullopt: not
// listed) and how the matrix ended, then MatrixJson's.
nlohmann::json MatrixDocument(const std::optional<DriverIdentity>& driver, const Outcome& ended, int exitCode,
                              const MatrixRequest& request, double seconds, const std::optional<MatrixOffer>& offer,
                              const MatrixOutcome& outcome, int bitness, const Utf8& utf8);
