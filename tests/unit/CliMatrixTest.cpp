// kestrova-cli stream --matrix: the grid a driver's answers make, the cells'
// words, the corrections and their CSV; then the command end to end over the
// in-memory platform, a child per cell.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <memory>
#include <sstream>

#include "stream/MatrixChild.h"
#include "stream/MatrixPlan.h"
#include "devicecheck/DeviceInfo.h"
#include "tests/unit/FakePlatform.h"

namespace {

using nlohmann::json;

struct BufferCase {
    const char* what;
    MatrixOffer offer;
    std::vector<int32_t> sizes;
};

// Each row gives a driver's getBufferSize answer as min, max, preferred and granularity, and the
// sizes MatrixBuffers must return. Granularity -1 walks powers of two and keeps both ends and the
// preferred size, so 48..300 with preferred 96 gives 48, 64, 96, 128, 256, 300. A positive
// granularity steps from the minimum, so 64..256 by 64 gives 64, 128, 192, 256. Zero gives only
// min, preferred and max. A minimum above the maximum leaves just the preferred size, and
// negatives leave nothing.
TEST(MatrixBuffersTest, TheSizesTheDriversAnswersAllow)
{
    const BufferCase cases[] = {
        {"powers of two", {0, {}, 64, 2048, 256, -1}, {64, 128, 256, 512, 1024, 2048}},
        {"powers of two from an odd minimum", {0, {}, 48, 300, 96, -1}, {48, 64, 96, 128, 256, 300}},
        {"multiples, few", {0, {}, 64, 256, 128, 64}, {64, 128, 192, 256}},
        {"one size", {0, {}, 512, 512, 512, 0}, {512}},
        {"no granularity", {0, {}, 64, 1024, 200, 0}, {64, 200, 1024}},
        {"preferred off the grid", {0, {}, 64, 256, 100, 64}, {64, 100, 128, 192, 256}},
        {"nothing offered", {0, {}, 0, 0, 0, 0}, {}},
        {"minimum above maximum, a preferred size", {0, {}, 512, 64, 256, -1}, {256}},
        {"negative", {0, {}, -64, -1, -1, -1}, {}},
    };
    for (const BufferCase& c : cases)
        EXPECT_EQ(MatrixBuffers(c.offer), c.sizes) << c.what;
}

// Long grids are cut to between MatrixBufferCount - 2 and MatrixBufferCount entries. The first
// offer alone would list 63 multiples of 32 from 64 to 2048, and the third cannot be listed at
// all.
TEST(MatrixBuffersTest, ManySizesAreThinnedKeepingTheEndsAndThePreferred)
{
    const MatrixOffer offers[] = {
        {0, {}, 64, 2048, 256, 32},        // 63 multiples
        {0, {}, 16, 8192, 333, 1},         // every size
        {0, {}, 1, 2147483647, 1024, 1},   // far too many to list
        {0, {}, 1, 1 << 30, 4096, -1},     // thirty-one powers of two
    };
    for (const MatrixOffer& offer : offers) {
        const std::vector<int32_t> sizes = MatrixBuffers(offer);
        EXPECT_LE(sizes.size(), MatrixBufferCount) << offer.maxSize;
        EXPECT_GE(sizes.size(), MatrixBufferCount - 2) << offer.maxSize;
        EXPECT_TRUE(std::is_sorted(sizes.begin(), sizes.end()));
        EXPECT_EQ(std::adjacent_find(sizes.begin(), sizes.end()), sizes.end()) << "each once";
        // Thinning never drops the minimum, the maximum or the preferred size. The second offer's
        // 333 lies on its step-1 grid, but it must still survive the cut.
        EXPECT_EQ(sizes.front(), offer.minSize);
        EXPECT_EQ(sizes.back(), offer.maxSize);
        EXPECT_NE(std::find(sizes.begin(), sizes.end(), offer.preferredSize), sizes.end());
        for (const int32_t size : sizes) {
            // Max and preferred are exempt because they may lie off the grid counted from the
            // minimum, as 100 does in the "preferred off the grid" row above.
            if (offer.granularity > 0 && size != offer.maxSize && size != offer.preferredSize) {
                EXPECT_EQ((size - offer.minSize) % offer.granularity, 0) << size;
            }
            // size & (size - 1) is zero only for powers of two, so this checks that every inner
            // size in a -1 offer is one.
            if (offer.granularity == -1 && size != offer.minSize && size != offer.maxSize) {
                EXPECT_EQ(size & (size - 1), 0) << size;
            }
        }
    }
}

// "all" sets the flag and leaves the list empty. A list is sorted and its repeats dropped, so
// "96000,44100.5,96000" becomes {44100.5, 96000}. Rates take decimal fractions but refuse empty
// items, signs, nan, inf, exponents, hex and suffixes. Buffer sizes must be whole, non-zero and
// below 10000000.
TEST(MatrixChoiceTest, ListsParseSortedEachOnce)
{
    EXPECT_EQ(ParseMatrixRates("all"), (MatrixChoice{true, {}}));
    EXPECT_EQ(ParseMatrixRates("96000,44100.5,96000"), (MatrixChoice{false, {44100.5, 96000}}));
    EXPECT_EQ(ParseMatrixBuffers("256,64"), (MatrixChoice{false, {64, 256}}));
    for (const char* bad : {"", ",", "48000,", "-48000", "nan", "inf", "1e4", "0x10", "48k"})
        EXPECT_FALSE(ParseMatrixRates(bad)) << bad;
    for (const char* bad : {"0", "64.5", "10000000", "64,,128"})
        EXPECT_FALSE(ParseMatrixBuffers(bad)) << bad;
}

// A cell that ran, with a loop measured `measured` against `reported`.
MatrixCell LoopCell(double rate, int32_t buffer, double reported, double measured)
{
    MatrixCell cell{rate, buffer, {}, 1};
    LoopFigures loop;
    loop.sampleRate = rate;
    loop.reportedSamples = reported;
    loop.measuredSamples = measured;
    // The difference is measured minus reported, so a loop of 165 against 549 gives the -384 that
    // Corrections later reports for that cell.
    loop.differenceSamples = measured - reported;
    cell.result.loop = loop;
    return cell;
}

// A cell that ended with a verdict and the reason "why", which MatrixText prints after the verdict
// word, as in "crashed: why".
MatrixCell Ended(double rate, int32_t buffer, Verdict verdict)
{
    MatrixCell cell{rate, buffer, {}, 0.1};
    cell.result.outcome = {verdict, "why"};
    return cell;
}

// Corrections skips cells without loop figures, such as the crashed one, and converts samples to
// ms at the cell's rate: -384 at 44100 Hz is -8.707 ms.
TEST(MatrixCorrectionTest, EachWorkingCellsCorrectionAndOneNumberPerRateWhenItIsTheSame)
{
    std::vector<MatrixCell> cells = {
        LoopCell(44100, 64, 549, 165), LoopCell(44100, 256, 549, 549), LoopCell(44100, 512, 549, 1061),
        LoopCell(48000, 64, 549, 849), LoopCell(48000, 256, 549, 849.25), Ended(48000, 512, Verdict::Crashed),
    };
    const std::vector<Correction> corrections = Corrections(cells);
    ASSERT_EQ(corrections.size(), 5u) << "the crashed cell has none";
    EXPECT_DOUBLE_EQ(corrections[0].samples, -384);
    EXPECT_NEAR(corrections[0].ms, -384 * 1000 / 44100.0, 1e-9);
    EXPECT_DOUBLE_EQ(corrections[4].samples, 300.25);

    // A rate gets an entry only if some cell of it has a correction, so 96000 gives nothing. 44100
    // spreads over -384, 0 and 512, so its values are not the same. 48000's 300 and 300.25 count
    // as the same, and its one number is their mean, 300.125, which is 6.253 ms.
    const std::vector<RateCorrection> rates = RateCorrections(corrections, {44100, 48000, 96000});
    ASSERT_EQ(rates.size(), 2u) << "a rate without corrections says nothing";
    EXPECT_FALSE(rates[0].same);
    EXPECT_TRUE(rates[1].same);
    EXPECT_DOUBLE_EQ(rates[1].samples, 300.125);
    EXPECT_NEAR(rates[1].ms, 300.125 / 48, 1e-9);

    // Reported is printed as given, measured and correction samples to two decimals, and ms to
    // three: 512 samples at 44100 Hz is 11.610 ms.
    EXPECT_EQ(CorrectionsCsv(corrections),
              "rate,buffer,reported,measured,correction_samples,correction_ms\n"
              "44100,64,549,165.00,-384.00,-8.707\n"
              "44100,256,549,549.00,0.00,0.000\n"
              "44100,512,549,1061.00,512.00,11.610\n"
              "48000,64,549,849.00,300.00,6.250\n"
              "48000,256,549,849.25,300.25,6.255\n");
}

// A cell without loop figures reads "ok", or "ok*" when it has only warnings. Any other error
// finding turns the word into "error" and fails the cell. Loop cells show the signed difference
// rounded to one decimal, so 0.02 reads "0". A latency-misreported error still shows "+512" but
// fails the cell. Refused and not-checked cells do not fail; crashed and hung cells do.
TEST(MatrixWordTest, ACellsShortWord)
{
    // Copies the cell and adds one finding with the given code and severity.
    const auto withFinding = [](MatrixCell cell, const char* code, Severity severity) {
        cell.result.findings.push_back({code, severity, "m", "f"});
        return cell;
    };
    MatrixCell plain{48000, 64, {}, 1};
    struct Case {
        MatrixCell cell;
        std::string word;
        bool failed;
    };
    const Case cases[] = {
        {plain, "ok", false},
        {withFinding(plain, "late-callbacks", Severity::Warning), "ok*", false},
        {withFinding(plain, "missing-callbacks", Severity::Error), "error", true},
        {Ended(48000, 64, Verdict::ProbeRefused), "refused", false},
        {Ended(48000, 64, Verdict::Crashed), "crashed", true},
        {Ended(48000, 64, Verdict::Hung), "hung", true},
        {Ended(48000, 64, Verdict::NotChecked), "not-checked", false},
        {LoopCell(48000, 64, 549, 549.02), "0", false},
        {LoopCell(48000, 64, 549, 548.5), "-0.5", false},
        {withFinding(LoopCell(48000, 512, 549, 1061), "latency-misreported", Severity::Error), "+512", true},
        {withFinding(LoopCell(48000, 512, 549, 1061), "dropouts", Severity::Error), "error", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CellWord(c.cell), c.word) << c.word;
        EXPECT_EQ(CellFailed(c.cell), c.failed) << c.word;
    }
}

// Rates run across and buffer sizes down, in nine-character columns. Findings list only the cells
// that did not end normally. At 48000 the crashed cell has no correction, so the single -256
// counts as one number for that rate. The figure 300 samples at 44100 Hz prints as 6.803 ms.
// Because originalRate and rateRestored are set, the text closes with the set-back line.
TEST(MatrixTextTest, RatesAcrossBuffersDownThenFindingsAndCorrections)
{
    MatrixOutcome outcome;
    outcome.rates = {44100, 48000};
    outcome.buffers = {64, 128};
    outcome.seconds = 2;
    outcome.originalRate = 44100;
    outcome.rateRestored = true;
    outcome.cells = {LoopCell(44100, 64, 549, 849), LoopCell(44100, 128, 549, 849), Ended(48000, 64, Verdict::Crashed),
                     LoopCell(48000, 128, 549, 293)};
    EXPECT_EQ(MatrixText("D", outcome),
              "D: 2 rates by 2 buffer sizes, 2.0 s each\n"
              "\n"
              "buffer   44100    48000\n"
              "64       +300     crashed\n"
              "128      +300     -256\n"
              "(a number: measured minus reported round trip, samples; ok*: findings below)\n"
              "\n"
              "Findings:\n"
              "  48000 Hz, buffer 64: crashed: why\n"
              "\n"
              "Latency correction (add to the reported latency):\n"
              "  rate     buffer   reported  measured  correction\n"
              "  44100    64       549       849.00    300.00 samples (6.803 ms)\n"
              "  44100    128      549       849.00    300.00 samples (6.803 ms)\n"
              "  48000    128      549       293.00    -256.00 samples (-5.333 ms)\n"
              "  44100 Hz: the same at every buffer: one number to enter, 300 samples (6.803 ms)\n"
              "  48000 Hz: the same at every buffer: one number to enter, -256 samples (-5.333 ms)\n"
              "\n"
              "The driver's rate of 44100 Hz set back.\n");
}

// The answer goes through MatrixChildWire, a JSON dump and parse, and back. The fractional rate,
// the negative set value, the rate list and all four sizes must survive the trip. A default answer
// comes back with all three members empty. Each listed string is refused, including a bare
// "rate=1" and an unknown key, and so is the object {"rate":1}.
TEST(MatrixChildTest, TheOfferCrossesThePipeWhole)
{
    MatrixChildAnswer answer;
    answer.rate = 44100.9;
    answer.set = -995;
    answer.offer = MatrixOffer{44100.9, {44100, 48000}, 64, 2048, 256, -1};
    const std::optional<MatrixChildAnswer> back = MatrixChildFromWire(json::parse(MatrixChildWire(answer).dump()));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->rate, 44100.9);
    EXPECT_EQ(back->set, -995);
    ASSERT_TRUE(back->offer);
    EXPECT_EQ(back->offer->rates, (std::vector<double>{44100, 48000}));
    EXPECT_EQ(back->offer->preferredSize, 256);
    EXPECT_EQ(back->offer->granularity, -1);
    const MatrixChildAnswer none = *MatrixChildFromWire(MatrixChildWire({}));
    EXPECT_FALSE(none.rate || none.set || none.offer);
    for (const char* bad : {" rate=x", " rate=1 set=", "rate=1", " sizes=1,2,3 rates=", " sizes=1,2,3,4",
                            " rates=48000", " rates=48000,x,", " tempo=1"})
        EXPECT_FALSE(MatrixChildFromWire(json(bad))) << bad;
    EXPECT_FALSE(MatrixChildFromWire(json{{"rate", 1}}));
}

