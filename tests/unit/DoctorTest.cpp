// The doctor's findings: the PE header reader, where a registered DLL is
// looked for, what is wrong with registrations and with a driver's answers.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "doctor/AnswerFindings.h"
#include "doctor/PeHeader.h"
#include "doctor/RegistrationFindings.h"
#include "doctor/ServerPath.h"
#include "devicecheck/DeviceInfo.h"
#include "tests/unit/FakePlatform.h"

namespace {

// The smallest shape of a PE file: DOS header, PE signature at `at`, file
// header with `machine`, an optional header's magic.
std::vector<uint8_t> PeImage(uint16_t machine, uint32_t at = 0x80, uint16_t magic = 0x10B, bool dll = true)
{
    // Sized to end at the two magic bytes at at+24. Every other byte is zero, which also completes
    // the four-byte "PE\0\0" signature.
    std::vector<uint8_t> bytes(at + 24 + 2, 0);
    bytes[0] = 'M';
    bytes[1] = 'Z';
    // e_lfanew at 0x3C is written little-endian, lowest byte first: for 0x80 that is 80 00 00 00.
    for (int i = 0; i < 4; ++i)
        bytes[0x3C + i] = static_cast<uint8_t>(at >> (8 * i));
    bytes[at] = 'P';
    bytes[at + 1] = 'E';
    // The machine field opens the file header, four bytes after the signature, and is stored
    // little-endian.
    bytes[at + 4] = static_cast<uint8_t>(machine);
    bytes[at + 5] = static_cast<uint8_t>(machine >> 8);
    bytes[at + 20] = 0xE0;  // size of the optional header
    // Bytes at+22 and at+23 form the characteristics word. Its high byte 0x20 is the DLL flag, and
    // ReadPeHeader reports dll true only when it is set.
    bytes[at + 22] = 0x02;
    bytes[at + 23] = dll ? 0x20 : 0x00;
    // The optional header's magic follows the 20-byte file header, at at+24.
    bytes[at + 24] = static_cast<uint8_t>(magic);
    bytes[at + 25] = static_cast<uint8_t>(magic >> 8);
    return bytes;
}

// The x86 image, with its signature at 0x80 and magic 0x10B, reads as a 32-bit DLL. The x64 one,
// at 0x40 with 0x20B and no DLL flag, reads as 64-bit and not a DLL. An unknown machine is named
// in hex and has bitness 0.
TEST(PeHeaderTest, ReadsMachineAndKind)
{
    const PeHeader x86 = ReadPeHeader(PeImage(0x014C));
    EXPECT_TRUE(x86.valid);
    EXPECT_EQ(MachineBitness(x86.machine), 32);
    EXPECT_TRUE(x86.dll);
    EXPECT_EQ(x86.magic, 0x10B);
    const PeHeader x64 = ReadPeHeader(PeImage(0x8664, 0x40, 0x20B, false));
    EXPECT_TRUE(x64.valid);
    EXPECT_EQ(MachineBitness(x64.machine), 64);
    EXPECT_FALSE(x64.dll);
    EXPECT_EQ(MachineName(0xAA64), "ARM64");
    EXPECT_EQ(MachineName(0x1234), "0x1234");
    EXPECT_EQ(MachineBitness(0x1234), 0);
}

// Each malformed input must come back with valid false and a non-empty problem text.
TEST(PeHeaderTest, BrokenFilesAreAnswersNotCrashes)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> badSignature = PeImage(0x014C);
    badSignature[0x81] = 'X';
    std::vector<uint8_t> pointsPastEnd = PeImage(0x014C);
    // Setting the top byte of e_lfanew to 0x7F makes it 0x7F000080, far past the 154-byte image.
    pointsPastEnd[0x3F] = 0x7F;  // e_lfanew near 2 GiB
    std::vector<uint8_t> truncated = PeImage(0x014C);
    // Keeps only 10 bytes from the signature on, so the 20-byte file header is cut short.
    truncated.resize(0x80 + 10);
    std::vector<uint8_t> intoDosHeader = PeImage(0x014C);
    // An e_lfanew of 2 would put the signature at offset 2, inside the DOS header.
    intoDosHeader[0x3C] = 2;  // the signature would overlap "MZ"
    const Case cases[] = {
        {"empty", {}},
        {"short", {'M', 'Z', 0}},
        {"text", std::vector<uint8_t>(100, 'a')},
        {"bad signature", badSignature},
        {"pointer past the end", pointsPastEnd},
        {"truncated header", truncated},
        {"pointer into the DOS header", intoDosHeader},
    };
    for (const Case& c : cases) {
        const PeHeader header = ReadPeHeader(c.bytes);
        EXPECT_FALSE(header.valid) << c.what;
        EXPECT_FALSE(header.problem.empty()) << c.what;
    }
}

