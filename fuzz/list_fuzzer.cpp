// The installed-driver list over arbitrary registrations: the listing rules
// hold, names are cut as documented, and the loader finds the first driver of
// each 32-character name.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "tests/unit/FakeHost.h"

namespace {

void Require(bool ok)
{
    if (!ok)
        std::abort();
}

std::string Expected32(const std::string& name)
{
    return name.size() < 32 ? name : name.substr(0, 28) + "...";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const char* const pool[] = {"{A}", "{a}", "{B}", "{C}\\x", "", "{D}"};
    MemoryRegistry registry;
    registry.classes = {"{A}", "{B}", "{C}\\x"};
    const size_t keys = in.ConsumeIntegralInRange<size_t>(0, 3000);
    for (size_t i = 0; i < keys && in.remaining_bytes() > 0; ++i) {
        Registration r;
        r.key = in.ConsumeRandomLengthString(300);
        // Registry key names are unique without regard to case, and stop at a NUL.
        r.key.resize(std::min(r.key.find('\0'), r.key.size()));
        if (std::any_of(registry.drivers.begin(), registry.drivers.end(), [&](const auto& o) {
                return strcasecmp(o.key.c_str(), r.key.c_str()) == 0;
            }))
            continue;
        if (in.ConsumeBool())
            r.clsid = in.ConsumeBool() ? std::string(pool[in.ConsumeIntegralInRange(0, 5)])
                                       : in.ConsumeRandomLengthString(50);
        if (in.ConsumeBool())
            r.description = in.ConsumeRandomLengthString(300);
        registry.drivers.push_back(std::move(r));
    }

    std::map<std::string, DriverScript> scripts{{"{A}", {}}, {"{a}", {}}, {"{B}", {}}};
    InstalledDrivers host(registry, scripts);

    // Listed: the registrations whose clsid names a class with a server.
    std::vector<std::string> names;
    for (const Registration& r : registry.drivers) {
        if (!r.clsid || r.clsid->find('\\') != std::string::npos ||
            !registry.hasInprocServer(*r.clsid))
            continue;
        std::string name = r.description.value_or(r.key);
        name = name.substr(0, std::min(name.find('\0'), size_t{127}));
        names.push_back(name);
    }
    Require(asioDrivers->asioGetNumDev() == static_cast<int>(names.size()));

    char name64[64];
    char name32[32];
    for (size_t i = 0; i < names.size(); ++i) {
        const int index = static_cast<int>(i);
        asioDrivers->asioGetDriverName(index, name64, 64);
        Require(name64 == (names[i].size() < 64 ? names[i] : names[i].substr(0, 60) + "..."));
        asioDrivers->asioGetDriverName(index, name32, 32);
        Require(name32 == Expected32(names[i]));
    }

    // Loading by a 32-character name instantiates the first listed match.
    if (!names.empty()) {
        const size_t pick = in.ConsumeIntegralInRange<size_t>(0, names.size() - 1);
        const std::string wanted = Expected32(names[pick]);
        size_t first = 0;
        while (Expected32(names[first]) != wanted)
            ++first;
        host.log.calls.clear();
        const bool loaded = loadAsioDriver(wanted.c_str());
        Require(loaded == (scripts.count(asioDrivers->entries()[first].clsid) == 1));
        asioDrivers->removeCurrentDriver();
        Require(host.log.live == 0);
    }
    return 0;
}