// Long buffers: a few callbacks in half a second, whatever the machine does.
DriverScript Streaming()
{
    // sizes is read in getBufferSize's order: min, max, preferred. With granularity left at -1,
    // MatrixBuffers offers 1024, 2048 and 4096, the grid the first matrix test expects.
    DriverScript script;
    script.sizes[0] = 1024;
    script.sizes[1] = 4096;
    script.sizes[2] = 2048;
    script.acceptedRates = 0x18;  // 44100, 48000
    script.inputLatency = script.outputLatency = 2048;
    return script;
}

class MatrixTest : public testing::Test {
protected:
    // TheDevice is process-wide, so each test starts from an empty one.
    void SetUp() override { TheDevice = {}; }
    // The command installs the driver list in the global asioDrivers and must remove it on every
    // path.
    void TearDown() override { EXPECT_EQ(asioDrivers, nullptr) << "list left installed"; }

    int run(std::vector<std::string> args) { return run(cli, std::move(args)); }
    // Static so tests with a FakePlatform of their own use the same prefix: driver 0, matrix mode,
    // half a second per cell. Output and the call log are cleared so each run's checks see only
    // that run.
    static int run(FakePlatform& platform, std::vector<std::string> args)
    {
        platform.stdoutText.clear();
        platform.stderrText.clear();
        platform.log.calls.clear();
        args.insert(args.begin(), {"stream", "0", "--matrix", "--seconds", "0.5"});
        return platform.run(args);
    }

