#pragma once
// What a user asks of a stream run: how long, at which buffer size and
// rate, on which channels, and whether a loop is measured. As words too, for
// the child process that runs it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// `all`, `none`, or a list of channel numbers such as `0,1,4-7`.
struct ChannelChoice {
    enum class Kind { All, None, List };
    Kind kind = Kind::All;
    std::vector<int32_t> channels;  // ascending, each once (List only)

    bool operator==(const ChannelChoice&) const = default;
};

// nullopt when the text is none of those; channel numbers run to 9999.
std::optional<ChannelChoice> ParseChannels(std::string_view text);
std::string ChannelsText(const ChannelChoice& choice);

// --loopback OUT:IN: the output wired to the input.
struct LoopbackPair {
    int32_t output = 0;
    int32_t input = 0;

    bool operator==(const LoopbackPair&) const = default;
};
std::optional<LoopbackPair> ParseLoopback(std::string_view text);

// The limits a user's request must keep.
constexpr double MinStreamSeconds = 0.5;
constexpr double MaxStreamSeconds = 600;
constexpr double DefaultLevelDbfs = -20;
constexpr double MaxLevelDbfs = -6;
constexpr double MinLevelDbfs = -60;

struct StreamRequest {
    double seconds = 5;
    std::optional<int32_t> bufferSize;  // nullopt: the driver's preferred size
    std::optional<double> sampleRate;   // nullopt: the current rate
    ChannelChoice inputs;
    ChannelChoice outputs;
    bool outputReady = true;  // false: never call outputReady (--no-output-ready)
    std::optional<LoopbackPair> loopback;
    double levelDbfs = DefaultLevelDbfs;

    bool operator==(const StreamRequest&) const = default;
};

// A request the driver cannot meet: what of it did not fit, and the
// driver's side of it. It names no option: the console words it.
struct RequestRefusal {
    enum class Kind {
        NoSuchChannel,  // `channel` is not among the driver's `count`
        SampleType,     // `channel` holds `sampleType`, which the run cannot read or write
        NoBufferSize,   // none asked, and the driver's preferred one (`bufferSize`) is none
        NoSampleRate,   // none asked, and the driver's current rate is no rate
        NoLoopPlan,     // the loop's signal cannot be planned: `why`
    };
    Kind kind = Kind::NoSuchChannel;
    bool loop = false;  // of the loop's channels or signal, not of the lists
    bool input = false;
    int32_t channel = 0;
    int32_t count = 0;  // as the driver answered, even below 0
    int32_t sampleType = 0;
    int32_t bufferSize = 0;
    std::string why{};  // NoLoopPlan

    bool operator==(const RequestRefusal&) const = default;
};

// The request as `key=value` words, and back (nullopt when a word is not one
// of ours).
std::vector<std::string> RequestWords(const StreamRequest& request);
std::optional<StreamRequest> RequestFromWords(const std::vector<std::string>& words);