// The three folder sets differ only in the flag and the number. The cases below show Win64From32
// reaching a 64-bit view's System32 file through Sysnative, and Win32 mapping both views to
// System32.
const WindowsFolders Win64{"C:\\Windows", true, 64};
const WindowsFolders Win64From32{"C:\\Windows", true, 32};
const WindowsFolders Win32{"C:\\Windows", false, 32};

// Only these two variables are set. Every other name is unset, which is how the expansion tests
// see unknown variables left alone.
std::optional<std::string> TestEnvironment(std::string_view name)
{
    if (name == "SystemRoot")
        return std::string("C:\\Windows");
    if (name == "ProgramFiles")
        return std::string("C:\\Program Files");
    return std::nullopt;
}

// `loaded` is the file the loader of the given view would open, and `named` is the path this
// program uses to reach it. A %SystemRoot% that is not expandable stays literal. The 32-bit view
// on 64-bit Windows maps System32 to SysWOW64 whatever the case. Bare names resolve to the view's
// system folder. "System32x" is not taken for System32.
TEST(ServerPathTest, TheFileTheLoaderOfEachViewFinds)
{
    struct Case {
        const char* registered;
        bool expandable;
        int view;
        WindowsFolders folders;
        std::string loaded;
        std::string named;  // how this program reaches it
    };
    const Case cases[] = {
        {"C:\\Drivers\\a.dll", false, 64, Win64, "C:\\Drivers\\a.dll", "C:\\Drivers\\a.dll"},
        {"%SystemRoot%\\System32\\a.dll", true, 64, Win64, "C:\\Windows\\System32\\a.dll", "C:\\Windows\\System32\\a.dll"},
        {"%SystemRoot%\\System32\\a.dll", false, 64, Win64, "%SystemRoot%\\System32\\a.dll", "%SystemRoot%\\System32\\a.dll"},
        {"%SystemRoot%\\system32\\a.dll", true, 32, Win64, "C:\\Windows\\SysWOW64\\a.dll", "C:\\Windows\\SysWOW64\\a.dll"},
        {"c:\\windows\\SYSTEM32\\a.dll", false, 32, Win64, "C:\\Windows\\SysWOW64\\a.dll", "C:\\Windows\\SysWOW64\\a.dll"},
        {"a.dll", false, 64, Win64, "C:\\Windows\\System32\\a.dll", "C:\\Windows\\System32\\a.dll"},
        {"a.dll", false, 32, Win64, "C:\\Windows\\SysWOW64\\a.dll", "C:\\Windows\\SysWOW64\\a.dll"},
        {"a.dll", false, 64, Win64From32, "C:\\Windows\\System32\\a.dll", "C:\\Windows\\Sysnative\\a.dll"},
        {"a.dll", false, 32, Win32, "C:\\Windows\\System32\\a.dll", "C:\\Windows\\System32\\a.dll"},
        {"%ProgramFiles%\\X\\a.dll", true, 64, Win64, "C:\\Program Files\\X\\a.dll", "C:\\Program Files\\X\\a.dll"},
        {"C:\\Windows\\System32x\\a.dll", false, 32, Win64, "C:\\Windows\\System32x\\a.dll", "C:\\Windows\\System32x\\a.dll"},
    };
    for (const Case& c : cases) {
        const std::string loaded = LoadedFile(c.registered, c.expandable, c.view, c.folders, TestEnvironment);
        EXPECT_EQ(loaded, c.loaded) << c.registered << " in the " << c.view << "-bit view";
        EXPECT_EQ(NameForThisProgram(loaded, c.folders), c.named) << c.registered;
    }
}

