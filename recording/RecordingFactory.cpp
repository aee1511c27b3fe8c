#include "recording/RecordingFactory.h"

#include <atomic>
#include <cstring>
#include <vector>

#include "asiohost/AsioDriverInterface.h"
#include "devicecheck/Report.h"

namespace {

// What the guard area holds before the driver writes. A driver that writes
// this very byte past the end goes unseen; any other byte is caught.
constexpr unsigned char GuardByte = 0xA5;
// How far past a field a driver may write and still be measured exactly.
constexpr size_t GuardBytes = 4096;

// A field's bytes followed by the guard area, on the heap: a driver that
// writes far past the end corrupts nothing of ours on the stack.
class GuardedField {
public:
    // Every byte after the field starts as GuardByte, and the caller's current contents are copied
    // in so the driver sees the field as it was.
    GuardedField(const void* field, size_t size) : size_(size), bytes_(size + GuardBytes, GuardByte)
    {
        std::memcpy(bytes_.data(), field, size);
    }
    void* data() { return bytes_.data(); }
    void copyTo(void* field) const { std::memcpy(field, bytes_.data(), size_); }
    // Bytes the driver wrote past the field, up to the last one it changed.
    int32_t overrun() const
    {
        // Scans back from the end for the last changed byte. Take a 32-byte field that the driver
        // fills with 40 characters and a NUL: index 40 is the last change, so i is 41 and the
        // overrun is 9.
        for (size_t i = bytes_.size(); i > size_; --i)
            if (bytes_[i - 1] != GuardByte)
                return static_cast<int32_t>(i - size_);
        return 0;
    }
    // The field's text up to its NUL; whether it had one.
    std::string text(bool& terminated) const
    {
        // Only the field's own bytes are read, so anything written into the guard area is not part
        // of the recorded text.
        return TextField(reinterpret_cast<const char*>(bytes_.data()), size_, &terminated);
    }

private:
    size_t size_;
    std::vector<unsigned char> bytes_;
};

// One call: recorded as under way until the driver returns.
std::atomic<ReturnHook> returnHook{nullptr};

// Construction calls begin, so the call is on record as under way before the driver runs; if the
// driver never returns, the record stays unanswered for the watching thread to see.
struct Recording {
    Recording(Recorder& recorder, const CallRecord& asked)
        : recorder(recorder), record(asked), position(recorder.begin(asked)) {}
    void done()
    {
        // The hook runs before end, so a stream learns that a call returned without waiting for
        // the recorder's lock and its sink.
        if (const ReturnHook hook = returnHook.load())
            hook(record.call);
        recorder.end(position, record);
    }

    Recorder& recorder;
    CallRecord record;
    size_t position;
};

// A record with only the call named; every other field is left as CallRecord's construction leaves
// it.
CallRecord Asked(DriverCall which)
{
    CallRecord call;
    call.call = which;
    return call;
}

// What create answers when the factory gives no reason (E_FAIL).
constexpr int32_t UnspecifiedFailure = static_cast<int32_t>(0x80004005u);

// Asked of a stand-in, it answers the driver behind it: no driver knows it.
#ifdef _WIN32
const GUID UnrecordedId = {0x4B455354, 0x5245, 0x434F, {0x52, 0x44, 0x45, 0x44, 0x00, 0x00, 0x00, 0x01}};
#else
// Only this object's address is compared, never its value.
const char UnrecordedId = 0;
#endif

class RecordingDriver final : public IAsioDriver {
public:
    RecordingDriver(IAsioDriver* inner, Recorder& recorder) : inner_(inner), recorder_(recorder) {}
    RecordingDriver(const RecordingDriver&) = delete;
    RecordingDriver& operator=(const RecordingDriver&) = delete;

#ifdef _WIN32
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (IsEqualGUID(iid, UnrecordedId) && object) {
            *object = inner_;
            return S_OK;
        }
        return inner_->QueryInterface(iid, object);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override { return release(); }
#else
    int32_t QueryInterface(const void* iid, void** object) override
    {
        if (iid == &UnrecordedId && object) {
            *object = inner_;
            return 0;
        }
        return inner_->QueryInterface(iid, object);
    }
    uint32_t AddRef() override { return ++references_; }
    uint32_t Release() override { return release(); }
#endif

