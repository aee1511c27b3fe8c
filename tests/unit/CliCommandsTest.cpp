// kestrova-cli's commands end to end, over the in-memory platform.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

#include "devicecheck/DeviceInfo.h"
#include "tests/unit/FakePlatform.h"

namespace {

using nlohmann::json;

// EXPECTED_DIR comes from the build. Binary mode keeps line endings byte for byte. A file that
// cannot be opened yields an empty string, so the comparison fails instead of throwing.
std::string ReadExpected(const std::string& name)
{
    std::ifstream file(std::string(EXPECTED_DIR) + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// rfind at position 0 is a prefix test, so any call whose name starts with method throws
// SimulatedCrash with the given ending.
DriverScript Crashing(const std::string& method, Ending ending)
{
    DriverScript script;
    script.onCall = [method, ending](const std::string& called) {
        if (called.rfind(method, 0) == 0)
            throw SimulatedCrash{ending};
    };
    return script;
}

// Refuses channel records without writing them.
DriverScript Silent()
{
    DriverScript script;
    script.writesChannelInfo = false;
    script.channelInfo = ASE_NotPresent;
    return script;
}

class CommandsTest : public testing::Test {
protected:
    void SetUp() override
    {
        // TheDevice is reset so no device state carries over from an earlier test. The drivers are
        // registered in this order, giving the indices 0 to 4 used throughout; "7" sits at index 4
        // so its name looks like another index.
        TheDevice = {};
        AddDriver(cli, "plain", "Plain", DriverScript{});
        DriverScript refusing;
        // A refused getBufferSize gives exit status 6 and the result probe-refused.
        refusing.bufferSize = ASE_HWMalfunction;
        AddDriver(cli, "refusing", "Refusing", refusing);
        AddDriver(cli, "crashing", "Crashing", Crashing("init", {Ending::Kind::Exception, 0xC0000005u, 0}));
        AddDriver(cli, "silent", "Silent", Silent());
        AddDriver(cli, "seven", "7", DriverScript{});
    }
    // Each command must leave asioDrivers null; this is checked after every test.
    void TearDown() override { EXPECT_EQ(asioDrivers, nullptr) << "list left installed"; }

    // stdout is cleared so only this run is parsed. The status is checked with EXPECT, so parsing
    // still happens on a mismatch, and json::parse throws if the output is not JSON.
    json Json(const std::vector<std::string>& args, int expectedStatus)
    {
        cli.stdoutText.clear();
        EXPECT_EQ(cli.run(args), expectedStatus);
        return json::parse(cli.stdoutText);
    }

    FakePlatform cli;
};

TEST_F(CommandsTest, ListShowsIndexAndNameAsTheWindowLists)
{
    EXPECT_EQ(cli.run({"list"}), 0);
    // Each line holds an index and a name separated by a tab, in registration order.
    EXPECT_EQ(cli.stdoutText, "0\tPlain\n1\tRefusing\n2\tCrashing\n3\tSilent\n4\t7\n");
    const json list = Json({"list", "--json"}, 0);
    EXPECT_EQ(list["schema"], 1);
    EXPECT_EQ(list["bitness"], 64);
    ASSERT_EQ(list["drivers"].size(), 5u);
    EXPECT_EQ(list["drivers"][1], (json{{"index", 1}, {"name", "Refusing"}, {"key", "refusing"},
                                       {"clsid", "{refusing}"}, {"server", "C:\\Drivers\\{refusing}.dll"}}));
}

TEST_F(CommandsTest, ASuccessfulCheckPrintsTheWindowsReport)
{
    EXPECT_EQ(cli.run({"check", "0"}), 0);
    EXPECT_EQ(cli.stderrText, "");
    // The scripted driver's report, as the report tests expect it.
    EXPECT_EQ(cli.stdoutText, ReadExpected("two_in_two_out.txt"));
    // By default a check runs each driver in a child process, counted in children.
    EXPECT_EQ(cli.children, 1) << "checked in a child of its own";
}

TEST_F(CommandsTest, EachFailureHasItsExitCodeAndOneLineOnStderr)
{
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string line;
    };
    // The statuses are 6 for a refusal, 7 for a crash and 3 for a driver that is not listed. In
    // each case stdout stays empty and stderr holds one line prefixed with the program name.
    const Case cases[] = {
        {{"check", "1"}, 6, "kestrova-cli: Refusing: getBufferSize refused: ASE_HWMalfunction (-999)\n"},
        {{"check", "Refusing", "--in-process"}, 6, "kestrova-cli: Refusing: getBufferSize refused: ASE_HWMalfunction (-999)\n"},
        {{"check", "2"}, 7, "kestrova-cli: Crashing: crashed in init: exception 0xC0000005 (access violation)\n"},
        {{"check", "9"}, 3, "kestrova-cli: no driver has index 9 (5 listed: 0 to 4)\n"},
        {{"check", "Nobody"}, 3, "kestrova-cli: no driver named \"Nobody\" is listed (kestrova-cli list shows the names)\n"},
        {{"check", "--name", "8"}, 3, "kestrova-cli: no driver named \"8\" is listed (kestrova-cli list shows the names)\n"},
    };
    for (const Case& c : cases) {
        cli.stdoutText.clear();
        cli.stderrText.clear();
        EXPECT_EQ(cli.run(c.args), c.status) << c.args[1];
        EXPECT_EQ(cli.stdoutText, "") << c.args[1];
        EXPECT_EQ(cli.stderrText, c.line);
    }
}

TEST_F(CommandsTest, ACrashInProcessIsReportedBeforeTheProcessEnds)
{
    EXPECT_EQ(cli.run({"check", "2", "--in-process"}), 7);
    EXPECT_EQ(cli.stderrText, "kestrova-cli: Crashing: crashed in init: exception 0xC0000005 (access violation)\n");
    // The in-process crash is still reported with status 7, and no child is started.
    EXPECT_EQ(cli.children, 0);
}

TEST_F(CommandsTest, AnIndexIsAnIndexUnlessNameSaysOtherwise)
{
    const json byIndex = Json({"check", "4", "--json"}, 0);
    EXPECT_EQ(byIndex["driver"]["name"], "7");
    const json byName = Json({"check", "--name", "7", "--json"}, 0);
    EXPECT_EQ(byName["driver"]["index"], 4);
    // Without --name, "7" is index 7, beyond the five listed, so the JSON has a null driver and
    // echoes the query.
    const json notTheSeventh = Json({"check", "7", "--json"}, 3);
    EXPECT_EQ(notTheSeventh["result"], "not-listed");
    EXPECT_EQ(notTheSeventh["driver"], nullptr);
    EXPECT_EQ(notTheSeventh["query"], "7");
}

TEST(FreshRecordTest, EveryReportStartsFromAFreshRecord)
{
    // Silent leaves its channel records alone: after Plain in one process the
    // window would show Plain's records; a check never does.
    FakePlatform cli;
    AddDriver(cli, "plain", "Plain", DriverScript{});
    AddDriver(cli, "silent", "Silent", Silent());
    // Each mode is run once: "--in-process" keeps every driver in this process, and repeating
    // "--json" runs each driver in its own child.
    for (const char* mode : {"--in-process", "--json"}) {
        cli.stdoutText.clear();
        EXPECT_EQ(cli.run({"check", "--all", "--json", mode}), 0);
        const json all = json::parse(cli.stdoutText);
        const json& silent = all["results"][1];
        ASSERT_EQ(silent["result"], "ok") << mode;
        const std::vector<std::string> report = silent["report"];
        EXPECT_EQ(report[8], "Input(0)");
        EXPECT_EQ(report[9], "Active = False");
        EXPECT_EQ(report[10], "Group = 0");
        EXPECT_EQ(report[11], "Type = Int16MSB");
        EXPECT_EQ(report[12], "Name = ");
    }
}

TEST_F(CommandsTest, TheSweepGoesOnPastACrashAndSumsUp)
{
    // Status 1 means some driver failed, yet all five drivers still got a child, including those
    // after the crash.
    EXPECT_EQ(cli.run({"check", "--all"}), 1);
    EXPECT_EQ(cli.children, 5);
    const std::string& out = cli.stdoutText;
    EXPECT_NE(out.find("== 0: Plain ==\nDevice Name = Scripted Driver\n"), std::string::npos);
    EXPECT_NE(out.find("== 2: Crashing ==\n(crashed: crashed in init: exception 0xC0000005 (access violation))\n"),
              std::string::npos);
    const size_t summary = out.find("Summary: 5 of 5 drivers checked, 3 ok, 2 failed\n");
    ASSERT_NE(summary, std::string::npos);
    EXPECT_EQ(out.substr(summary),
              "Summary: 5 of 5 drivers checked, 3 ok, 2 failed\n"
              "index name      result         reason\n"
              "0     Plain     ok\n"
              "1     Refusing  probe-refused  getBufferSize refused: ASE_HWMalfunction (-999)\n"
              "2     Crashing  crashed        crashed in init: exception 0xC0000005 (access violation)\n"
              "3     Silent    ok\n"
              "4     7         ok\n");
}

TEST_F(CommandsTest, AnInProcessSweepThatCrashesEndsWithWhatItHas)
{
    const json all = Json({"check", "--all", "--json", "--in-process"}, 1);
    EXPECT_EQ(all["listed"], 5);
    // In process, the crash at index 2 ends the sweep, so results hold three entries while listed
    // still reports 5; isolated false marks a crash outside any child.
    ASSERT_EQ(all["results"].size(), 3u);
    EXPECT_EQ(all["results"][2]["result"], "crashed");
    EXPECT_EQ(all["results"][2]["isolated"], false);
}

TEST_F(CommandsTest, TheJsonCarriesEveryCallAndEveryAnswer)
{
    const json check = Json({"check", "0", "--json"}, 0);
    EXPECT_EQ(check["result"], "ok");
    EXPECT_EQ(check["reason"], "");
    EXPECT_EQ(check["exitCode"], 0);
    // The scripted driver yields 56 report lines, nine probed rates starting at 11025, and four
    // channel records.
    EXPECT_EQ(check["report"].size(), 56u);
    EXPECT_EQ(check["calls"].front()["call"], "create");
    EXPECT_EQ(check["calls"].back()["call"], "Release");
    ASSERT_EQ(check["answers"]["rates"].size(), 9u);
    EXPECT_EQ(check["answers"]["rates"][0], (json{{"rate", 11025.0}, {"result", 0}, {"resultName", "ASE_OK"}, {"accepted", true}}));
    EXPECT_EQ(check["answers"]["sampleRate"]["left"]["rate"], 48000.0);
    EXPECT_EQ(check["answers"]["channelInfo"].size(), 4u);
    EXPECT_EQ(check["ending"]["kind"], "returned");

    const json crashed = Json({"check", "2", "--json"}, 7);
    EXPECT_EQ(crashed["result"], "crashed");
    EXPECT_EQ(crashed["reason"], "Crashing: crashed in init: exception 0xC0000005 (access violation)");
    // The last recorded call is the one that crashed, init, unanswered and timed at 0 µs, and the
    // report is empty.
    EXPECT_EQ(crashed["calls"].back(), (json{{"call", "init"}, {"answered", false}, {"us", 0}}));
    EXPECT_EQ(crashed["ending"], (json{{"kind", "exception"}, {"code", 0xC0000005u}}));
    EXPECT_EQ(crashed["report"], json::array());
}

TEST_F(CommandsTest, AChildThatCannotStartIsTriedAgain)
{
    // Only the first start fails, so one pause, StartPauses[0], is taken and the output matches a
    // normal check.
    cli.failedStarts = 1;
    EXPECT_EQ(cli.run({"check", "0"}), 0);
    EXPECT_EQ(cli.stdoutText, ReadExpected("two_in_two_out.txt"));
    EXPECT_EQ(cli.pauses, std::vector<double>{StartPauses[0]});
}

TEST_F(CommandsTest, ADriverThatNeverRanIsNotCheckedNeverCrashed)
{
    cli.failedStarts = StartAttempts;
    EXPECT_EQ(cli.run({"check", "0"}), 10);
    EXPECT_EQ(cli.stderrText, "kestrova-cli: Plain: not checked: no child process could be started: "
                              "System text of 0000054F. (system error 1359)\n");
    // Every start fails, with a pause between attempts but none after the last, so StartAttempts −
    // 1 pauses are taken. Error 1359 appears both as 0000054F and in decimal.
    EXPECT_EQ(cli.pauses.size(), static_cast<size_t>(StartAttempts - 1));
    EXPECT_EQ(cli.children, 0);

    // In a sweep the next driver gets its turn, and the summary says why.
    cli.failedStarts = StartAttempts;
    const json all = Json({"check", "--all", "--json"}, 1);
    EXPECT_EQ(all["results"][0]["result"], "not-checked");
    EXPECT_EQ(all["results"][0]["exitCode"], 10);
    EXPECT_EQ(all["results"][0]["ending"], (json{{"kind", "not-started"}, {"code", 1359}}));
    // The failed starts are spent on driver 0, so driver 1 still gets checked and is refused as
    // usual.
    EXPECT_EQ(all["results"][1]["result"], "probe-refused");
    cli.failedStarts = StartAttempts;
    cli.stdoutText.clear();
    EXPECT_EQ(cli.run({"check", "--all"}), 1);
    EXPECT_NE(cli.stdoutText.find("0     Plain     not-checked    not checked: no child process could be started"),
              std::string::npos);
}

TEST_F(CommandsTest, PanelRunsTheWindowsPanelCycle)
{
    EXPECT_EQ(cli.run({"panel", "0"}), 0);
    // A successful panel prints nothing; the log shows that controlPanel was called.
    EXPECT_EQ(cli.stdoutText, "");
    EXPECT_TRUE(cli.log.contains("controlPanel"));
    DriverScript refusing;
    refusing.controlPanel = ASE_NotPresent;
    // A sixth driver whose controlPanel refuses, added for this test only, gives status 6.
    AddDriver(cli, "nopanel", "No Panel", refusing);
    EXPECT_EQ(cli.run({"panel", "No Panel"}), 6);
    EXPECT_EQ(cli.stderrText, "kestrova-cli: No Panel: controlPanel refused: ASE_NotPresent (-1000)\n");
}

TEST_F(CommandsTest, HelpAndVersion)
{
    EXPECT_EQ(cli.run({"--version"}), 0);
    EXPECT_EQ(cli.stdoutText, "Kestrova 1.00 (kestrova-cli, 64-bit)\n");
    cli.stdoutText.clear();
    EXPECT_EQ(cli.run({"--help"}), 0);
    EXPECT_NE(cli.stdoutText.find("usage: kestrova-cli list [--json]"), std::string::npos);
    // An unknown command gives status 2.
    EXPECT_EQ(cli.run({"frobnicate"}), 2);
}

} // namespace