    FakePlatform cli;
};

// The status may be 0 or 9 because timing on the machine can make a cell fail, and 9 is the
// failed-cell status (see the crash test below). Cells run rate by rate, so index 1 is 44100 Hz
// with buffer 2048. Eight children are the probe, six cells and the one that restores the rate.
// log.live being 0 shows that no driver object stays alive.
TEST_F(MatrixTest, EveryCellInAChildOfItsOwnTheRateBeforeTheBuffer)
{
    AddDriver(cli, "s", "Streamer", Streaming());
    const int status = run({"--json"});
    EXPECT_TRUE(status == 0 || status == 9) << status << cli.stderrText;
    const json document = json::parse(cli.stdoutText);
    EXPECT_EQ(document["command"], "stream-matrix");
    EXPECT_EQ(document["result"], "ok");
    EXPECT_EQ(document["rates"], json({44100.0, 48000.0}));
    EXPECT_EQ(document["buffers"], json({1024, 2048, 4096}));
    ASSERT_EQ(document["cells"].size(), 6u);
    EXPECT_EQ(document["cells"][1]["sampleRate"], 44100.0);
    EXPECT_EQ(document["cells"][1]["bufferSize"], 2048);
    EXPECT_EQ(document["cells"][1]["stream"]["settings"]["bufferSize"], 2048);
    EXPECT_EQ(document["cells"][1]["stream"]["settings"]["sampleRate"], 44100.0);
    EXPECT_EQ(cli.children, 8) << "the probe, six cells, the rate set back";
    // Each cell's rate is set before its buffers are made.
    const std::vector<std::string> methods = cli.log.methods();
    // Only the first setSampleRate(44100) is compared with the first createBuffers.
    const auto set = std::find(methods.begin(), methods.end(), "setSampleRate(44100)");
    ASSERT_NE(set, methods.end());
    EXPECT_LT(set - methods.begin(), std::find(methods.begin(), methods.end(), "createBuffers") - methods.begin());
    // Progress on stderr only: a line as each cell begins and one as it ends.
    EXPECT_NE(cli.stderrText.find("cell 1 of 6: 44100 Hz, buffer 1024 ("), std::string::npos) << cli.stderrText;
    EXPECT_NE(cli.stderrText.find("cell 6 of 6: 48000 Hz, buffer 4096: "), std::string::npos) << cli.stderrText;
    EXPECT_EQ(cli.log.live, 0);
}