    ASIOBool init(void* sysHandle) override
    {
        return answer(Asked(DriverCall::Init), [&] { return inner_->init(sysHandle); });
    }

    // The driver writes into a guarded copy of 32 or 124 bytes, and only that many go back to the
    // caller's buffer.
    void getDriverName(char* name) override { text(DriverCall::GetDriverName, name, 32); }
    void getErrorMessage(char* message) override { text(DriverCall::GetErrorMessage, message, 124); }

    int32_t getDriverVersion() override
    {
        return answer(Asked(DriverCall::GetDriverVersion), [&] { return inner_->getDriverVersion(); });
    }

    ASIOError getChannels(int32_t* inputs, int32_t* outputs) override
    {
        return values(DriverCall::GetChannels, {inputs, outputs},
                      [&] { return inner_->getChannels(inputs, outputs); });
    }

    ASIOError getLatencies(int32_t* input, int32_t* output) override
    {
        return values(DriverCall::GetLatencies, {input, output},
                      [&] { return inner_->getLatencies(input, output); });
    }

    ASIOError getBufferSize(int32_t* minSize, int32_t* maxSize, int32_t* preferred,
                            int32_t* granularity) override
    {
        return values(DriverCall::GetBufferSize, {minSize, maxSize, preferred, granularity},
                      [&] { return inner_->getBufferSize(minSize, maxSize, preferred, granularity); });
    }

    ASIOError canSampleRate(double rate) override
    {
        CallRecord asked = Asked(DriverCall::CanSampleRate);
        asked.rate = rate;
        return answer(asked, [&] { return inner_->canSampleRate(rate); });
    }

    ASIOError getSampleRate(double* rate) override
    {
        Recording call(recorder_, Asked(DriverCall::GetSampleRate));
        call.record.result = inner_->getSampleRate(rate);
        // Whatever the driver left in rate is recorded, even when it refused.
        call.record.sampleRate = *rate;
        call.done();
        return call.record.result;
    }

    ASIOError getChannelInfo(ASIOChannelInfo* info) override
    {
        CallRecord asked = Asked(DriverCall::GetChannelInfo);
        // The channel and direction asked for are taken before the call, since the driver writes
        // over the same record.
        asked.channel = info->channel;
        asked.isInput = info->isInput;
        Recording call(recorder_, asked);
        GuardedField record(info, sizeof *info);
        call.record.result = inner_->getChannelInfo(static_cast<ASIOChannelInfo*>(record.data()));
        // Copied back before the record is taken, so the recorded struct is exactly what the
        // caller receives; writes past it stay in the heap copy.
        record.copyTo(info);
        call.record.record = *info;
        call.record.overrun = record.overrun();
        call.done();
        return call.record.result;
    }

    ASIOError controlPanel() override
    {
        return answer(Asked(DriverCall::ControlPanel), [&] { return inner_->controlPanel(); });
    }

    ASIOError outputReady() override
    {
        return answer(Asked(DriverCall::OutputReady), [&] { return inner_->outputReady(); });
    }

    // A stream's calls.
    ASIOError createBuffers(void* infos, int32_t count, int32_t size, void* callbacks) override
    {
        CallRecord asked = Asked(DriverCall::CreateBuffers);
        // The channel field carries the number of buffer infos.
        asked.channel = count;
        asked.bufferSize = size;
        return answer(asked, [&] { return inner_->createBuffers(infos, count, size, callbacks); });
    }
    ASIOError disposeBuffers() override
    {
        return answer(Asked(DriverCall::DisposeBuffers), [&] { return inner_->disposeBuffers(); });
    }
    ASIOError start() override { return answer(Asked(DriverCall::Start), [&] { return inner_->start(); }); }
    ASIOError stop() override { return answer(Asked(DriverCall::Stop), [&] { return inner_->stop(); }); }
    ASIOError setSampleRate(double rate) override
    {
        CallRecord asked = Asked(DriverCall::SetSampleRate);
        asked.rate = rate;
        return answer(asked, [&] { return inner_->setSampleRate(rate); });
    }
    // Two {hi, lo} records; what the driver left is kept as it wrote it.
    ASIOError getSamplePosition(void* position, void* timeStamp) override
    {
        Recording call(recorder_, Asked(DriverCall::GetSamplePosition));
        call.record.result = inner_->getSamplePosition(position, timeStamp);
        // Each 8-byte record fills two consecutive value slots, 0–1 and 2–3.
        std::memcpy(&call.record.values[0], position, 8);
        std::memcpy(&call.record.values[2], timeStamp, 8);
        call.done();
        return call.record.result;
    }