// A lone percent sign, an empty "%%" and a name with no value are copied as written. In
// "a%b%%SystemRoot%" the unset %b% stays, and the following pair still expands.
TEST(ServerPathTest, ExpansionLeavesWhatIsNoVariable)
{
    EXPECT_EQ(ExpandEnvironment("%SystemRoot%\\x", TestEnvironment), "C:\\Windows\\x");
    EXPECT_EQ(ExpandEnvironment("100%", TestEnvironment), "100%");
    EXPECT_EQ(ExpandEnvironment("%Unset%\\%SystemRoot%", TestEnvironment), "%Unset%\\C:\\Windows");
    EXPECT_EQ(ExpandEnvironment("%%", TestEnvironment), "%%");
    EXPECT_EQ(ExpandEnvironment("a%b%%SystemRoot%", TestEnvironment), "a%b%C:\\Windows");
}

// Builds a registry text value of the given kind, a plain string by default.
RegText String(const std::string& text, RegText::Kind kind = RegText::Kind::String)
{
    RegText value;
    value.kind = kind;
    value.text = text;
    return value;
}

// A value of registry type 4 (REG_DWORD) with the kind Other, used where text is expected.
RegText Dword()
{
    RegText value;
    value.kind = RegText::Kind::Other;
    value.type = 4;
    return value;
}

// A registration whose class exists with a server DLL at `path`.
DriverRegistration Registration(int view, const std::string& key, const std::string& clsid,
                                const std::string& path, const std::string& description = "A Driver")
{
    // Every registration built here starts sound: a string class id, an existing class with an
    // InprocServer32 key, a server path and the Apartment threading model.
    DriverRegistration r;
    r.view = view;
    r.key = key;
    r.clsid = String(clsid);
    // An empty description leaves the description unset rather than holding an empty string.
    if (!description.empty())
        r.description = String(description);
    r.cls.exists = true;
    r.cls.hasInprocKey = true;
    r.cls.server = String(path);
    r.cls.threadingModel = String("Apartment");
    return r;
}

// Two well-formed, distinct class ids; the later tests use Id2 for the 32-bit view.
const char Id1[] = "{00000000-0000-0000-0000-000000000001}";
const char Id2[] = "{00000000-0000-0000-0000-000000000002}";

// One parameter: a change applied to a sound 64-bit registration, the finding codes it must
// produce in order, and whether the report still counts the driver as listed.
struct RegistrationCase {
    const char* name;
    std::function<void(DriverRegistration&)> change;
    std::vector<std::string> codes;  // every finding, in order
    bool listed;
};

// Lets gtest print a case by its name.
std::ostream& operator<<(std::ostream& out, const RegistrationCase& c)
{
    return out << c.name;
}

// The fake file system holds an x64 DLL, an x86 DLL, a two-byte file that is no PE image, and an
// x64 DLL in the 64-bit System32.
class RegistrationFindingsTest : public testing::TestWithParam<RegistrationCase> {
protected:
    FakeFiles files;
    RegistrationFindingsTest()
    {
        files.files["C:\\Drivers\\x64.dll"] = PeImage(0x8664, 0x80, 0x20B);
        files.files["C:\\Drivers\\x86.dll"] = PeImage(0x014C);
        files.files["C:\\Drivers\\short.dll"] = {'M', 'Z'};
        files.files["C:\\Windows\\System32\\sys64.dll"] = PeImage(0x8664, 0x80, 0x20B);
    }
    // Reduces a report to its codes so that the expected lists compare directly.
    std::vector<std::string> Codes(const RegistrationReport& report)
    {
        std::vector<std::string> codes;
        for (const Finding& finding : report.findings)
            codes.push_back(finding.code);
        return codes;
    }
};