// The counter lives in a shared_ptr, so every copy of the hook counts into one integer. At 48000
// Hz with three buffer sizes, the second start (buffer 2048) crashes. The status is 9, yet start
// is still called three times because the third cell runs in a child of its own.
TEST_F(MatrixTest, ACrashInOneCellIsThatCellsResultAndTheMatrixGoesOn)
{
    DriverScript script = Streaming();
    auto starts = std::make_shared<int>(0);
    script.onCall = [starts](const std::string& method) {
        if (method == "start" && ++*starts == 2)
            throw SimulatedCrash{{Ending::Kind::Exception, 0xC0000005u, 0}};
    };
    AddDriver(cli, "s", "Streamer", script);
    EXPECT_EQ(run({"--rates", "48000", "--buffers", "1024,2048,4096", "--quiet"}), 9);
    EXPECT_EQ(cli.stderrText, "") << "--quiet";
    EXPECT_NE(cli.stdoutText.find("\n2048     crashed\n"), std::string::npos) << cli.stdoutText;
    EXPECT_NE(cli.stdoutText.find("48000 Hz, buffer 2048: crashed: crashed in start"), std::string::npos)
        << cli.stdoutText;
    const std::vector<std::string> methods = cli.log.methods();
    EXPECT_EQ(std::count(methods.begin(), methods.end(), "start"), 3);
}

