#include "testdrivers/LoopPath.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <optional>

#include "testdrivers/SampleTypes.h"

namespace {

std::optional<SampleFormat> FormatOfChannel(const Profile& profile, const BufferInfo& info)
{
    return FormatOf(ChannelSampleType(profile, info.channelNum));
}

// The first record of the host's output `channel` that can be looped, or -1.
int32_t OutputRecord(const Profile& profile, const BufferInfo* infos, int32_t count, int32_t channel)
{
    for (int32_t k = 0; k < count; ++k)
        if (!infos[k].isInput && infos[k].channelNum == channel && FormatOfChannel(profile, infos[k]))
            return k;
    return -1;
}

bool IsPcmInput(const Profile& profile, const BufferInfo& info)
{
    return info.isInput && FormatOfChannel(profile, info);
}

// True for the record the loop reads an output from: the first of its
// channel, when an input of that channel is there to return it.
bool IsLoopedOutput(const Profile& profile, const BufferInfo* infos, int32_t count, int32_t k)
{
    if (infos[k].isInput || OutputRecord(profile, infos, count, infos[k].channelNum) != k)
        return false;
    for (int32_t j = 0; j < count; ++j)
        if (IsPcmInput(profile, infos[j]) && infos[j].channelNum == infos[k].channelNum)
            return true;
    return false;
}

// A fixed pseudo-random number in [-1, 1) for a frame of an input
// (splitmix64): the same noise however the frames are cut into buffers.
double WhiteNoise(int32_t input, int64_t frame)
{
    uint64_t z = static_cast<uint64_t>(frame) * 0x9E3779B97F4A7C15ull +
                 static_cast<uint64_t>(static_cast<uint32_t>(input)) * 0xD1B54A32D192ED03ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return static_cast<double>(z >> 11) / static_cast<double>(1ull << 52) - 1.0;
}

}  // namespace

bool LoopPath::prepare(const Profile& profile, DriverLatencies engine, const BufferInfo* infos,
                       int32_t count, int32_t bufferSize)
{
    release();
    style_ = profile.loop;
    engine_ = engine;
    bufferSize_ = bufferSize;
    // The delays do not depend on the rate; start places what does.
    design_ = DesignLoop(style_, engine_, bufferSize_, 48000);

    int32_t inputs = 0;
    int32_t outputs = 0;
    for (int32_t k = 0; k < count; ++k) {
        inputs += IsPcmInput(profile, infos[k]) ? 1 : 0;
        outputs += design_.wired && IsLoopedOutput(profile, infos, count, k) ? 1 : 0;
    }

    // Holds every frame an input half can need: back to the history delay
    // and the filter's length behind the switch's first frame.
    historyFrames_ = 1;
    while (historyFrames_ < design_.historyDelay + HalfSampleTaps)
        historyFrames_ *= 2;
    const size_t floats = static_cast<size_t>(outputs) * static_cast<size_t>(historyFrames_) +
                          static_cast<size_t>(bufferSize_);
    memory_.reset(new (std::nothrow) float[floats]());
    inputs_.reset(new (std::nothrow) Channel[inputs > 0 ? inputs : 1]);
    outputs_.reset(new (std::nothrow) Channel[outputs > 0 ? outputs : 1]);
    if (!memory_ || !inputs_ || !outputs_) {
        release();
        return false;
    }

    for (int32_t k = 0; k < count; ++k) {
        const BufferInfo& info = infos[k];
        if (!design_.wired || !IsLoopedOutput(profile, infos, count, k))
            continue;
        float* history = memory_.get() + outputCount_ * historyFrames_;
        outputs_[outputCount_++] = {info.channelNum, *FormatOfChannel(profile, info),
                                    {info.buffers[0], info.buffers[1]}, history};
    }
    for (int32_t k = 0; k < count; ++k) {
        const BufferInfo& info = infos[k];
        if (!IsPcmInput(profile, info))
            continue;
        float* history = nullptr;
        for (int32_t o = 0; o < outputCount_; ++o)
            if (outputs_[o].number == info.channelNum)
                history = outputs_[o].history;
        inputs_[inputCount_++] = {info.channelNum, *FormatOfChannel(profile, info),
                                  {info.buffers[0], info.buffers[1]}, history};
    }
    scratch_ = memory_.get() + static_cast<size_t>(outputs) * static_cast<size_t>(historyFrames_);
    taps_ = HalfSampleDelayTaps();
    return true;
}