// Each case examines one changed 64-bit registration on 64-bit Windows, with the views 64 and 32
// present, and expects exactly one report.
TEST_P(RegistrationFindingsTest, FindsWhatIsWrong)
{
    const RegistrationCase& c = GetParam();
    DriverRegistration r = Registration(64, "key", Id1, "C:\\Drivers\\x64.dll");
    c.change(r);
    RegistrySnapshot snapshot{{64, 32}, {r}};
    const std::vector<RegistrationReport> reports =
        ExamineRegistrations(snapshot, 64, files, Win64, TestEnvironment);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(Codes(reports[0]), c.codes);
    EXPECT_EQ(reports[0].listed, c.listed);
    // Every finding must carry both a non-empty message and a non-empty second text.
    for (const Finding& finding : reports[0].findings) {
        EXPECT_FALSE(finding.message.empty());
        EXPECT_FALSE(finding.fix.empty());
    }
}

// A missing or non-string class id, a class id with a backslash, an absent class, an absent
// InprocServer32 key or a non-string server make the driver unlisted. A malformed class id whose
// class exists, and every server, threading or description problem, keep it listed. "both" passes
// despite its lower case, and an empty description gives empty-name rather than no-description.
INSTANTIATE_TEST_SUITE_P(
    Registrations, RegistrationFindingsTest,
    testing::Values(
        RegistrationCase{"sound", [](DriverRegistration&) {}, {}, true},
        RegistrationCase{"no_clsid", [](DriverRegistration& r) { r.clsid = {}; r.cls = {}; }, {"no-clsid"}, false},
        RegistrationCase{"dword_clsid", [](DriverRegistration& r) { r.clsid = Dword(); r.cls = {}; }, {"no-clsid"}, false},
        RegistrationCase{"malformed_clsid_with_a_class", [](DriverRegistration& r) { r.clsid = String("{not-a-class-id}"); },
                         {"bad-clsid"}, true},
        RegistrationCase{"backslash_in_clsid", [](DriverRegistration& r) { r.clsid = String("{x}\\InprocServer32"); r.cls = {}; },
                         {"bad-clsid"}, false},
        RegistrationCase{"class_not_registered", [](DriverRegistration& r) { r.cls = {}; }, {"class-not-registered"}, false},
        RegistrationCase{"no_inproc_key", [](DriverRegistration& r) { r.cls.hasInprocKey = false; r.cls.server = {}; r.cls.threadingModel = {}; },
                         {"no-inproc-server"}, false},
        RegistrationCase{"dword_server", [](DriverRegistration& r) { r.cls.server = Dword(); }, {"no-inproc-server"}, false},
        RegistrationCase{"server_missing", [](DriverRegistration& r) { r.cls.server = String("C:\\Gone\\x.dll"); },
                         {"server-missing"}, true},
        RegistrationCase{"expandable_server", [](DriverRegistration& r) {
                             // The expandable path resolves through TestEnvironment to the x64 DLL
                             // in System32, so nothing is wrong.
                             r.cls.server = String("%SystemRoot%\\System32\\sys64.dll", RegText::Kind::Expandable); },
                         {}, true},
        RegistrationCase{"bare_name_from_the_system_folder", [](DriverRegistration& r) { r.cls.server = String("sys64.dll"); },
                         {}, true},
        RegistrationCase{"x86_dll_for_64_bit_programs", [](DriverRegistration& r) { r.cls.server = String("C:\\Drivers\\x86.dll"); },
                         {"server-wrong-bitness"}, true},
        RegistrationCase{"truncated_dll", [](DriverRegistration& r) { r.cls.server = String("C:\\Drivers\\short.dll"); },
                         {"server-not-pe"}, true},
        RegistrationCase{"free_threaded", [](DriverRegistration& r) { r.cls.threadingModel = String("Free"); },
                         {"threading-model"}, true},
        RegistrationCase{"both_threaded", [](DriverRegistration& r) { r.cls.threadingModel = String("both"); }, {}, true},
        RegistrationCase{"no_threading_model", [](DriverRegistration& r) { r.cls.threadingModel = {}; }, {"threading-model"}, true},
        RegistrationCase{"no_description", [](DriverRegistration& r) { r.description = {}; }, {"no-description"}, true},
        RegistrationCase{"dword_description", [](DriverRegistration& r) { r.description = Dword(); }, {"no-description"}, true},
        RegistrationCase{"empty_description", [](DriverRegistration& r) { r.description = String(""); }, {"empty-name"}, true}),
    [](const testing::TestParamInfo<RegistrationCase>& info) { return info.param.name; });

