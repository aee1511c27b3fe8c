#pragma once
// A driver object that behaves as its profile says and logs every call.
// Every profile streams: createBuffers, start and stop drive an engine that
// delivers buffers as a real driver does, broken only where the profile's
// streaming fault says.

#include <windows.h>

#include <atomic>

#include "asiohost/AsioDriverInterface.h"
#include "testdrivers/ChannelBuffers.h"
#include "testdrivers/DeliveryThread.h"
#include "testdrivers/LoopPath.h"
#include "testdrivers/Profile.h"
#include "testdrivers/StreamPlan.h"
#include "testdrivers/StreamRecords.h"

class TestDriver final : public IAsioDriver {
public:
    TestDriver(const Profile& profile, const CLSID& clsid);
    TestDriver(const TestDriver&) = delete;
    TestDriver& operator=(const TestDriver&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    ASIOBool init(void* sysHandle) override;
    void getDriverName(char* name) override;
    int32_t getDriverVersion() override;
    void getErrorMessage(char* text) override;
    ASIOError start() override;
    ASIOError stop() override;
    ASIOError getChannels(int32_t* inputs, int32_t* outputs) override;
    ASIOError getLatencies(int32_t* input, int32_t* output) override;
    ASIOError getBufferSize(int32_t* minSize, int32_t* maxSize, int32_t* preferred,
                            int32_t* granularity) override;
    ASIOError canSampleRate(double rate) override;
    ASIOError getSampleRate(double* rate) override;
    ASIOError setSampleRate(double rate) override;
    ASIOError getClockSources(void* clocks, int32_t* count) override;
    ASIOError setClockSource(int32_t reference) override;
    ASIOError getSamplePosition(void* position, void* timeStamp) override;
    ASIOError getChannelInfo(ASIOChannelInfo* info) override;
    ASIOError createBuffers(void* infos, int32_t count, int32_t size, void* callbacks) override;
    ASIOError disposeBuffers() override;
    ASIOError controlPanel() override;
    ASIOError future(int32_t selector, void* arg) override;
    ASIOError outputReady() override;

private:
    // Loaded -> init -> Initialised -> createBuffers -> Prepared -> start ->
    // Running; stop and disposeBuffers each step back.
    enum class State { Loaded, Initialised, Prepared, Running };

    ~TestDriver();
    // Logs the call (except on the delivery thread, whose callbacks must not
    // wait for a file); a profile that fails in this method fails here.
    void log(const char* method, const char* details = "") const;
    void fail() const;
    bool acceptsRate(double rate) const;
    // Asks the host what real drivers ask in createBuffers; true when the
    // callbacks are to be bufferSwitchTimeInfo.
    bool agreeOnCallbacks(const HostCallbacks& host) const;
    bool hasUsableClock() const;
    // getLatencies' answer once buffers exist.
    DriverLatencies engineLatencies() const;
    // The profile as it answers at the current rate.
    Profile answers() const { return ProfileAtRate(profile_, rate_); }
    void logDelivery() const;

    const Profile& profile_;
    const CLSID clsid_;
    LONG references_ = 1;
    // Read by calls a host makes from inside callbacks, on the delivery thread.
    std::atomic<State> state_{State::Loaded};
    double rate_;               // this object's own: a new one starts from the profile's
    bool rateChanged_ = false;
    ChannelBuffers buffers_;
    const HostCallbacks* callbacks_ = nullptr;
    bool timeInfo_ = false;
    int32_t bufferSize_ = 0;
    LoopPath loop_;             // a loop profile's, from createBuffers to disposeBuffers
    DeliveryThread delivery_;
};
