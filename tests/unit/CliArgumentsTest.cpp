/*
 * Tests ParseArguments against a table of command lines. Each entry says whether the line must be
 * accepted and, if so, which command, driver, flags and timeout it must yield. A refused line must
 * come with a non-empty error. Three further tests check richer results: a stream request's fields
 * and its round trip through RequestWords and RequestFromWords, a matrix request's sorted rate and
 * buffer choices and its default seconds, and ChildArguments output parsing back into a Child
 * command with its pipe and job.
 */
#include <gtest/gtest.h>

#include "cli/Arguments.h"

namespace {

// Aggregate initialisation fills the fields in declaration order. For example,
// options_after_driver's {…, "0", true, true, false, false, 2.5} sets driver "0", json and
// inProcess true, all and byName false, and timeout 2.5. The defaults let refused cases stop after
// valid.
struct ArgumentCase {
    const char* name;
    std::vector<std::string> args;
    bool valid;
    Command command = Command::Help;
    std::optional<std::string> driver = std::nullopt;
    bool json = false, inProcess = false, all = false, byName = false;
    // Every accepted case that gives no --timeout therefore asserts that the parsed timeout is 20
    // seconds.
    double timeout = 20;
};

// gtest prints a failing parameter through this, so the case's name is shown instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const ArgumentCase& c)
{
    return out << c.name;
}

class ArgumentsTest : public testing::TestWithParam<ArgumentCase> {};

TEST_P(ArgumentsTest, ParsesOrRefuses)
{
    const ArgumentCase& c = GetParam();
    const ParsedArguments parsed = ParseArguments(c.args);
    ASSERT_EQ(parsed.options.has_value(), c.valid) << parsed.error;
    // For refused lines only the presence of an error is checked; the option fields are not
    // compared.
    if (!c.valid) {
        EXPECT_FALSE(parsed.error.empty());
        return;
    }
    const Options& o = *parsed.options;
    EXPECT_EQ(o.command, c.command);
    EXPECT_EQ(o.driver, c.driver);
    EXPECT_EQ(o.json, c.json);
    EXPECT_EQ(o.inProcess, c.inProcess);
    EXPECT_EQ(o.all, c.all);
    EXPECT_EQ(o.byName, c.byName);
    EXPECT_DOUBLE_EQ(o.timeoutSeconds, c.timeout);
}

// The last argument names each instance after its name field, so every name must be unique and use
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, ArgumentsTest,
    testing::Values(
        ArgumentCase{"list", {"list"}, true, Command::List},
        ArgumentCase{"list_json", {"list", "--json"}, true, Command::List, {}, true},
        ArgumentCase{"check_index", {"check", "3"}, true, Command::Check, "3"},
        ArgumentCase{"check_name_with_spaces", {"check", "Kestrova Plain"}, true, Command::Check, "Kestrova Plain"},
        ArgumentCase{"options_after_driver", {"check", "0", "--json", "--in-process", "--timeout", "2.5"},
                     true, Command::Check, "0", true, true, false, false, 2.5},
        ArgumentCase{"options_before_driver", {"check", "--timeout=7", "0"}, true, Command::Check, "0",
                     false, false, false, false, 7},
        ArgumentCase{"name_forces_a_name", {"check", "--name", "7"}, true, Command::Check, "7", false, false,
                     false, true},
        ArgumentCase{"all", {"check", "--all", "--json"}, true, Command::Check, {}, true, false, true},
        ArgumentCase{"panel", {"panel", "2"}, true, Command::Panel, "2"},
        ArgumentCase{"doctor", {"doctor", "--json", "--timeout", "5"}, true, Command::Doctor, {}, true, false,
                     false, false, 5},
        ArgumentCase{"help", {"--help"}, true, Command::Help},
        ArgumentCase{"help_of_a_command", {"check", "--help"}, true, Command::Help},
        ArgumentCase{"version", {"--version"}, true, Command::Version},
        ArgumentCase{"nothing", {}, false},
        ArgumentCase{"unknown_command", {"examine"}, false},
        ArgumentCase{"check_without_driver", {"check"}, false},
        ArgumentCase{"two_drivers", {"check", "1", "2"}, false},
        ArgumentCase{"name_and_driver", {"check", "1", "--name", "x"}, false},
        ArgumentCase{"all_with_driver", {"check", "--all", "1"}, false},
        ArgumentCase{"timeout_not_a_number", {"check", "0", "--timeout", "soon"}, false},
        ArgumentCase{"timeout_zero", {"check", "0", "--timeout", "0"}, false},
        ArgumentCase{"timeout_of_a_day", {"check", "0", "--timeout", "86400"}, true, Command::Check, "0",
                     false, false, false, false, 86400},
        ArgumentCase{"timeout_over_a_day", {"check", "0", "--timeout", "86400.5"}, false},
        ArgumentCase{"timeout_without_value", {"check", "0", "--timeout"}, false},
        ArgumentCase{"json_for_panel", {"panel", "0", "--json"}, false},
        ArgumentCase{"in_process_for_list", {"list", "--in-process"}, false},
        ArgumentCase{"driver_for_list", {"list", "0"}, false},
        ArgumentCase{"unknown_option", {"check", "0", "--fast"}, false},
        ArgumentCase{"negative_index_is_an_option", {"check", "-1"}, false},
        ArgumentCase{"stream", {"stream", "0", "--seconds", "2", "--json"}, true, Command::Stream, "0", true},
        ArgumentCase{"stream_without_driver", {"stream", "--seconds", "2"}, false},
        ArgumentCase{"stream_seconds_too_short", {"stream", "0", "--seconds", "0.4"}, false},
        ArgumentCase{"stream_seconds_too_long", {"stream", "0", "--seconds", "600.5"}, false},
        ArgumentCase{"stream_buffer_zero", {"stream", "0", "--buffer", "0"}, false},
        ArgumentCase{"stream_bad_channels", {"stream", "0", "--inputs", "3-1"}, false},
        ArgumentCase{"stream_loopback_without_input", {"stream", "0", "--loopback", "0"}, false},
        ArgumentCase{"stream_level_above_minus_6", {"stream", "0", "--loopback", "0:0", "--level", "-5"}, false},
        ArgumentCase{"stream_level_without_loopback", {"stream", "0", "--level", "-30"}, false},
        ArgumentCase{"seconds_for_check", {"check", "0", "--seconds", "2"}, false},
        ArgumentCase{"doctor_seconds_without_stream", {"doctor", "--seconds", "2"}, false},
        ArgumentCase{"doctor_stream", {"doctor", "--stream", "--seconds", "1"}, true, Command::Doctor},
        ArgumentCase{"matrix", {"stream", "0", "--matrix", "--rates", "48000,44100", "--buffers", "all", "--json"},
                     true, Command::Stream, "0", true},
        ArgumentCase{"matrix_rates_without_matrix", {"stream", "0", "--rates", "48000"}, false},
        ArgumentCase{"matrix_quiet_without_matrix", {"stream", "0", "--quiet"}, false},
        ArgumentCase{"matrix_corrections_without_matrix", {"stream", "0", "--corrections", "c.csv"}, false},
        ArgumentCase{"matrix_with_buffer", {"stream", "0", "--matrix", "--buffer", "64"}, false},
        ArgumentCase{"matrix_with_rate", {"stream", "0", "--matrix", "--rate", "48000"}, false},
        ArgumentCase{"matrix_in_process", {"stream", "0", "--matrix", "--in-process"}, false},
        ArgumentCase{"matrix_rates_trailing_comma", {"stream", "0", "--matrix", "--rates", "48000,"}, false},
        ArgumentCase{"matrix_rates_zero", {"stream", "0", "--matrix", "--rates", "0"}, false},
        ArgumentCase{"matrix_rates_hex", {"stream", "0", "--matrix", "--rates", "0x100"}, false},
        ArgumentCase{"matrix_buffers_fraction", {"stream", "0", "--matrix", "--buffers", "64.5"}, false},
        ArgumentCase{"matrix_buffers_word", {"stream", "0", "--matrix", "--buffers", "some"}, false},
        ArgumentCase{"matrix_for_check", {"check", "0", "--matrix"}, false},
        ArgumentCase{"matrix_corrections_without_loop", {"stream", "0", "--matrix", "--corrections", "c.csv"}, false}),
    [](const testing::TestParamInfo<ArgumentCase>& info) { return info.param.name; });

