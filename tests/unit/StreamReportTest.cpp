// The stream run's report: the text a user reads and the JSON sections
// scripts read, with their fixed names, nulls for what was not measured, and
// valid against docs/kestrova-cli.schema.json.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "stream/StreamReport.h"
#include "stream/StreamResult.h"
#include "stream/Summariser.h"
#include "tests/unit/StreamSequence.h"

namespace {

using nlohmann::json;

// Bundles a finished summary with the findings drawn from it, the pair that StreamText and
// StreamSections both take.
struct Report {
    StreamSummary summary;
    std::vector<Finding> findings;
};

// Plays the profile into a Summariser that receives each event and poll as it is played. `change`
// may then edit the run facts before finish, so a test can set facts the player never produces,
// such as refused calls or a missing latency, without a new profile. The findings are computed
// from the finished summary.
Report ReportOf(const StreamProfile& profile, void (*change)(RunFacts&) = nullptr)
{
    Summariser summariser(SettingsOf(profile));
    StreamPlay play;
    play.event = [&](const StreamEvent& event) { summariser.add(event); };
    play.poll = [&](const PositionPoll& poll) { summariser.add(poll); };
    // PlayRun feeds the summariser through the play callbacks while it runs, so every event is in
    // before finish is called.
    RunFacts facts = PlayRun(profile, play);
    if (change)
        change(facts);
    Report report;
    report.summary = summariser.finish(facts);
    report.findings = StreamFindings(report.summary);
    return report;
}

// Reads a golden file from EXPECTED_DIR in full, for an exact comparison with the generated text.
std::string Expected(const char* name)
{
    std::ifstream file(std::string(EXPECTED_DIR) + "/" + name);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Zero noise and a fixed poll gap keep the text reproducible. The other settings skip every 25th
// buffer (n = 24, 49, …), add one callback after stop and a reset request 1 s after start
// returned, swap the position halves and set the after-buffers latencies to 128/512.
Report Faulty()
{
    StreamProfile profile;
    profile.noiseMicros = 0;
    profile.pollEvery = 0.05;  // the polls the golden text was taken with
    profile.skipEvery = 25;
    profile.afterStop = 1;
    profile.resetAt = 1;
    profile.position = StreamProfile::Position::HalvesSwapped;
    profile.afterBuffers = Latencies{128, 512};
    // The capture-less lambda converts to ReportOf's function pointer. It records one call refused
    // while running and clears afterOutputReady, so that latency reads as not measured.
    return ReportOf(profile, [](RunFacts& facts) {
        facts.refusedWhileRunning = {{"canSampleRate(48000)", -1000}};
        facts.afterOutputReady.reset();
    });
}

TEST(StreamReportTest, TextOfACleanRun)
{
    StreamProfile profile;
    profile.noiseMicros = 0;
    profile.pollEvery = 0.05;  // the polls the golden text was taken with
    const Report report = ReportOf(profile);
    EXPECT_EQ(StreamText(report.summary, report.findings), Expected("stream_clean.txt"));
}

TEST(StreamReportTest, TextOfAFaultyRunEndsInItsFindings)
{
    const Report report = Faulty();
    EXPECT_EQ(StreamText(report.summary, report.findings), Expected("stream_faulty.txt"));
}

TEST(StreamReportTest, SectionsHaveTheirFixedNames)
{
    // Faulty uses a fixed seed and no noise, so both calls play the same run.
    const json sections = StreamSections(Faulty().summary, Faulty().findings);
    const std::map<std::string, std::vector<std::string>> names = {
        {"settings", {"bufferSize", "sampleRate", "seconds", "inputs", "outputs", "outputReady"}},
        {"callbacks", {"count", "expected", "variant", "beforeStart", "afterStop", "indexErrors", "threads", "dropped",
                       "firstAfterMs"}},
        {"period", {"nominalUs", "medianUs", "p99Us", "maxUs", "late", "lateCount", "hostLateShare", "latePeriods", "burstSize",
                    "burstIntervalUs"}},
        {"clock", {"measuredRate", "ppm", "ppmUncertainty", "driverRate", "driverPpm"}},
        {"position", {"advancing", "stuck", "jumps", "backwards", "halvesSwapped", "skippedBuffers", "skips"}},
        {"latencies", {"beforeBuffers", "afterBuffers", "afterOutputReady", "changes"}},
    };
    // The one section beyond those listed is the findings array, which is checked separately
    // below.
    ASSERT_EQ(sections.size(), names.size() + 1);
    for (const auto& [section, members] : names) {
        ASSERT_TRUE(sections.contains(section)) << section;
        std::vector<std::string> present;
        for (const auto& item : sections[section].items())
            present.push_back(item.key());
        std::vector<std::string> wanted = members;
        // Sorting both lists means only the set of member names is checked, not their order.
        std::sort(wanted.begin(), wanted.end());
        std::sort(present.begin(), present.end());
        EXPECT_EQ(present, wanted) << section;
    }
    ASSERT_TRUE(sections["findings"].is_array());
    // Each finding object carries four members.
    EXPECT_EQ(sections["findings"][0].size(), 4u);
    EXPECT_EQ(sections["callbacks"]["variant"], "time-info");
    // Comes from the profile's afterStop = 1.
    EXPECT_EQ(sections["callbacks"]["afterStop"], 1);
    // Null because Faulty cleared afterOutputReady in the facts.
    EXPECT_TRUE(sections["latencies"]["afterOutputReady"].is_null());
    // The profile's afterBuffers {128, 512}, written as input/output.
    EXPECT_EQ(sections["latencies"]["afterBuffers"], (json{{"input", 128}, {"output", 512}}));
}

// Without callbacks nothing about them was measured: null, never 0.
TEST(StreamReportTest, WhatWasNotMeasuredIsNull)
{
    StreamProfile profile;
    profile.callbacks = false;
    const Report report = ReportOf(profile);
    const json sections = StreamSections(report.summary, report.findings);
    // The count is a real 0, and expected stays a number. The measured figures below are null
    // instead.
    EXPECT_EQ(sections["callbacks"]["count"], 0);
    EXPECT_EQ(sections["callbacks"]["variant"], "none");
    EXPECT_TRUE(sections["callbacks"]["expected"].is_number());
    EXPECT_TRUE(sections["callbacks"]["indexErrors"].is_null());
    for (const char* figure : {"medianUs", "p99Us", "maxUs", "late", "lateCount"})
        EXPECT_TRUE(sections["period"][figure].is_null()) << figure;
    for (const auto& item : sections["clock"].items())
        EXPECT_TRUE(item.value().is_null()) << item.key();
    for (const auto& item : sections["position"].items())
        EXPECT_TRUE(item.value().is_null()) << item.key();
    // The missing callbacks are the only finding.
    ASSERT_EQ(sections["findings"].size(), 1u);
    EXPECT_EQ(sections["findings"][0]["code"], "no-callbacks");
}

TEST(StreamReportTest, DocumentsAreValidAgainstTheSchema)
{
#ifndef JSON_VALIDATOR
    // The build defines JSON_VALIDATOR only when it has one.
    GTEST_SKIP() << "python3 with jsonschema not found";
#else
    StreamProfile clean;
    StreamProfile none;
    none.callbacks = false;
    StreamProfile plain;
    plain.timeInfo = false;
    plain.jitterPeriods = 0.9;
    // Four documents: a clean run, one with no callbacks, one without time info and with
    // 0.9-period jitter, and the faulty run.
    const std::vector<Report> reports = {ReportOf(clean), ReportOf(none), ReportOf(plain), Faulty()};
    std::string files;
    for (size_t i = 0; i < reports.size(); ++i) {
        const std::string path = testing::TempDir() + "stream-document-" + std::to_string(i) + ".json";
        StreamResult result;
        // One fixed driver identity serves all four documents; only the stream parts differ.
        result.driver = DriverIdentity{0, "D", "k", "{A}", "C:\\d.dll"};
        result.summary = reports[i].summary;
        result.findings = reports[i].findings;
        std::ofstream(path) << StreamDocument(result, 64, Latin1ToUtf8).dump(2);
        files += " " + path;
    }
    // All files are validated in one call, so an exit status of 0 means every document passed.
    const std::string command = std::string(JSON_VALIDATOR) + " " + CLI_SCHEMA + files;
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
#endif
}

}  // namespace
