#pragma once
// In-memory stand-ins for the registry and for drivers, so the host library
// and the cycles run natively against scripted answers.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "asiohost/AsioDriverInterface.h"
#include "asiohost/DriverFactory.h"
#include "asiohost/RegistryReader.h"
#include "devicecheck/asiodrivers.h"

struct Registration {
    std::string key;
    std::optional<std::string> clsid;
    std::optional<std::string> description;
};

class MemoryRegistry : public RegistryReader {
public:
    std::vector<Registration> drivers;
    std::vector<std::string> classes; // class ids with an InprocServer32 default value

    std::vector<std::string> asioKeys() const override;
    std::optional<std::string> asioValue(const std::string& key,
                                         const std::string& value) const override;
    bool hasInprocServer(const std::string& clsid) const override;
};

// What a scripted driver answers. Text written by the driver is given as the
// exact bytes it writes (no NUL added); nullopt means it writes nothing.
struct DriverScript {
    ASIOBool init = 1;
    std::optional<std::string> name = std::string("Scripted Driver", 16);
    int32_t version = 7;
    std::optional<std::string> errorMessage = std::string("Init refused", 13);

    ASIOError channels = ASE_OK;
    int32_t inputs = 2;
    int32_t outputs = 2;
    ASIOError channelInfo = ASE_OK;
    bool writesChannelInfo = true;
    ASIOError bufferSize = ASE_OK;
    int32_t sizes[4] = {64, 2048, 256, -1};
    uint32_t acceptedRates = 0x1ff; // bit k: ProbeRates[k]
    ASIOError sampleRate = ASE_OK;
    double rate = 48000.0;
    ASIOError latencies = ASE_OK;
    int32_t inputLatency = 300;
    int32_t outputLatency = 400;
    ASIOError outputReady = ASE_OK;
    ASIOError controlPanel = ASE_OK;
    std::function<void()> duringPanel; // runs inside controlPanel
    int32_t channelShift = 0;          // added to the channel index it was asked for
    std::function<void(const std::string& method)> onCall; // runs first in every call

    // Streaming: createBuffers asks for time info (selectors 1 and 7), start
    // delivers buffers from a thread of its own on the rate's schedule until stop.
    int32_t sampleType = 18;  // of every channel
    ASIOError createBuffers = ASE_OK;
    ASIOError start = ASE_OK;
    ASIOError setSampleRate = ASE_OK;
    bool streams = true;
    // Output channel 0 comes back on input 0 this many buffers later (0: no loop).
    int32_t loopBuffers = 0;

    // Habits and faults of real drivers around a run.
    struct AtRate {
        double rate = 0;  // at this rate the driver has these instead
        int32_t inputs = 0;
        int32_t outputs = 0;
        int32_t preferred = 0;
    };
    std::optional<AtRate> atRate;
    bool asksTimeInfo = true;     // false: plain bufferSwitch
    bool positionStuck = false;   // getSamplePosition answers 0, ASE_OK
    bool startsEarly = false;     // callbacks from inside createBuffers on, back to back until start
    bool callsAfterStop = false;  // its thread calls back until disposeBuffers, and once more inside it
    bool readsInfosInDispose = false;  // keeps the buffer-info array until disposeBuffers
    double firstAfter = 0;  // seconds from start to the first buffer (a clock locking), position 0 meanwhile
};

// What the scripted driver logs when a host wrote into buffers it had disposed of.
constexpr const char* WroteIntoDisposed = "host wrote into disposed buffers";

// Every call every driver received, in order, as "<clsid> <method>".
struct CallLog {
    std::vector<std::string> calls;
    int live = 0;
    std::vector<std::string> methods() const; // calls without the clsid
    bool contains(const std::string& method) const;
};

class ScriptedFactory : public DriverFactory {
public:
    ScriptedFactory(std::map<std::string, DriverScript> scripts, CallLog& log)
        : scripts_(std::move(scripts)), log_(log) {}
    IAsioDriver* create(const std::string& clsid) override;

private:
    std::map<std::string, DriverScript> scripts_;
    CallLog& log_;
};

// Builds the global driver list from `registry` and `scripts` for one test.
class InstalledDrivers {
public:
    InstalledDrivers(const MemoryRegistry& registry, std::map<std::string, DriverScript> scripts);
    ~InstalledDrivers();
    void destroyList() { drivers_.reset(); }
    CallLog log;

private:
    std::unique_ptr<AsioDrivers> drivers_;
};