TEST(ArgumentsTest, AStreamRequestAsTheUserGaveIt)
{
    const ParsedArguments parsed =
        ParseArguments({"stream", "--name", "7", "--seconds", "0.5", "--buffer", "64", "--rate", "44100",
                        "--inputs", "none", "--outputs", "4-7,0,1,5", "--no-output-ready", "--loopback", "2:3",
                        "--level", "-6"});
    ASSERT_TRUE(parsed.options) << parsed.error;
    const StreamRequest& s = parsed.options->stream;
    EXPECT_EQ(s.seconds, 0.5);
    EXPECT_EQ(s.bufferSize, 64);
    EXPECT_EQ(s.sampleRate, 44100.0);
    EXPECT_EQ(s.inputs.kind, ChannelChoice::Kind::None);
    // "4-7,0,1,5" expands to 4,5,6,7,0,1,5 and comes back sorted with the duplicate 5 dropped.
    // ChannelsText then folds the runs back into "0-1,4-7".
    EXPECT_EQ(s.outputs.channels, (std::vector<int32_t>{0, 1, 4, 5, 6, 7}));
    EXPECT_EQ(ChannelsText(s.outputs), "0-1,4-7");
    EXPECT_FALSE(s.outputReady);
    EXPECT_EQ(s.loopback, (LoopbackPair{2, 3}));
    EXPECT_EQ(s.levelDbfs, -6.0);
    // The child is asked exactly that.
    EXPECT_EQ(RequestFromWords(RequestWords(s)), s);
    // One unknown word refuses the whole request, even though "seconds=1" is valid.
    EXPECT_EQ(RequestFromWords({"seconds=1", "colour=blue"}), std::nullopt);
}