// The 64-bit "both" registration is sound. Its 32-bit twin's bare name resolves to SysWOW64, and
// the same key in the other view spares it other-view-only. "only32" has no such twin. "wrong"
// puts an x64 DLL in the 32-bit view, and its bitness finding comes first.
TEST_F(RegistrationFindingsTest, BothViewsAndTheirDlls)
{
    files.files["C:\\Windows\\SysWOW64\\sys32.dll"] = PeImage(0x014C);
    const RegistrySnapshot snapshot{
        {64, 32},
        {Registration(64, "both", Id1, "C:\\Drivers\\x64.dll"),
         Registration(32, "both", Id2, "sys32.dll"),
         Registration(32, "only32", Id2, "C:\\Drivers\\x86.dll", "Only 32"),
         Registration(32, "wrong", Id2, "C:\\Drivers\\x64.dll", "Wrong")}};
    const std::vector<RegistrationReport> reports = ExamineRegistrations(snapshot, 64, files, Win64, TestEnvironment);
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_EQ(Codes(reports[0]), std::vector<std::string>{});
    EXPECT_EQ(Codes(reports[1]), std::vector<std::string>{}) << "a twin in this view";
    EXPECT_EQ(reports[1].file, "C:\\Windows\\SysWOW64\\sys32.dll");
    EXPECT_EQ(Codes(reports[2]), std::vector<std::string>{"other-view-only"});
    EXPECT_EQ(Codes(reports[3]), (std::vector<std::string>{"server-wrong-bitness", "other-view-only"}));
    EXPECT_NE(reports[3].findings[0].message.find("64-bit (x64) DLL registered for 32-bit programs"), std::string::npos);
}

// "a" and "c" share the 28-character prefix, and "b" and "d" are equal. Only the later of each
// pair gets name-clash, and the message names the earlier key. The 32-bit "Short" clashes with
// nothing in the 64-bit view.
TEST_F(RegistrationFindingsTest, NamesThatA32ByteFetchCannotTellApart)
{
    const std::string twin = "Kestrova Twin Description 28";  // 28 characters
    const RegistrySnapshot snapshot{
        {64, 32},
        {Registration(64, "a", Id1, "C:\\Drivers\\x64.dll", twin + " first"),
         Registration(64, "b", Id1, "C:\\Drivers\\x64.dll", "Short"),
         Registration(64, "c", Id1, "C:\\Drivers\\x64.dll", twin + " second"),
         Registration(64, "d", Id1, "C:\\Drivers\\x64.dll", "Short"),
         Registration(32, "e", Id2, "C:\\Drivers\\x86.dll", "Short")}};
    const std::vector<RegistrationReport> reports = ExamineRegistrations(snapshot, 64, files, Win64, TestEnvironment);
    EXPECT_EQ(Codes(reports[0]), std::vector<std::string>{});
    EXPECT_EQ(Codes(reports[1]), std::vector<std::string>{});
    EXPECT_EQ(Codes(reports[2]), std::vector<std::string>{"name-clash"});
    EXPECT_NE(reports[2].findings[0].message.find("key \"a\""), std::string::npos);
    EXPECT_EQ(Codes(reports[3]), std::vector<std::string>{"name-clash"});
    EXPECT_EQ(Codes(reports[4]), std::vector<std::string>{"other-view-only"}) << "views do not clash";
}

// Braces are required, hex digits may be either case, and the hyphens between groups must be
// there; a non-hex digit such as G fails.
TEST(ClassIdTest, Shape)
{
    EXPECT_TRUE(IsClassIdText("{4B455354-5445-5354-4452-525600000001}"));
    EXPECT_TRUE(IsClassIdText("{4b455354-5445-5354-4452-52560000000a}"));
    EXPECT_FALSE(IsClassIdText("4B455354-5445-5354-4452-525600000001"));
    EXPECT_FALSE(IsClassIdText("{4B455354-5445-5354-4452-52560000000G}"));
    EXPECT_FALSE(IsClassIdText("{4B455354-5445-5354-4452525600000001}"));
    EXPECT_FALSE(IsClassIdText("{not-a-class-id}"));
}

