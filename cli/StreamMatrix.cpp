/*
 * Runs the stream matrix. A probe child asks the driver what it offers, then each rate and
 * buffer-size pair runs as a stream in its own isolated child, one at a time, with rates in the
 * outer loop. Matrix holds the options, system and context by reference. It collects the probe
 * outcome, the offer and a MatrixOutcome, which restore, exitCode and document read later. The
 * original rate is set back after the cells even when a usage refusal stopped them, and only then
 * are the corrections CSV and the summary written.
 */
#include "cli/StreamMatrix.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "cli/Output.h"
#include "cli/StreamRequestText.h"
#include "stream/MatrixChild.h"
#include "stream/StreamChild.h"
#include "stream/StreamWire.h"

using nlohmann::json;

namespace {

// C's files: the streams of <fstream> would bring their locales into the program.
struct FileCloser {
    // Lets unique_ptr close the file with fclose. run releases the pointer and closes it by hand
    // so that the close's result can be checked.
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

class Matrix {
public:
    Matrix(const Options& options, System& system, const JudgeContext& context)
        : options_(options), system_(system), context_(context), clock_(system.streamHost.clock())
    {
    }

    int run(const std::optional<DriverIdentity>& driver, const std::string& notListed)
    {
        // An unlisted driver fails with the NotListed verdict's exit code. Under --json, fail also
        // prints the document, with no driver in it.
        if (!driver)
            return fail(std::nullopt, {Verdict::NotListed, notListed}, ExitCodeOf(Verdict::NotListed));
        File csv;
        if (!options_.matrix.corrections.empty()) {
            // Opened before the first cell: a name that cannot be written is
            // said at once, not after minutes of cells.
            csv.reset(std::fopen(options_.matrix.corrections.c_str(), "wb"));
            if (!csv)
                return usage(driver, "--corrections: cannot write '" + options_.matrix.corrections + "'");
        }
        const double begin = now();
        // The probe fills offer_. Without an offer there are no rates or buffer sizes to take, so
        // the probe's own verdict sets the exit code.
        if (!probe(*driver))
            return fail(driver, probeOutcome_, ExitCodeOf(probeOutcome_.verdict));

        outcome_.seconds = options_.stream.seconds;
        outcome_.originalRate = offer_->currentRate;
        // When all rates are asked for, every rate in the offer is used; otherwise exactly the
        // given values are used, in their order.
        outcome_.rates = options_.matrix.rates.all ? offer_->rates : options_.matrix.rates.values;
        if (options_.matrix.buffers.all)
            outcome_.buffers = MatrixBuffers(*offer_);
        else
            for (const double size : options_.matrix.buffers.values)
                outcome_.buffers.push_back(static_cast<int32_t>(size));
        if (outcome_.rates.empty())
            return usage(driver, "the driver accepts none of the nine common rates: give some with --rates");
        if (outcome_.buffers.empty())
            return usage(driver, "the driver's buffer sizes describe no size: give some with --buffers");

        const size_t n = outcome_.rates.size() * outcome_.buffers.size();
        size_t i = 0;
        std::optional<std::string> usageReason;  // a request no cell can meet stops the matrix
        for (const double rate : outcome_.rates) {
            for (const int32_t buffer : outcome_.buffers) {
                ++i;
                MatrixCell cell{rate, buffer, {}, 0};
                const double elapsed = now() - begin;
                // Each cell's time is estimated as the average of the cells done so far, or as the
                // stream length plus one second before any cell is done. With cell 4 of 12
                // starting after 30 s, each is 10 s and the remaining estimate is 10 × 9 = 90 s.
                const double each = i > 1 ? elapsed / static_cast<double>(i - 1) : options_.stream.seconds + 1;
                progress(CellStartLine(i, n, cell, elapsed, each * static_cast<double>(n - i + 1)));
                const double start = now();
                cell.result = runCell(*driver, rate, buffer);
                cell.seconds = now() - start;
                // A usage refusal is not kept as a cell. It breaks the inner loop, and the check
                // after that loop breaks the outer one.
                if (cell.result.usage) {
                    usageReason = cell.result.outcome.reason;
                    break;
                }
                progress(CellDoneLine(i, n, cell));
                outcome_.cells.push_back(std::move(cell));
            }
            if (usageReason)
                break;
        }
        // Restore runs before the usage return, so the rate is set back on that path too.
        restore(*driver);
        if (usageReason)
            return usage(driver, *usageReason);

        if (csv) {
            const std::string text = CorrectionsCsv(Corrections(outcome_.cells));
            // The whole CSV goes in one fwrite. A short write and a failing fclose, which flushes
            // the file, both end in exit code 10.
            const bool written = std::fwrite(text.data(), 1, text.size(), csv.get()) == text.size();
            if (std::fclose(csv.release()) != 0 || !written) {
                system_.console.err(Prefix + std::string("--corrections: could not write '") +
                                    options_.matrix.corrections + "'\n");
                return 10;
            }
        }
        const int status = exitCode();
        if (options_.json)
            system_.console.out(Dump(document(driver, {Verdict::Ok, ""}, status)));
        else
            system_.console.out(MatrixText(driver->name, outcome_));
        return status;
    }

private:
    double now() const { return static_cast<double>(clock_.nowNanos()) / 1e9; }