// Failures before any cell end the command with their own status and one stderr line prefixed
// "kestrova-cli: ". Init refused gives 5 and a refused getBufferSize gives 6, the same codes
// ExitCodeOf gives InitRefused and ProbeRefused. No common rate and a missing loopback input both
// give 2.
TEST_F(MatrixTest, WhatStopsTheMatrixBeforeItsCells)
{
    struct Case {
        const char* what;
        std::function<void(DriverScript&)> script;
        std::vector<std::string> args;
        int status;
        std::string line;
    };
    const Case cases[] = {
        {"init refused", [](DriverScript& s) { s.init = 0; }, {}, 5,
         "Streamer: init refused: \"Init refused\""},
        {"no common rate", [](DriverScript& s) { s.acceptedRates = 0; }, {}, 2,
         "Streamer: the driver accepts none of the nine common rates: give some with --rates"},
        {"sizes refused", [](DriverScript& s) { s.bufferSize = ASE_NotPresent; }, {}, 6,
         "Streamer: getBufferSize refused: ASE_NotPresent (-1000)"},
        {"no such channel", [](DriverScript&) {}, {"--loopback", "0:5"}, 2,
         "Streamer: --loopback: input 5 does not exist: the driver has 2 inputs"},
    };
    for (const Case& c : cases) {
        // A fresh platform per case, so each case sees only its own driver.
        FakePlatform platform;
        DriverScript script = Streaming();
        c.script(script);
        AddDriver(platform, "s", "Streamer", script);
        std::vector<std::string> args = {"--quiet"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(run(platform, args), c.status) << c.what;
        EXPECT_EQ(platform.stderrText, "kestrova-cli: " + c.line + "\n") << c.what;
        EXPECT_EQ(platform.log.live, 0) << c.what;
    }
}

// Runs only when the build defines JSON_VALIDATOR. Each run's stdout goes to its own temp file,
// and the validator gets CLI_SCHEMA and every file in one call, which must exit 0. The second run
// asks for 96000, which the Streaming driver does not accept.
TEST_F(MatrixTest, TheDocumentsKeepTheSchema)
{
#ifndef JSON_VALIDATOR
    GTEST_SKIP() << "python3 with jsonschema not found";
#else
    DriverScript script = Streaming();
    script.loopBuffers = 1;
    AddDriver(cli, "s", "Streamer", script);
    std::string files;
    const std::vector<std::vector<std::string>> runs = {
        {"--rates", "48000", "--buffers", "2048", "--json", "--loopback", "0:0"},
        {"--rates", "48000,96000", "--buffers", "2048", "--json"},
    };
    for (size_t i = 0; i < runs.size(); ++i) {
        run(runs[i]);
        const std::string path = testing::TempDir() + "matrix-document-" + std::to_string(i) + ".json";
        std::ofstream(path) << cli.stdoutText;
        files += " " + path;
    }
    cli.stdoutText.clear();
    const std::string command = std::string(JSON_VALIDATOR) + " " + CLI_SCHEMA + files;
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
#endif
}

}  // namespace
