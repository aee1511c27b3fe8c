#include <gtest/gtest.h>

#include "cli/Arguments.h"

namespace {

struct ArgumentCase {
    const char* name;
    std::vector<std::string> args;
    bool valid;
    Command command = Command::Help;
    std::optional<std::string> driver = std::nullopt;
    bool json = false, inProcess = false, all = false, byName = false;
    double timeout = 20;
};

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
        ArgumentCase{"unknown_command", {"inspect"}, false},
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
        ArgumentCase{"negative_index_is_an_option", {"check", "-1"}, false}),
    [](const testing::TestParamInfo<ArgumentCase>& info) { return info.param.name; });

TEST(ArgumentsTest, ChildArgumentsParseBack)
{
    const ParsedArguments parsed = ParseArguments(ChildArguments(1234, Cycle::Check, 5));
    ASSERT_TRUE(parsed.options) << parsed.error;
    EXPECT_EQ(parsed.options->command, Command::Child);
    EXPECT_EQ(parsed.options->pipe, 1234u);
    EXPECT_EQ(parsed.options->cycle, Cycle::Check);
    EXPECT_EQ(parsed.options->index, 5);
    EXPECT_FALSE(ParseArguments({"--child", "1", "check"}).options);
    EXPECT_FALSE(ParseArguments({"--child", "1", "probe", "2"}).options);
}

} // namespace