    void progress(const std::string& line)
    {
        // Progress goes to stderr, leaving stdout to the result, and is dropped when the matrix is
        // quiet.
        if (!options_.matrix.quiet)
            system_.console.err(line);
    }

    // Every child (the probe, each cell and the restore) gets the same timeout from the options.
    ChildLimits limits() const { return ChildLimits{options_.timeoutSeconds}; }

    // What the driver offers; false when it could not be asked.
    bool probe(const DriverIdentity& driver)
    {
        MatrixProbe probe = JudgeMatrixProbe(
            driver, RunIsolated(system_.isolation, MatrixProbeJob(driver.index), limits()), context_);
        probeOutcome_ = probe.outcome;
        offer_ = std::move(probe.offer);
        return offer_.has_value();
    }

    StreamResult runCell(const DriverIdentity& driver, double rate, int32_t buffer)
    {
        // Each cell starts from the stream options as given and changes only the rate and the
        // buffer size.
        StreamRequest request = options_.stream;
        request.sampleRate = rate;
        request.bufferSize = buffer;
        const IsolatedRun child = RunIsolated(system_.isolation, StreamJob(driver.index, request), limits());
        // A child with no result on the wire leaves JudgeStream only the calls, phase and ending.
        // Worded puts a usage refusal's reason into option words.
        const std::optional<StreamAnswer> answer = child.result ? AnswerFromWire(*child.result) : std::nullopt;
        return Worded(JudgeStream(driver, child.calls, answer, child.phase, child.ending, context_));
    }

    // The original rate back, in a child of its own: a cell that crashed or
    // hung left the driver at its own rate.
    void restore(const DriverIdentity& driver)
    {
        const double rate = outcome_.originalRate;
        // Zero, negative and NaN rates are skipped, as are rates above 1e7; !(rate > 0) is the
        // test that catches NaN.
        if (!(rate > 0) || rate > 1e7)
            return;  // no rate to set back to
        const std::optional<MatrixRestore> restored = JudgeMatrixRestore(
            driver, RunIsolated(system_.isolation, MatrixRestoreJob(driver.index, rate), limits()), context_);
        if (!restored)
            return;  // already there
        outcome_.rateRestored = restored->restored;
        outcome_.restoreReason = restored->reason;
    }

    int exitCode() const
    {
        // A failed cell outranks an unchecked one, so 9 comes before 10; an empty cell list gives
        // 0.
        if (std::any_of(outcome_.cells.begin(), outcome_.cells.end(), CellFailed))
            return 9;
        if (std::any_of(outcome_.cells.begin(), outcome_.cells.end(),
                        [](const MatrixCell& cell) { return cell.result.outcome.verdict == Verdict::NotChecked; }))
            return 10;
        return 0;
    }

    json document(const std::optional<DriverIdentity>& driver, const Outcome& outcome, int status)
    {
        return MatrixDocument(driver, outcome, status, options_.matrix, options_.stream.seconds, offer_, outcome_,
                              system_.console.bitness(), Encoder(system_.console));
    }

    // The driver could not be asked: its reason on stderr, and the document.
    int fail(const std::optional<DriverIdentity>& driver, const Outcome& outcome, int status)
    {
        if (options_.json)
            system_.console.out(Dump(document(driver, outcome, status)));
        system_.console.err(Prefix + (driver ? driver->name + ": " : std::string()) + outcome.reason + "\n");
        return status;
    }

    int usage(const std::optional<DriverIdentity>& driver, const std::string& reason)
    {
        // Usage errors print only the reason, never a document, and always return 2.
        system_.console.err(Prefix + (driver ? driver->name + ": " : std::string()) + reason + "\n");
        return 2;
    }

    const Options& options_;
    System& system_;
    const JudgeContext& context_;
    const StreamClock clock_;
    Outcome probeOutcome_;
    std::optional<MatrixOffer> offer_;
    MatrixOutcome outcome_;
};

}  // namespace

int RunStreamMatrix(const Options& options, System& system, const std::optional<DriverIdentity>& driver,
                    const std::string& notListed, const JudgeContext& context)
{
    return Matrix(options, system, context).run(driver, notListed);
}
