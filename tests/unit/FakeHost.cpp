/*
 * Stands in for the system's ASIO installation in unit tests. MemoryRegistry answers registry
 * lookups for driver keys and in-process classes, ScriptedFactory turns a class id into a
 * ScriptedDriver that follows a DriverScript, and InstalledDrivers wires both into an AsioDrivers
 * object that the global asioDrivers points at. Every driver call is appended to a shared CallLog
 * as "clsid method" and passed to the script's onCall hook. A scripted driver streams only after
 * createBuffers has stored the host's callbacks. From then, start (or createBuffers itself, when
 * the script starts early) launches a thread that calls bufferSwitch or bufferSwitchTimeInfo on
 * the rate's schedule, optionally looping output 0 back to input 0, until stop (unless the script
 * keeps calling), disposeBuffers or the last Release halts it.
 */
#include "tests/unit/FakeHost.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <strings.h>
#include <thread>

#include "asiohost/AsioStreamRecords.h"

std::vector<std::string> MemoryRegistry::asioKeys() const
{
    std::vector<std::string> keys;
    for (const Registration& r : drivers)
        keys.push_back(r.key);
    return keys;
}

// Key and value name match case-insensitively; a value name other than clsid or description
// matches nothing, and a key no registration has gives nullopt.
std::optional<std::string> MemoryRegistry::asioValue(const std::string& key,
                                                     const std::string& value) const
{
    for (const Registration& r : drivers) {
        if (strcasecmp(r.key.c_str(), key.c_str()) != 0)
            continue;
        if (strcasecmp(value.c_str(), "clsid") == 0)
            return r.clsid;
        if (strcasecmp(value.c_str(), "description") == 0)
            return r.description;
    }
    return std::nullopt;
}

bool MemoryRegistry::hasInprocServer(const std::string& clsid) const
{
    return std::any_of(classes.begin(), classes.end(), [&](const std::string& c) {
        return strcasecmp(c.c_str(), clsid.c_str()) == 0;
    });
}

// Each entry is "clsid method"; this drops everything up to the first space. With no space, find
// gives npos and npos + 1 wraps to 0, so the whole entry is kept.
std::vector<std::string> CallLog::methods() const
{
    std::vector<std::string> out;
    for (const std::string& call : calls)
        out.push_back(call.substr(call.find(' ') + 1));
    return out;
}

// Exact match on the method part, so "init" does not match "init(handle)".
bool CallLog::contains(const std::string& method) const
{
    const std::vector<std::string> all = methods();
    return std::find(all.begin(), all.end(), method) != all.end();
}

namespace {

// Plays one DriverScript through IAsioDriver: calls return the script's results and fill outputs
// from its fields, and log_.live counts drivers constructed but not yet released.
class ScriptedDriver final : public IAsioDriver {
public:
    ScriptedDriver(const DriverScript& script, std::string clsid, CallLog& log)
        : s_(script), clsid_(std::move(clsid)), log_(log)
    {
        ++log_.live;
    }

    int32_t QueryInterface(const void*, void**) override { return call("QueryInterface"), -1; }
    uint32_t AddRef() override { return ++refs_; }
    // The object deletes itself when the count reaches zero. onCall is copied first because s_
    // dies with the object; the "Released" call then runs without the log's lock and without a log
    // entry.
    uint32_t Release() override
    {
        call("Release");
        if (--refs_ > 0)
            return refs_;
        --log_.live;
        // "Released": what a driver does after it has gone (crash, hang).
        const std::function<void(const std::string&)> after = s_.onCall;
        delete this;
        if (after)
            after("Released");
        return 0;
    }