    // Never called by the host: passed on unrecorded, so that the slots exist.
    ASIOError getClockSources(void* clocks, int32_t* count) override
    {
        return inner_->getClockSources(clocks, count);
    }
    ASIOError setClockSource(int32_t reference) override { return inner_->setClockSource(reference); }
    ASIOError future(int32_t selector, void* arg) override { return inner_->future(selector, arg); }

private:
    ~RecordingDriver() = default;

    // A call whose whole answer is its result.
    template <typename Call>
    int32_t answer(const CallRecord& asked, Call driverCall)
    {
        Recording call(recorder_, asked);
        call.record.result = driverCall();
        call.done();
        return call.record.result;
    }

    // A call that answers through our fields: what it left there is recorded.
    template <typename Call>
    ASIOError values(DriverCall which, std::initializer_list<int32_t*> fields, Call driverCall)
    {
        Recording call(recorder_, Asked(which));
        call.record.result = driverCall();
        size_t i = 0;
        // Fields fill values in the order given; getBufferSize's four take slots 0 through 3.
        for (const int32_t* field : fields)
            call.record.values[i++] = *field;
        call.done();
        return call.record.result;
    }

    void text(DriverCall which, char* field, size_t size)
    {
        Recording call(recorder_, Asked(which));
        GuardedField text(field, size);
        if (which == DriverCall::GetDriverName)
            inner_->getDriverName(static_cast<char*>(text.data()));
        else
            inner_->getErrorMessage(static_cast<char*>(text.data()));
        text.copyTo(field);
        call.record.text = text.text(call.record.terminated);
        call.record.overrun = text.overrun();
        call.done();
    }

    uint32_t release()
    {
        if (--references_ > 0)
            return references_;
        // Gone however the driver leaves Release (a test's driver throws).
        struct Gone {
            RecordingDriver* self;
            ~Gone() { delete self; }
        } const gone{this};
        Recording call(recorder_, Asked(DriverCall::Release));
        call.record.result = static_cast<int32_t>(inner_->Release());
        call.done();
        return 0;
    }

    IAsioDriver* inner_;
    Recorder& recorder_;
    uint32_t references_ = 1;
};

} // namespace

IAsioDriver* RecordingFactory::create(const std::string& clsid)
{
    CallRecord asked = Asked(DriverCall::Create);
    asked.text = clsid;
    Recording call(recorder_, asked);
    IAsioDriver* driver = inner_->create(clsid);
    // Success records 0; a failure records the inner factory's code, or E_FAIL when that code is
    // 0.
    call.record.result = driver ? 0 : inner_->lastFailure();
    if (!driver && call.record.result == 0)
        call.record.result = UnspecifiedFailure;
    call.done();
    return driver ? new RecordingDriver(driver, recorder_) : nullptr;
}

void SetReturnHook(ReturnHook hook)
{
    returnHook.store(hook);
}

IAsioDriver* UnrecordedDriver(IAsioDriver* driver)
{
    void* inner = nullptr;
#ifdef _WIN32
    // When the query fails or leaves nothing, the argument itself is returned, as it is for a
    // driver this factory did not wrap or for null.
    const bool stand = driver && SUCCEEDED(driver->QueryInterface(UnrecordedId, &inner)) && inner;
#else
    const bool stand = driver && driver->QueryInterface(&UnrecordedId, &inner) == 0 && inner;
#endif
    return stand ? static_cast<IAsioDriver*>(inner) : driver;
}
