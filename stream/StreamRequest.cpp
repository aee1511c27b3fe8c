/*
 * Parses and prints the channel lists and loopback pairs a user gives, and turns a StreamRequest
 * into key=value words and back for the child process that runs it. RequestWords writes channel
 * lists through ChannelsText and numbers with 17 significant digits; RequestFromWords reads them
 * back through ParseChannels, ParseLoopback, Number and Digits. As a result, the words of a
 * request parse back to the same values.
 */
#include "stream/StreamRequest.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "text/Decimal.h"

namespace {

constexpr int32_t MaxChannel = 9999;

// A number is accepted only if Digits with a width of 4 yields one and it is at most MaxChannel;
// anything else is refused.
std::optional<int32_t> Channel(std::string_view text)
{
    const std::optional<int64_t> number = Digits(std::string(text), 4);
    if (!number || *number > MaxChannel)
        return std::nullopt;
    return static_cast<int32_t>(*number);
}

// Every check counts: errno catches an out-of-range value, end at the start means nothing was
// read, a character left over (as in "5x") is refused, and isfinite refuses "inf" and "nan", which
// strtod accepts.
std::optional<double> Number(const std::string& text)
{
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    if (errno != 0 || end == text.c_str() || *end != '\0' || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Exactly, so that the child runs what the parent was asked.
std::string Exact(double value)
{
    // Seventeen significant digits are enough for strtod to read any double back exactly: 0.1
    // prints as "0.10000000000000001", which reads back as the same double.
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

}  // namespace

// Each comma-separated item is one channel or a range "first-last". A reversed range or an item
// that fails Channel refuses the whole text. "4-7,1,5" gives 1,4,5,6,7 after the sort and dedupe
// below.
std::optional<ChannelChoice> ParseChannels(std::string_view text)
{
    if (text == "all")
        return ChannelChoice{ChannelChoice::Kind::All, {}};
    if (text == "none")
        return ChannelChoice{ChannelChoice::Kind::None, {}};
    ChannelChoice choice{ChannelChoice::Kind::List, {}};
    while (!text.empty()) {
        const size_t comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        if (comma != std::string_view::npos && text.empty())
            return std::nullopt;  // a trailing comma
        const size_t dash = item.find('-');
        const std::optional<int32_t> first = Channel(item.substr(0, dash));
        // Without a dash, the item is a range of one channel.
        const std::optional<int32_t> last = dash == std::string_view::npos ? first : Channel(item.substr(dash + 1));
        if (!first || !last || *last < *first)
            return std::nullopt;
        for (int32_t channel = *first; channel <= *last; ++channel)
            choice.channels.push_back(channel);
    }
    // Empty text never enters the loop and is refused here.
    if (choice.channels.empty())
        return std::nullopt;
    // Sorting and removing duplicates keep the list ascending with each channel once, which
    // ChannelsText relies on to find runs.
    std::sort(choice.channels.begin(), choice.channels.end());
    choice.channels.erase(std::unique(choice.channels.begin(), choice.channels.end()), choice.channels.end());
    return choice;
}

// Runs of consecutive channels collapse to "a-b": {0,1,2,5} gives "0-2,5" and {3,4} gives "3-4".
// The result parses back to the same list.
std::string ChannelsText(const ChannelChoice& choice)
{
    if (choice.kind != ChannelChoice::Kind::List)
        return choice.kind == ChannelChoice::Kind::All ? "all" : "none";
    std::string text;
    for (size_t i = 0; i < choice.channels.size();) {
        size_t j = i;
        while (j + 1 < choice.channels.size() && choice.channels[j + 1] == choice.channels[j] + 1)
            ++j;
        text += (text.empty() ? "" : ",") + std::to_string(choice.channels[i]);
        if (j > i)
            text += "-" + std::to_string(choice.channels[j]);
        i = j + 1;
    }
    return text;
}

// Split at the first colon, with the output on the left: "2:3" gives output 2 wired to input 3.
std::optional<LoopbackPair> ParseLoopback(std::string_view text)
{
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    const std::optional<int32_t> output = Channel(text.substr(0, colon));
    const std::optional<int32_t> input = Channel(text.substr(colon + 1));
    if (!output || !input)
        return std::nullopt;
    return LoopbackPair{*output, *input};
}

// The first five words are always written; buffer, rate and loopback only when set, so they stay
// unset after RequestFromWords reads the words back.
std::vector<std::string> RequestWords(const StreamRequest& request)
{
    std::vector<std::string> words = {
        "seconds=" + Exact(request.seconds),
        "inputs=" + ChannelsText(request.inputs),
        "outputs=" + ChannelsText(request.outputs),
        std::string("output-ready=") + (request.outputReady ? "1" : "0"),
        "level=" + Exact(request.levelDbfs),
    };
    if (request.bufferSize)
        words.push_back("buffer=" + std::to_string(*request.bufferSize));
    if (request.sampleRate)
        words.push_back("rate=" + Exact(*request.sampleRate));
    if (request.loopback)
        words.push_back("loopback=" + std::to_string(request.loopback->output) + ":" +
                        std::to_string(request.loopback->input));
    return words;
}

// Parsing starts from a default request, so a key that is absent keeps its default and a repeated
// key takes its last value. Any word without '=', with an unknown key or with a malformed value
// refuses the whole list.
std::optional<StreamRequest> RequestFromWords(const std::vector<std::string>& words)
{
    StreamRequest request;
    for (const std::string& word : words) {
        const size_t equals = word.find('=');
        if (equals == std::string::npos)
            return std::nullopt;
        const std::string key = word.substr(0, equals);
        const std::string value = word.substr(equals + 1);
        const std::optional<double> number = Number(value);
        if (key == "seconds" && number) {
            request.seconds = *number;
        } else if (key == "buffer" && Digits(value, 9)) {
            request.bufferSize = static_cast<int32_t>(*Digits(value, 9));
        } else if (key == "rate" && number) {
            request.sampleRate = *number;
        } else if (key == "level" && number) {
            request.levelDbfs = *number;
        } else if (key == "output-ready" && (value == "0" || value == "1")) {
            request.outputReady = value == "1";
        } else if (key == "inputs" && ParseChannels(value)) {
            request.inputs = *ParseChannels(value);
        } else if (key == "outputs" && ParseChannels(value)) {
            request.outputs = *ParseChannels(value);
        } else if (key == "loopback" && ParseLoopback(value)) {
            request.loopback = ParseLoopback(value);
        } else {
            return std::nullopt;
        }
    }
    return request;
}