    ASIOBool init(void* sysHandle) override
    {
        call(sysHandle ? "init(handle)" : "init");
        return s_.init;
    }
    void getDriverName(char* name) override { call("getDriverName"), write(name, s_.name); }
    int32_t getDriverVersion() override { return call("getDriverVersion"), s_.version; }
    void getErrorMessage(char* text) override
    {
        call("getErrorMessage"), write(text, s_.errorMessage);
    }
    ASIOError start() override
    {
        call("start");
        // Clearing early_ moves a thread started by createBuffers from back-to-back switches onto
        // the rate's schedule.
        early_.store(false);
        // A script failure wins; otherwise start before createBuffers has stored callbacks fails
        // with ASE_InvalidMode.
        if (s_.start != ASE_OK || !callbacks_)
            return s_.start != ASE_OK ? s_.start : ASE_InvalidMode;
        // A thread already running from an early start is kept rather than started twice.
        if (s_.streams && !delivery_.joinable())
            delivery_ = std::thread([this] { deliver(); });
        return ASE_OK;
    }
    ASIOError stop() override
    {
        call("stop");
        // With callsAfterStop the delivery thread keeps calling back until disposeBuffers halts
        // it.
        if (!s_.callsAfterStop)
            halt();
        return ASE_OK;
    }
    ASIOError getChannels(int32_t* inputs, int32_t* outputs) override
    {
        call("getChannels");
        if (s_.channels != ASE_OK)
            return s_.channels;
        *inputs = atRate() ? s_.atRate->inputs : s_.inputs;
        *outputs = atRate() ? s_.atRate->outputs : s_.outputs;
        return ASE_OK;
    }
    ASIOError getLatencies(int32_t* input, int32_t* output) override
    {
        call("getLatencies");
        if (s_.latencies != ASE_OK)
            return s_.latencies;
        *input = s_.inputLatency;
        *output = s_.outputLatency;
        return ASE_OK;
    }
    ASIOError getBufferSize(int32_t* minSize, int32_t* maxSize, int32_t* preferred,
                            int32_t* granularity) override
    {
        call("getBufferSize");
        if (s_.bufferSize != ASE_OK)
            return s_.bufferSize;
        *minSize = s_.sizes[0];
        *maxSize = s_.sizes[1];
        *preferred = atRate() ? s_.atRate->preferred : s_.sizes[2];
        *granularity = s_.sizes[3];
        return ASE_OK;
    }
    ASIOError canSampleRate(double rate) override
    {
        call("canSampleRate(" + std::to_string(static_cast<int>(rate)) + ")");
        // Bit k of acceptedRates accepts rates[k]: 44100 is k = 3, so it needs bit 0x08; any rate
        // outside the table gets ASE_NoClock.
        static const double rates[] = {11025, 22050, 32000, 44100, 48000,
                                       88200, 96000, 176400, 192000};
        for (int k = 0; k < 9; ++k) {
            if (rates[k] == rate)
                return (s_.acceptedRates >> k) & 1 ? ASE_OK : ASE_NoClock;
        }
        return ASE_NoClock;
    }
    ASIOError getSampleRate(double* rate) override
    {
        call("getSampleRate");
        if (s_.sampleRate != ASE_OK)
            return s_.sampleRate;
        *rate = rate_;
        return ASE_OK;
    }
    ASIOError setSampleRate(double rate) override
    {
        call("setSampleRate(" + std::to_string(static_cast<int>(rate)) + ")");
        // rate_ changes only when the script accepts, so a refused set leaves getSampleRate and
        // the switch period at the old rate.
        if (s_.setSampleRate == ASE_OK)
            rate_ = rate;
        return s_.setSampleRate;
    }
    ASIOError getClockSources(void*, int32_t*) override { return call("getClockSources"), ASE_OK; }
    ASIOError setClockSource(int32_t) override { return call("setClockSource"), ASE_OK; }
    ASIOError getSamplePosition(void* position, void* time) override
    {
        call("getSamplePosition");
        if (!delivery_.joinable())
            return ASE_SPNotAdvancing;
        // Switches delivered times buffer size, split into high and low 32-bit words: 3 switches
        // of 256 give {0, 768}; positionStuck pins it at 0.
        const uint64_t frames = s_.positionStuck ? 0 : delivered_.load() * static_cast<uint64_t>(size_);
        *static_cast<AsioHiLo*>(position) = {static_cast<uint32_t>(frames >> 32), static_cast<uint32_t>(frames)};
        *static_cast<AsioHiLo*>(time) = {0, 0};
        return ASE_OK;
    }
    ASIOError getChannelInfo(ASIOChannelInfo* info) override
    {
        call("getChannelInfo(" + std::to_string(info->channel) + "," +
             std::to_string(info->isInput) + ")");
        // Only while running at the atRate rate, a channel past that rate's count is refused.
        if (s_.atRate && info->channel >= (info->isInput ? s_.atRate->inputs : s_.atRate->outputs) && atRate())
            return ASE_InvalidParameter;
        // Even channels report active, inputs group 0 and outputs group 1, names like "In 1" for
        // input channel 0; channelShift then changes the channel number the host gets back.
        if (s_.writesChannelInfo) {
            info->isActive = info->channel % 2 == 0 ? 1 : 0;
            info->channelGroup = info->isInput ? 0 : 1;
            info->type = s_.sampleType;
            const std::string name =
                (info->isInput ? "In " : "Out ") + std::to_string(info->channel + 1);
            std::memset(info->name, 0, sizeof info->name);
            std::memcpy(info->name, name.c_str(), name.size());
            info->channel += s_.channelShift;
        }
        return s_.channelInfo;
    }
    ASIOError createBuffers(void* infos, int32_t count, int32_t size, void* callbacks) override
    {
        call("createBuffers");
        if (s_.createBuffers != ASE_OK)
            return s_.createBuffers;
        size_ = size;
        auto* info = static_cast<AsioBufferInfo*>(infos);
        for (int32_t i = 0; i < count; ++i) {
            for (void*& half : info[i].buffers) {
                // Each half gets 8 zeroed bytes per frame, enough for any sample type; halves_
                // holds two halves per info in the host's order, which loopBack relies on.
                halves_.emplace_back(static_cast<size_t>(size) * 8, '\0');
                half = halves_.back().data();
            }
        }
        // The host's own array is kept so disposeBuffers can check it later.
        infos_ = info;
        infoCount_ = count;
        callbacks_ = static_cast<AsioCallbacks*>(callbacks);
        // Time info is used only if the script asks and the host answers 1 both to the
        // selector-supported query and to the selector itself.
        timeInfo_ = s_.asksTimeInfo &&
                    callbacks_->asioMessage(MessageSelectorSupported, MessageSupportsTimeInfo, nullptr, nullptr) == 1 &&
                    callbacks_->asioMessage(MessageSupportsTimeInfo, 0, nullptr, nullptr) == 1;
        if (s_.startsEarly) {
            early_.store(true);
            delivery_ = std::thread([this] { deliver(); });
        }
        return ASE_OK;
    }
    ASIOError disposeBuffers() override
    {
        call("disposeBuffers");
        // The thread is stopped before the halves it writes into are freed.
        halt();
        if (s_.readsInfosInDispose) {
            // As a driver that finds its buffers through the host's array.
            size_t same = 0;
            // Every pointer in the host's array should still be one of the halves: two per info.
            for (int32_t i = 0; i < infoCount_; ++i)
                for (void* half : infos_[i].buffers)
                    same += std::any_of(halves_.begin(), halves_.end(), [&](const std::string& h) { return h.data() == half; });
            if (same != 2 * static_cast<size_t>(infoCount_))
                call("the host's buffer infos changed");
        }
        if (s_.callsAfterStop && callbacks_) {
            // Its thread's last callback races the disposal: the halves are
            // gone (marked), and the host must not write into them.
            for (std::string& half : halves_)
                std::memset(half.data(), Disposed, half.size());
            // One switch into the marked halves; any byte no longer Disposed afterwards means the
            // host wrote during disposal.
            callBack(0, 0);
            for (const std::string& half : halves_)
                if (std::any_of(half.begin(), half.end(), [](char c) { return c != Disposed; })) {
                    call(WroteIntoDisposed);
                    break;
                }
        }
        // With callbacks_ cleared, a later start fails with ASE_InvalidMode until buffers are
        // created again.
        callbacks_ = nullptr;
        halves_.clear();
        return ASE_OK;
    }
    ASIOError controlPanel() override
    {
        call("controlPanel");
        if (s_.duringPanel)
            s_.duringPanel();
        return s_.controlPanel;
    }
    ASIOError future(int32_t, void*) override { return call("future"), ASE_OK; }
    ASIOError outputReady() override { return call("outputReady"), s_.outputReady; }

private:
    ~ScriptedDriver() { halt(); }

