/*
 * Checks the text report that ShowReport builds from the global TheDevice, against expected files
 * and at fixed line positions, and checks the helpers BoolName, SampleTypeName and TruncatedRate
 * on their own. The fixture clears TheDevice before each test, so any field a test leaves alone is
 * zero. Report puts a stale line in the list before ShowReport runs, so the expected lines show
 * whether the report keeps or drops what the list already held.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

#include "devicecheck/DeviceInfo.h"
#include "devicecheck/Report.h"

namespace {

// A file that fails to open records a failure naming it and yields an empty list, so the
// comparison that follows fails too.
std::vector<std::string> ReadExpected(const std::string& file)
{
    std::ifstream in(std::string(EXPECTED_DIR) + "/" + file);
    EXPECT_TRUE(in) << file;
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Zero-fills the whole field, then copies the text without its terminator. The name ends in a NUL
// only while the text is shorter than N, and text of exactly N bytes fills the field with no NUL.
template <size_t N>
void SetName(char (&field)[N], const char* text)
{
    std::memset(field, 0, N);
    std::memcpy(field, text, std::strlen(text));
}

class ReportTest : public testing::Test {
protected:
    void SetUp() override { TheDevice = {}; }

    std::vector<std::string> Report()
    {
        TStringList lines;
        lines.Add("left over from before");
        ShowReport(lines);
        return lines.lines();
    }
};

TEST_F(ReportTest, TwoInputsTwoOutputs)
{
    DeviceInfo& d = TheDevice;
    SetName(d.driverInfo.name, "Scripted Driver");
    d.driverInfo.driverVersion = 7;
    d.inputChannels = d.outputChannels = 2;
    for (int i = 0; i < 2; ++i) {
        for (ASIOChannelInfo* c : {&d.inputInfo[i], &d.outputInfo[i]}) {
            const bool in = c == &d.inputInfo[i];
            c->channel = 99; // the report numbers blocks itself
            c->isActive = i == 0 ? 1 : 0;
            c->channelGroup = in ? 0 : 1;
            c->type = 18;
            SetName(c->name, ((in ? "In " : "Out ") + std::to_string(i + 1)).c_str());
        }
    }
    d.minSize = 64;
    d.maxSize = 2048;
    d.preferredSize = 256;
    d.granularity = -1;
    d.rateMask = 0x1ff;
    d.sampleRate = 48000.0;
    d.inputLatency = 300;
    d.outputLatency = 400;
    d.postOutput = true;
    SetName(d.driverInfo.errorMessage, "never shown");

    EXPECT_EQ(Report(), ReadExpected("two_in_two_out.txt"));
}

TEST_F(ReportTest, NoChannelBlocksAndOddValues)
{
    DeviceInfo& d = TheDevice;
    SetName(d.driverInfo.name, "Odd");
    d.driverInfo.driverVersion = -3;
    d.inputChannels = 0;
    d.outputChannels = -1;
    d.rateMask = 0xfffffe18; // only bits 0 to 8 count
    d.sampleRate = 44100.9;
    d.granularity = -2;
    d.inputLatency = -5;
    d.postOutput = false;

    EXPECT_EQ(Report(), ReadExpected("no_channels.txt"));
}

struct CountCase {
    int32_t inputs;
    int32_t outputs;
    size_t lines;
};

class ReportLengthTest : public ReportTest, public testing::WithParamInterface<CountCase> {};

TEST_P(ReportLengthTest, BlocksFollowTheCountsUpToThirtyTwo)
{
    TheDevice.inputChannels = GetParam().inputs;
    TheDevice.outputChannels = GetParam().outputs;
    const std::vector<std::string> lines = Report();
    ASSERT_EQ(lines.size(), GetParam().lines);
    EXPECT_FALSE(lines.back().empty());
    EXPECT_EQ(lines[5], "Input  = " + std::to_string(GetParam().inputs));
    EXPECT_EQ(lines[6], "Output = " + std::to_string(GetParam().outputs));
}

// A report has 32 fixed lines plus six per channel block, with at most 32 blocks per direction and
// none for a count below one. So {2, 2} gives 32 + 4 × 6 = 56, {INT32_MAX, 1} gives 32 + 33 × 6 =
// 230, and two INT32_MIN counts give 32.
INSTANTIATE_TEST_SUITE_P(Counts, ReportLengthTest,
                         testing::Values(CountCase{2, 2, 56}, CountCase{0, 0, 32},
                                         CountCase{-1, 3, 50}, CountCase{40, 0, 224},
                                         CountCase{33, 33, 416}, CountCase{INT32_MAX, 1, 230},
                                         CountCase{INT32_MIN, INT32_MIN, 32}));

TEST_F(ReportTest, FortyInputsShowTheCountButOnlyThirtyTwoBlocks)
{
    TheDevice.inputChannels = 40;
    const std::vector<std::string> lines = Report();
    EXPECT_EQ(lines[5], "Input  = 40");
    EXPECT_EQ(lines[8 + 31 * 6], "Input(31)");
    EXPECT_EQ(lines[8 + 32 * 6], "Frequencies");
}

TEST_F(ReportTest, NamesFillingTheirFieldShowAllThirtyTwoBytesAndNothingBeyond)
{
    // The device strings and the channel name fill their fields with no NUL, and the expected
    // lines hold exactly 32 characters, so each read must stop at the field's size.
    std::memset(TheDevice.driverInfo.name, 'N', 32);
    std::memset(TheDevice.driverInfo.errorMessage, 'E', 124);
    TheDevice.inputChannels = 1;
    std::memset(TheDevice.inputInfo[0].name, 'C', 32);
    TheDevice.inputInfo[0].type = 'X'; // the byte right after the name field
    const std::vector<std::string> lines = Report();
    EXPECT_EQ(lines[0], "Device Name = " + std::string(32, 'N'));
    EXPECT_EQ(lines[12], "Name = " + std::string(32, 'C'));
}

TEST_F(ReportTest, NameStopsAtTheFirstNul)
{
    // The copy puts a NUL in the middle, so the bytes after it sit in the field but must not be
    // shown.
    std::memcpy(TheDevice.driverInfo.name, "Front\0Back", 11);
    EXPECT_EQ(Report()[0], "Device Name = Front");
}

TEST(BoolNameTest, OnlyExactlyOneIsTrue)
{
    EXPECT_EQ(BoolName(1), "True");
    // Every value other than exactly 1, nonzero ones included, maps to False.
    for (ASIOBool value : {0, 2, -1, INT32_MIN, INT32_MAX})
        EXPECT_EQ(BoolName(value), "False") << value;
}

TEST(SampleTypeNameTest, KnownCodesAndEverythingElseUnknown)
{
    const std::map<int32_t, std::string> known = {
        {0, "Int16MSB"},    {1, "Int24MSB"},    {2, "Int32MSB"},    {3, "Float32MSB"},
        {4, "Float64MSB"},  {8, "Int32MSB16"},  {9, "Int32MSB18"},  {10, "Int32MSB20"},
        {11, "Int32MSB24"}, {16, "Int16LSB"},   {17, "Int24LSB"},   {18, "Int32LSB"},
        {19, "Float32LSB"}, {20, "Float64LSB"}, {24, "Int32LSB16"}, {25, "Int32LSB18"},
        {26, "Int32LSB20"}, {27, "Int32LSB24"},
    };
    // The sweep from -3 to 40 makes the gaps 5 to 7, 12 to 15 and 21 to 23, and every code from 28
    // up, read Unknown.
    for (int32_t code = -3; code <= 40; ++code) {
        const auto it = known.find(code);
        EXPECT_EQ(SampleTypeName(code), it == known.end() ? "Unknown" : it->second) << code;
    }
    EXPECT_EQ(SampleTypeName(INT32_MIN), "Unknown");
    EXPECT_EQ(SampleTypeName(INT32_MAX), "Unknown");
}

struct RateCase {
    double rate;
    const char* shown;
};

class TruncatedRateTest : public testing::TestWithParam<RateCase> {};

TEST_P(TruncatedRateTest, RendersWithoutInventingANumber)
{
    EXPECT_EQ(TruncatedRate(GetParam().rate), GetParam().shown);
    TheDevice = {};
    TheDevice.sampleRate = GetParam().rate;
    TStringList lines;
    ShowReport(lines);
    EXPECT_EQ(lines.Get(18), std::string("Currnet = ") + GetParam().shown);
}

// The whole part is kept toward zero, and a zero result has no minus sign (-0.5 and -0.0 give
// "0"). Values outside the 32-bit range keep all their digits, and NaN and the infinities print as
// nan, inf and -inf.
INSTANTIATE_TEST_SUITE_P(
    Rates, TruncatedRateTest,
    testing::Values(RateCase{44100.0, "44100"}, RateCase{44100.9, "44100"},
                    RateCase{-44100.9, "-44100"}, RateCase{-0.5, "0"}, RateCase{-0.0, "0"},
                    RateCase{2147483647.9, "2147483647"}, RateCase{-2147483648.9, "-2147483648"},
                    RateCase{2147483648.0, "2147483648"}, RateCase{-2147483649.5, "-2147483649"},
                    RateCase{1e12 + 0.5, "1000000000000"},
                    RateCase{std::numeric_limits<double>::quiet_NaN(), "nan"},
                    RateCase{std::numeric_limits<double>::infinity(), "inf"},
                    RateCase{-std::numeric_limits<double>::infinity(), "-inf"},
                    RateCase{std::numeric_limits<double>::denorm_min(), "0"}));

TEST(TruncatedRateTest, LargestDoubleShowsAllItsDigits)
{
    // The largest double, about 1.8 × 10^308, has 309 digits before the point, so the text is
    // written out in full rather than in exponent form.
    const std::string shown = TruncatedRate(std::numeric_limits<double>::max());
    EXPECT_EQ(shown.size(), 309u);
    EXPECT_EQ(shown.substr(0, 6), "179769");
}

} // namespace