TEST(ArgumentsTest, AMatrixRequestAsTheUserGaveIt)
{
    const ParsedArguments parsed = ParseArguments({"stream", "3", "--matrix", "--rates", "96000,44100,96000",
                                                   "--buffers", "256,64", "--corrections", "out.csv", "--quiet",
                                                   "--loopback", "0:1"});
    ASSERT_TRUE(parsed.options) << parsed.error;
    const MatrixRequest& matrix = parsed.options->matrix;
    EXPECT_TRUE(matrix.enabled);
    // The list 96000,44100,96000 comes back sorted with the duplicate dropped, and all is false
    // because the user gave a list.
    EXPECT_EQ(matrix.rates, (MatrixChoice{false, {44100, 96000}}));
    EXPECT_EQ(matrix.buffers, (MatrixChoice{false, {64, 256}}));
    EXPECT_EQ(matrix.corrections, "out.csv");
    EXPECT_TRUE(matrix.quiet);
    // With --matrix and no --seconds, the length is DefaultMatrixSeconds; in the second parse an
    // explicit --seconds 1 takes precedence.
    EXPECT_DOUBLE_EQ(parsed.options->stream.seconds, DefaultMatrixSeconds);
    EXPECT_EQ(parsed.options->stream.loopback, (LoopbackPair{0, 1}));

    const ParsedArguments defaults = ParseArguments({"stream", "3", "--matrix", "--seconds", "1"});
    ASSERT_TRUE(defaults.options) << defaults.error;
    // When neither --rates nor --buffers is given, both choices mean all.
    EXPECT_TRUE(defaults.options->matrix.rates.all);
    EXPECT_TRUE(defaults.options->matrix.buffers.all);
    EXPECT_DOUBLE_EQ(defaults.options->stream.seconds, 1);
    // Without --matrix the stream's own default stands.
    EXPECT_DOUBLE_EQ(ParseArguments({"stream", "3"}).options->stream.seconds, 5);
}

TEST(ArgumentsTest, ChildArgumentsParseBack)
{
    // The words ChildArguments builds must parse as a Child command carrying the same pipe, cycle
    // and index.
    const ParsedArguments parsed = ParseArguments(ChildArguments(1234, CycleJob(Cycle::Check, 5)));
    ASSERT_TRUE(parsed.options) << parsed.error;
    EXPECT_EQ(parsed.options->command, Command::Child);
    EXPECT_EQ(parsed.options->child.pipe, 1234u);
    EXPECT_EQ(CycleOf(parsed.options->child.job), Cycle::Check);
    EXPECT_EQ(parsed.options->child.job.index, 5);
    // A check job without its index is refused.
    EXPECT_FALSE(ParseArguments({"--child", "1", "check"}).options);
    // An unknown job name such as "probe" still parses, but CycleOf finds no cycle for it.
    EXPECT_FALSE(CycleOf(ParseArguments({"--child", "1", "probe", "2"}).options->child.job));
    // Another job's words come through as they were.
    const ChildJob stream{"stream", 3, {"seconds=2", "inputs=0,1"}};
    const ParsedArguments words = ParseArguments(ChildArguments(7, stream));
    ASSERT_TRUE(words.options);
    EXPECT_EQ(words.options->child.job.words, stream.words);
}

} // namespace