void LoopPath::release()
{
    memory_.reset();
    inputs_.reset();
    outputs_.reset();
    inputCount_ = 0;
    outputCount_ = 0;
    scratch_ = nullptr;
    switches_ = 0;
}

void LoopPath::start(double rate)
{
    if (!memory_)
        return;
    design_ = DesignLoop(style_, engine_, bufferSize_, rate);
    std::fill(memory_.get(), scratch_, 0.0f);
    switches_ = 0;
}

float LoopPath::fromHistory(const float* history, int64_t frame) const noexcept
{
    const auto mask = static_cast<uint64_t>(historyFrames_ - 1);
    if (!design_.halfSample)
        return history[static_cast<uint64_t>(frame) & mask];
    double sum = 0;
    for (int j = 0; j < HalfSampleTaps; ++j)
        sum += taps_[j] * history[static_cast<uint64_t>(frame - j) & mask];
    return static_cast<float>(sum);
}

float LoopPath::noise(int32_t input, int64_t frame) const noexcept
{
    // Uniform noise of this RMS spans +-sqrt(3) times it.
    return static_cast<float>(design_.noiseRms * std::sqrt(3.0) * WhiteNoise(input, frame));
}

void LoopPath::beforeSwitch(int32_t index) noexcept
{
    if (!memory_ || (index != 0 && index != 1))
        return;
    const int64_t size = bufferSize_;
    const int64_t first = switches_ * size;
    // The input half of switch n holds frames [nB, (n + 1) B); from the
    // history it needs output frames up to (n + 1) B - 1 - delay. The host
    // has played only those before nB so far: the frames of switch n come
    // back from it when the switch returns. So the delay is a buffer at
    // least, also once a buffer is dropped: DesignLoop's are two buffers
    // and more, one less after the drop.
    int64_t delay = design_.historyDelay;
    if (design_.dropSwitch >= 0 && switches_ >= design_.dropSwitch)
        delay -= size;
    for (int32_t c = 0; c < inputCount_; ++c) {
        const Channel& input = inputs_[c];
        for (int64_t i = 0; i < size; ++i) {
            const float back = input.history ? fromHistory(input.history, first + i - delay) : 0.0f;
            scratch_[i] = design_.gain * back;
            if (design_.noiseRms > 0)
                scratch_[i] += noise(input.number, first + i);
        }
        if (design_.clicks > 0) {
            int32_t k = 0;
            if (first > design_.firstClick)
                k = static_cast<int32_t>((first - design_.firstClick + design_.clickEvery - 1) /
                                         design_.clickEvery);
            for (; k < design_.clicks && ClickFrame(design_, k) < first + size; ++k)
                scratch_[ClickFrame(design_, k) - first] += 1.0f;
        }
        WriteSamples(input.format, input.halves[index], scratch_, static_cast<size_t>(size));
    }
}

void LoopPath::afterSwitch(int32_t index) noexcept
{
    if (!memory_)
        return;
    const int64_t first = switches_ * bufferSize_;
    ++switches_;
    if (index != 0 && index != 1)
        return;
    const auto at = static_cast<size_t>(static_cast<uint64_t>(first) &
                                        static_cast<uint64_t>(historyFrames_ - 1));
    const size_t size = static_cast<size_t>(bufferSize_);
    const size_t beforeWrap = std::min(size, static_cast<size_t>(historyFrames_) - at);
    for (int32_t o = 0; o < outputCount_; ++o) {
        const Channel& output = outputs_[o];
        const auto* half = static_cast<const unsigned char*>(output.halves[index]);
        ReadSamples(output.format, half, output.history + at, beforeWrap);
        if (beforeWrap < size)
            ReadSamples(output.format, half + beforeWrap * BytesPerSample(output.format),
                        output.history, size - beforeWrap);
    }
}