// Answers of a check, built call by call.
class Answers {
public:
    // Appends one answered record with its result. The optional fill sets call-specific fields,
    // and returning *this lets answers chain in call order.
    Answers& call(DriverCall which, int32_t result = ASE_OK, std::function<void(CallRecord&)> fill = {})
    {
        CallRecord call;
        call.call = which;
        call.result = result;
        call.answered = true;
        if (fill)
            fill(call);
        calls_.push_back(call);
        return *this;
    }
    // Builds a record that echoes the asked index and direction, with isActive 1, group 0 and the
    // given type. The name is copied up to 32 bytes with no NUL added, so a 34-character name
    // fills the field with no terminator.
    Answers& channel(int32_t index, ASIOBool input, const char* name, ASIOSampleType type = 18,
                     ASIOError result = ASE_OK)
    {
        return call(DriverCall::GetChannelInfo, result, [=](CallRecord& c) {
            c.channel = index;
            c.isInput = input;
            c.record = {index, input, 1, 0, type, {}};
            std::memcpy(c.record.name, name, std::min<size_t>(std::strlen(name), 32));
        });
    }
    // One CanSampleRate per probed rate: bit k of `accepted` answers ASE_OK for ProbeRates[k],
    // anything else ASE_NoClock. 0x18 accepts indices 3 and 4.
    Answers& rates(uint32_t accepted)
    {
        for (int k = 0; k < ProbeRateCount; ++k)
            call(DriverCall::CanSampleRate, (accepted >> k) & 1 ? ASE_OK : ASE_NoClock,
                 [k](CallRecord& c) { c.rate = ProbeRates[k]; });
        return *this;
    }
    // values[0] to values[3] hold minimum, maximum, preferred and granularity, the order the sizes
    // cases below rely on.
    Answers& sizes(int32_t min, int32_t max, int32_t preferred, int32_t granularity)
    {
        return call(DriverCall::GetBufferSize, ASE_OK, [=](CallRecord& c) {
            c.values[0] = min, c.values[1] = max, c.values[2] = preferred, c.values[3] = granularity;
        });
    }
    Answers& rate(double hz)
    {
        return call(DriverCall::GetSampleRate, ASE_OK, [=](CallRecord& c) { c.sampleRate = hz; });
    }
    // Runs ExamineAnswers over the recorded calls. The default Outcome lets the answers be judged
    // without a verdict finding, as the empty results of the breach cases show.
    std::vector<std::string> codes(const Outcome& outcome = {}) const
    {
        std::vector<std::string> codes;
        for (const Finding& finding : ExamineAnswers(outcome, calls_))
            codes.push_back(finding.code);
        return codes;
    }

private:
    // The records in the order the calls were made.
    std::vector<CallRecord> calls_;
};

using Codes = std::vector<std::string>;

// The sizes are consistent, the rate mask 0x18 includes the current 48000, the channel names
// differ and both latencies are non-zero, so no rule is broken.
TEST(AnswerFindingsTest, ASoundDriverHasNone)
{
    const Answers sound = Answers()
                              .call(DriverCall::Init, 1)
                              .call(DriverCall::GetDriverName)
                              .channel(0, 1, "In 1")
                              .channel(0, 0, "Out 1")
                              .sizes(64, 2048, 256, 32)
                              .rates(0x18)
                              .rate(48000)
                              .call(DriverCall::GetLatencies, ASE_OK, [](CallRecord& c) { c.values[0] = 64, c.values[1] = 96; });
    EXPECT_EQ(sound.codes(), Codes{});
}

