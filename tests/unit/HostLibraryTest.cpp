/*
 * Tests the ASIO host library against FakeHost's in-memory registry and scripted drivers. The
 * tests cover which registry keys reach the global driver list and in what order, how names are
 * cut to the caller's buffer, what the ASIO calls answer with no driver or a refused one, and how
 * loading, removing and destroying the list change the count of live driver instances. Each test
 * builds an InstalledDrivers, which builds the global asioDrivers list that the free functions
 * use.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "devicecheck/DeviceInfo.h"
#include "tests/unit/FakeHost.h"

namespace {

std::vector<std::string> Listed(int size = 128)
{
    // The default size of 128 fits the longest name the list keeps, 127 characters, plus the NUL.
    std::vector<std::string> names;
    std::vector<char> buffer(static_cast<size_t>(size));
    for (int i = 0; i < asioDrivers->asioGetNumDev(); ++i) {
        asioDrivers->asioGetDriverName(i, buffer.data(), size);
        names.emplace_back(buffer.data());
    }
    return names;
}

TEST(DriverListTest, ListsOnlyKeysWhoseClassHasAnInprocServer)
{
    MemoryRegistry registry;
    // Expected: registry order is kept (Zeta before Alpha); NoClass and NoClsid are dropped; Lower
    // matches the uppercase class, so the class check ignores case; KeyName falls back to the key
    // name; an empty description stays empty; Nested is dropped although its exact clsid is among
    // the classes; the embedded NUL cuts Alpha to "Cut".
    registry.drivers = {
        {"Zeta", "{11111111-0000-0000-0000-000000000001}", "Plain"},
        {"NoClass", "{99999999-0000-0000-0000-000000000009}", "Names no class"},
        {"NoClsid", std::nullopt, "No clsid value"},
        {"Lower", "{aaaaaaaa-0000-0000-0000-00000000000a}", "Lowercase clsid"},
        {"KeyName", "{11111111-0000-0000-0000-000000000001}", std::nullopt},
        {"EmptyDescription", "{11111111-0000-0000-0000-000000000001}", ""},
        {"Nested", "{11111111-0000-0000-0000-000000000001}\\x", "Backslash in clsid"},
        {"Alpha", "{11111111-0000-0000-0000-000000000001}", std::string("Cut\0here", 8)},
    };
    registry.classes = {"{11111111-0000-0000-0000-000000000001}",
                        "{AAAAAAAA-0000-0000-0000-00000000000A}",
                        "{11111111-0000-0000-0000-000000000001}\\x"};
    InstalledDrivers host(registry, {});
    EXPECT_EQ(Listed(),
              (std::vector<std::string>{"Plain", "Lowercase clsid", "KeyName", "", "Cut"}));
}

TEST(DriverListTest, NamesAreCutTo127Characters)
{
    MemoryRegistry registry;
    // The second driver has no description, so its 200-character key is used and is cut to 127
    // characters as well.
    registry.drivers = {{"long", "{A}", std::string(300, 'd')}, {std::string(200, 'k'), "{A}", {}}};
    registry.classes = {"{A}"};
    InstalledDrivers host(registry, {});
    EXPECT_EQ(Listed(), (std::vector<std::string>{std::string(127, 'd'), std::string(127, 'k')}));
}

TEST(DriverListTest, EmptyRegistryListsNothing)
{
    InstalledDrivers host(MemoryRegistry{}, {});
    EXPECT_EQ(asioDrivers->asioGetNumDev(), 0);
    // An index past the end answers ASE_NotPresent and must leave the caller's buffer untouched.
    char buffer[8] = "keep";
    EXPECT_EQ(asioDrivers->asioGetDriverName(0, buffer, 8), ASE_NotPresent);
    EXPECT_STREQ(buffer, "keep");
}

struct NameCase {
    size_t length;
    int size;
    std::string shown;
};

void PrintTo(const NameCase& c, std::ostream* out)
{
    *out << c.length << " characters, size " << c.size;
}

class DriverNameTest : public testing::TestWithParam<NameCase> {};

TEST_P(DriverNameTest, WholeWhenShorterThanTheSizeElseCutWithFullStops)
{
    // Up to 104 distinct characters, so where a cut falls is visible in the expected text.
    const std::string name = std::string("0123456789abcdefghijklmnopqrstuvwxyz"
                                         "ABCDEFGHIJKLMNOPQRSTUVWXYZ!#$%&()*+,-./:;<=>?@[]^_{}~"
                                         "0123456789abcdefghijklmnopqrstuvwxyz")
                                 .substr(0, GetParam().length);
    MemoryRegistry registry;
    registry.drivers = {{"key", "{A}", name}};
    registry.classes = {"{A}"};
    InstalledDrivers host(registry, {});
    // Eight '#' bytes past the given size reveal any write beyond it.
    std::vector<char> buffer(static_cast<size_t>(GetParam().size) + 8, '#');
    asioDrivers->asioGetDriverName(0, buffer.data(), GetParam().size);
    EXPECT_EQ(std::string(buffer.data()), GetParam().shown);
    EXPECT_EQ(buffer[static_cast<size_t>(GetParam().size)], '#') << "wrote past the size";
}

// A name fits whole only when shorter than the size: 31 in 32 is whole, 32 in 32 keeps 28
// characters plus "...". A size of 4 leaves room only for "...", a 3-character name in size 3
// comes back empty, and a 2-character one fits.
INSTANTIATE_TEST_SUITE_P(
    Cuts, DriverNameTest,
    testing::Values(NameCase{31, 32, "0123456789abcdefghijklmnopqrstu"},
                    NameCase{32, 32, "0123456789abcdefghijklmnopqr..."},
                    NameCase{40, 32, "0123456789abcdefghijklmnopqr..."},
                    NameCase{40, 64, "0123456789abcdefghijklmnopqrstuvwxyzABCD"},
                    NameCase{63, 64, "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ!"},
                    NameCase{64, 64, "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWX..."},
                    NameCase{0, 32, ""}, NameCase{4, 4, "..."}, NameCase{3, 3, ""},
                    NameCase{2, 3, "01"}));

class HostApiTest : public testing::Test {
protected:
    // TheDevice is a global, so each test starts from an empty one.
    void SetUp() override { TheDevice = {}; }
};

TEST_F(HostApiTest, EveryCallWithoutADriverAnswersNotPresent)
{
    // Distinct starting values summing to 26 show that no out parameter was written.
    int32_t a = 5, b = 6, c = 7, d = 8;
    double rate = 1.5;
    ASIOChannelInfo info{};
    EXPECT_EQ(ASIOGetChannels(&a, &b), ASE_NotPresent);
    EXPECT_EQ(ASIOGetChannelInfo(&info), ASE_NotPresent);
    EXPECT_EQ(ASIOGetBufferSize(&a, &b, &c, &d), ASE_NotPresent);
    EXPECT_EQ(ASIOCanSampleRate(44100.0), ASE_NotPresent);
    EXPECT_EQ(ASIOGetSampleRate(&rate), ASE_NotPresent);
    EXPECT_EQ(ASIOGetLatencies(&a, &b), ASE_NotPresent);
    EXPECT_EQ(ASIOOutputReady(), ASE_NotPresent);
    EXPECT_EQ(ASIOControlPanel(), ASE_NotPresent);
    EXPECT_EQ(ASIOExit(), ASE_OK);
    EXPECT_EQ(a + b + c + d, 26);
    EXPECT_EQ(rate, 1.5);

    // Without a driver, init sets the name to "No ASIO Driver" and the version to 0 but leaves the
    // error message as it was.
    TheDevice.driverInfo.driverVersion = 9;
    std::memcpy(TheDevice.driverInfo.errorMessage, "earlier", 8);
    EXPECT_EQ(ASIOInit(&TheDevice.driverInfo), ASE_NotPresent);
    EXPECT_STREQ(TheDevice.driverInfo.name, "No ASIO Driver");
    EXPECT_EQ(TheDevice.driverInfo.driverVersion, 0);
    EXPECT_STREQ(TheDevice.driverInfo.errorMessage, "earlier");
}

TEST_F(HostApiTest, LoaderComparesExactlyAndNeedsTheGlobalList)
{
    // No list is installed yet, so nothing can be loaded.
    EXPECT_FALSE(loadAsioDriver("Scripted"));
    InstalledDrivers host([] {
        MemoryRegistry r;
        r.drivers = {{"k", "{A}", "Scripted"}};
        r.classes = {"{A}"};
        return r;
    }(), {{"{A}", {}}});
    // Case, trailing spaces and prefixes all fail, and no failed lookup creates a driver instance.
    for (const char* name : {"scripted", "Scripted ", "Script", ""})
        EXPECT_FALSE(loadAsioDriver(name)) << name;
    EXPECT_EQ(host.log.live, 0);
    EXPECT_TRUE(loadAsioDriver("Scripted"));
    EXPECT_EQ(host.log.live, 1);
    EXPECT_TRUE(loadAsioDriver("Scripted")); // the earlier instance goes first
    EXPECT_EQ(host.log.live, 1);
}

TEST_F(HostApiTest, RefusedInitForgetsTheDriverButTheListKeepsItUntilRemoved)
{
    MemoryRegistry registry;
    registry.drivers = {{"k", "{A}", "Refuser"}};
    registry.classes = {"{A}"};
    DriverScript script;
    script.init = 0;
    InstalledDrivers host(registry, {{"{A}", script}});
    ASSERT_TRUE(loadAsioDriver("Refuser"));
    // A refused init answers ASE_NotPresent, and so do the calls after it.
    EXPECT_EQ(ASIOInit(&TheDevice.driverInfo), ASE_NotPresent);
    int32_t in = 0, out = 0;
    EXPECT_EQ(ASIOGetChannels(&in, &out), ASE_NotPresent);
    EXPECT_EQ(ASIOExit(), ASE_OK);
    EXPECT_EQ(host.log.live, 1) << "ASIOExit released a forgotten driver";
    // Only removing the current driver from the list releases the instance.
    asioDrivers->removeCurrentDriver();
    EXPECT_EQ(host.log.live, 0);
    asioDrivers->removeCurrentDriver(); // nothing left: does nothing
    EXPECT_EQ(host.log.live, 0);
}

TEST_F(HostApiTest, DestroyingTheListReleasesItsDriverAndUninstallsIt)
{
    MemoryRegistry registry;
    registry.drivers = {{"k", "{A}", "Kept"}};
    registry.classes = {"{A}"};
    InstalledDrivers host(registry, {{"{A}", {}}});
    ASSERT_TRUE(loadAsioDriver("Kept"));
    ASSERT_EQ(ASIOInit(&TheDevice.driverInfo), ASE_OK);
    EXPECT_EQ(host.log.live, 1);
    // Destroying the list releases its driver and clears the global, after which calls answer
    // ASE_NotPresent.
    host.destroyList();
    EXPECT_EQ(host.log.live, 0);
    EXPECT_EQ(asioDrivers, nullptr);
    EXPECT_EQ(ASIOOutputReady(), ASE_NotPresent);
}

TEST(AsioErrorNameTest, NamesTheCodesForDiagnostics)
{
    EXPECT_STREQ(AsioErrorName(ASE_OK), "ASE_OK");
    EXPECT_STREQ(AsioErrorName(-1000), "ASE_NotPresent");
    EXPECT_STREQ(AsioErrorName(ASE_NoMemory), "ASE_NoMemory");
    // Codes without a name give "unknown".
    EXPECT_STREQ(AsioErrorName(12345), "unknown");
}

} // namespace