    // Buffers on the rate's schedule, the time record filled, until halt();
    // back to back while early (before start is called).
    void deliver()
    {
        // Seconds per switch: 256 frames at 48000 Hz is about 5.33 ms.
        const auto period = std::chrono::duration<double>(size_ / rate_);
        auto begin = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(early_.load() ? 0 : s_.firstAfter));
        // n counts every switch and picks the buffer index; k counts scheduled switches only.
        // While early, k is reset to -1 and begin to now, so nothing waits; after start the first
        // scheduled switch comes one period after the last early one, and firstAfter applies only
        // to a thread that began not early.
        for (int64_t n = 0, k = 0; !halting_.load(); ++n, ++k) {
            if (early_.load()) {
                k = -1;
                begin = std::chrono::steady_clock::now();
            } else {
                std::this_thread::sleep_until(begin + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                          period * static_cast<double>(k + 1)));
            }
            // Checked again after sleeping so a halt during the wait gets no further callback.
            if (halting_.load())
                break;
            const int32_t index = static_cast<int32_t>(n % 2);
            loopBack(n, index, true);
            callBack(n, index);
            loopBack(n, index, false);
            // Stored after the switch, so getSamplePosition counts only finished switches.
            delivered_.store(n + 1);
        }
    }
    void callBack(int64_t n, int32_t index)
    {
        if (timeInfo_) {
            AsioTimeRecord time = {};
            // The first frame of switch n: n times the buffer size.
            const uint64_t frames = s_.positionStuck ? 0 : static_cast<uint64_t>(n) * static_cast<uint64_t>(size_);
            time.samplePosition = {static_cast<uint32_t>(frames >> 32), static_cast<uint32_t>(frames)};
            time.sampleRate = rate_;
            time.flags = TimeInfoSamplePositionValid | TimeInfoSampleRateValid;
            callbacks_->bufferSwitchTimeInfo(&time, index, 1);
        } else {
            callbacks_->bufferSwitch(index, 1);
        }
    }
    bool atRate() const { return s_.atRate && rate_ == s_.atRate->rate; }
    // Input 0 gets what the host wrote into output 0 loopBuffers switches ago
    // (before the host's callback), and keeps what it writes now (after it).
    void loopBack(int64_t n, int32_t index, bool before)
    {
        if (s_.loopBuffers <= 0)
            return;
        // The whole 8-bytes-per-frame half is copied, whatever the sample type.
        const size_t bytes = static_cast<size_t>(size_) * 8;
        if (history_.empty())
            history_.assign(static_cast<size_t>(s_.loopBuffers), std::string(bytes, '\0'));
        // history_ is a ring of loopBuffers halves: slot n mod L is read before switch n's
        // callback and overwritten after it, so input 0 at switch n holds output 0 of switch n -
        // L; with L = 2, switch 5 hears switch 3, and the first L switches hear zeros.
        std::string& kept = history_[static_cast<size_t>(n % s_.loopBuffers)];
        // Input 0's halves come first, output 0's after the inputs'.
        std::string& input = halves_[static_cast<size_t>(index)];
        // This index holds only if the host created buffers for all s_.inputs inputs before any
        // output.
        const std::string& output = halves_[2 * static_cast<size_t>(s_.inputs) + static_cast<size_t>(index)];
        if (before)
            std::memcpy(input.data(), kept.data(), bytes);
        else
            std::memcpy(kept.data(), output.data(), bytes);
    }

    void halt()
    {
        halting_.store(true);
        if (delivery_.joinable())
            delivery_.join();
        // Reset so a later start can launch a new thread.
        halting_.store(false);
    }

    void call(const std::string& method)
    {
        static std::mutex logging;  // outputReady comes on the delivery thread too
        const std::lock_guard<std::mutex> lock(logging);
        // onCall runs under the same lock, so a hook must not call a scripted driver's method,
        // which would lock it again.
        log_.calls.push_back(clsid_ + " " + method);
        if (s_.onCall)
            s_.onCall(method);
    }
    // Copies the bytes with no terminator added; nullopt leaves the target as the host set it.
    static void write(char* target, const std::optional<std::string>& bytes)
    {
        if (bytes)
            std::memcpy(target, bytes->data(), bytes->size());
    }

    const DriverScript s_;
    const std::string clsid_;
    CallLog& log_;
    // The creator holds the first reference.
    uint32_t refs_ = 1;
    // Initialised from s_, which is declared earlier and so constructed first.
    double rate_ = s_.rate;
    int32_t size_ = 0;
    std::vector<std::string> halves_;
    AsioCallbacks* callbacks_ = nullptr;
    bool timeInfo_ = false;
    std::thread delivery_;
    std::atomic<bool> halting_{false};
    std::atomic<bool> early_{false};
    AsioBufferInfo* infos_ = nullptr;
    int32_t infoCount_ = 0;
    // The byte disposeBuffers fills freed halves with before its last callback.
    static constexpr char Disposed = 0x5A;
    std::atomic<int64_t> delivered_{0};
    std::vector<std::string> history_;
};

} // namespace

// Unknown class ids give nullptr; a driver made here deletes itself on its last Release.
IAsioDriver* ScriptedFactory::create(const std::string& clsid)
{
    const auto script = scripts_.find(clsid);
    if (script == scripts_.end())
        return nullptr;
    return new ScriptedDriver(script->second, clsid, log_);
}

InstalledDrivers::InstalledDrivers(const MemoryRegistry& registry,
                                   std::map<std::string, DriverScript> scripts)
    : drivers_(std::make_unique<AsioDrivers>(
          registry, std::make_unique<ScriptedFactory>(std::move(scripts), log)))
{
    // Code that uses the global asioDrivers sees these scripted drivers for as long as this object
    // lives.
    asioDrivers = drivers_.get();
}

InstalledDrivers::~InstalledDrivers() = default;