// Each case breaks one rule. Two overrunning channels give a single overrun finding. Power-of-two
// sizes with granularity -1 and a fixed size with granularity 0 pass. A current rate that was
// never probed, and a refused size answer, are not judged.
TEST(AnswerFindingsTest, EachContractBreach)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        Answers answers;
        Codes codes;
    };
    const Case cases[] = {
        {"name without NUL", Answers().call(DriverCall::GetDriverName, 0, [](CallRecord& c) { c.terminated = false; }), {"no-nul"}},
        {"name overrun", Answers().call(DriverCall::GetDriverName, 0, [](CallRecord& c) { c.overrun = 200; }), {"overrun"}},
        {"a 32-character name and its NUL: one byte past",
         Answers().call(DriverCall::GetDriverName, 0, [](CallRecord& c) { c.overrun = 1; }), {"overrun"}},
        {"channel overruns, one finding",
         Answers()
             .call(DriverCall::GetChannelInfo, 0, [](CallRecord& c) { c.overrun = 10; std::strcpy(c.record.name, "a"); })
             .call(DriverCall::GetChannelInfo, 0, [](CallRecord& c) { c.overrun = 20; c.channel = c.record.channel = 1; std::strcpy(c.record.name, "b"); }),
         {"overrun"}},
        {"channel echo", Answers().call(DriverCall::GetChannelInfo, 0, [](CallRecord& c) { c.record.channel = 9; std::strcpy(c.record.name, "a"); }),
         {"channel-echo"}},
        {"channel refused", Answers().channel(0, 1, "", 18, ASE_NotPresent), {"channel-info-refused"}},
        {"unknown type", Answers().channel(0, 1, "In", 32), {"unknown-sample-type"}},
        {"empty name", Answers().channel(0, 1, ""), {"empty-channel-name"}},
        {"channel name without NUL", Answers().channel(0, 1, "0123456789012345678901234567890123"), {"no-nul"}},
        {"duplicate names", Answers().channel(0, 1, "Mic").channel(1, 1, "Mic").channel(0, 0, "Mic"), {"duplicate-channel-names"}},
        {"min above max", Answers().sizes(256, 64, 128, 32), {"buffer-sizes"}},
        {"preferred outside", Answers().sizes(64, 256, 512, 64), {"buffer-sizes"}},
        {"zero size", Answers().sizes(0, 256, 128, 64), {"buffer-sizes"}},
        {"granularity cannot step", Answers().sizes(64, 1000, 256, 64), {"buffer-sizes"}},
        {"powers of two needed", Answers().sizes(64, 2048, 300, -1), {"buffer-sizes"}},
        {"powers of two given", Answers().sizes(64, 2048, 256, -1), {}},
        {"fixed size", Answers().sizes(256, 256, 256, 0), {}},
        {"current rate refused", Answers().rates(0x08).rate(48000), {"current-rate-refused"}},
        {"current rate not probed", Answers().rates(0x08).rate(12345), {}},
        {"no common rate", Answers().rates(0).rate(12345), {"no-common-rate"}},
        {"nan rate", Answers().rate(nan), {"bad-rate"}},
        {"negative rate", Answers().rate(-48000), {"bad-rate"}},
        {"zero latency", Answers().call(DriverCall::GetLatencies, 0, [](CallRecord& c) { c.values[0] = 0, c.values[1] = 64; }), {"zero-latency"}},
        {"slow init", Answers().call(DriverCall::Init, 1, [](CallRecord& c) { c.micros = 1500000; }), {"slow-init"}},
        {"refused sizes are not judged", Answers().call(DriverCall::GetBufferSize, ASE_HWMalfunction), {}},
    };
    // Each case's codes must match exactly, so an extra finding fails as surely as a missing one.
    for (const Case& c : cases)
        EXPECT_EQ(c.answers.codes(), c.codes) << c.what;
}

// Every verdict other than Ok adds exactly one finding, coded with its VerdictName; Ok with an
// empty reason adds none.
TEST(AnswerFindingsTest, TheCheckOutcomeIsAFinding)
{
    for (const Verdict verdict : {Verdict::CreateFailed, Verdict::InitRefused, Verdict::ProbeRefused,
                                  Verdict::Crashed, Verdict::Hung, Verdict::NotChecked}) {
        const Codes codes = Answers().codes(Outcome{verdict, "why"});
        EXPECT_EQ(codes, Codes{VerdictName(verdict)});
    }
    EXPECT_EQ(Answers().codes(Outcome{Verdict::Ok, ""}), Codes{});
    // A driver we could not check is no error of the driver's.
    EXPECT_EQ(ExamineAnswers(Outcome{Verdict::NotChecked, "why"}, {}).front().severity, Severity::Warning);
}

} // namespace
