/*
 * Describes the tool's long options and turns their values into Options. LongOptions is the table
 * getopt_long reads; each entry's val is an OptionId, so getopt_long returns that id for the
 * option. Takes decides whether a command accepts an id, OptionName maps an id back to its name
 * for messages, and SetOption checks a value and stores it. SetOption answers "" on success or the
 * message to show.
 */
#include "cli/OptionTable.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

// The final entry of nulls ends the table for getopt_long, and OptionName's loop relies on its val
// of 0, which no OptionId uses.
const option LongOptions[] = {
    {"json", no_argument, nullptr, Json},
    {"in-process", no_argument, nullptr, InProcess},
    {"timeout", required_argument, nullptr, Timeout},
    {"all", no_argument, nullptr, All},
    {"name", required_argument, nullptr, Name},
    {"help", no_argument, nullptr, Help},
    {"version", no_argument, nullptr, Version},
    {"seconds", required_argument, nullptr, Seconds},
    {"buffer", required_argument, nullptr, Buffer},
    {"rate", required_argument, nullptr, Rate},
    {"inputs", required_argument, nullptr, Inputs},
    {"outputs", required_argument, nullptr, Outputs},
    {"no-output-ready", no_argument, nullptr, NoOutputReady},
    {"loopback", required_argument, nullptr, Loopback},
    {"level", required_argument, nullptr, Level},
    {"stream", no_argument, nullptr, Stream},
    {"html", required_argument, nullptr, Html},
    {"include-host", no_argument, nullptr, IncludeHost},
    {"matrix", no_argument, nullptr, Matrix},
    {"rates", required_argument, nullptr, Rates},
    {"buffers", required_argument, nullptr, Buffers},
    {"corrections", required_argument, nullptr, CorrectionsFile},
    {"quiet", no_argument, nullptr, Quiet},
    {nullptr, 0, nullptr, 0},
};

bool Takes(Command command, int id)
{
    // --html and --include-host are taken by every command except list and panel, including
    // commands the switch below does not name.
    if ((id == Html || id == IncludeHost) && command != Command::List && command != Command::Panel)
        return true;
    switch (command) {
    case Command::List: return id == Json;
    case Command::Check: return id == Json || id == InProcess || id == Timeout || id == All || id == Name;
    case Command::Panel: return id == Name;
    case Command::Doctor: return id == Json || id == Timeout || id == Stream || id == Seconds;
    case Command::Stream:
        // These ranges rely on the order of OptionId: Seconds up to Level covers the stream
        // settings but not Stream, and Matrix through Quiet covers the matrix options. Reordering
        // the enum changes what stream accepts.
        return id == Json || id == InProcess || id == Timeout || id == Name || (id >= Seconds && id < Stream) ||
               (id >= Matrix && id <= Quiet);
    default: return false;
    }
}

const char* OptionName(int id)
{
    for (const option& each : LongOptions)
        if (each.val == id)
            return each.name;
    // Answered for an id that no entry carries.
    return "?";
}

namespace {

// A finite number within [low, high] (above `low` when `lowOpen`).
std::optional<double> NumberIn(const char* text, double low, double high, bool lowOpen = false)
{
    char* end = nullptr;
    // errno is reset so that only a range error from this strtod call is seen.
    errno = 0;
    const double value = std::strtod(text, &end);
    // Rejects empty text, trailing characters, infinity, NaN and values out of range: "5s" fails,
    // and "1e3" gives 1000.
    if (errno != 0 || end == text || *end != '\0' || !std::isfinite(value) || value > high ||
        (lowOpen ? value <= low : value < low))
        return std::nullopt;
    return value;
}

} // namespace

std::string SetOption(int id, const char* value, Options& options)
{
    switch (id) {
    case Json: options.json = true; break;
    case InProcess: options.inProcess = true; break;
    case All: options.all = true; break;
    case Name:
        // A driver that is already set, whether by an earlier --name or otherwise, makes this an
        // error rather than replacing it.
        if (options.driver)
            return "more than one driver given";
        options.driver = value;
        options.byName = true;
        break;
    case Timeout:
        // The range is open at 0 and closed at 86400: "0" is rejected and "86400" is accepted.
        if (const auto seconds = NumberIn(value, 0, 86400, true))
            options.timeoutSeconds = *seconds;
        else
            return std::string("--timeout wants seconds above 0, not '") + value + "'";
        break;
    case Seconds:
        // Both bounds are inclusive.
        if (const auto seconds = NumberIn(value, MinStreamSeconds, MaxStreamSeconds))
            options.stream.seconds = *seconds;
        else
            return std::string("--seconds wants 0.5 to 600 seconds, not '") + value + "'";
        break;
    case Buffer:
        // The value must read as digits under Digits' bound and be above 0, so "0" is rejected;
        // the frame count is then narrowed to int32_t.
        if (const auto frames = Digits(value, 7); frames && *frames > 0)
            options.stream.bufferSize = static_cast<int32_t>(*frames);
        else
            return std::string("--buffer wants a number of frames above 0, not '") + value + "'";
        break;
    case Rate:
        // A rate above 0 Hz, up to 1e7.
        if (const auto rate = NumberIn(value, 0, 1e7, true))
            options.stream.sampleRate = *rate;
        else
            return std::string("--rate wants a sample rate in Hz, not '") + value + "'";
        break;
    case Inputs:
    case Outputs:
        if (const auto channels = ParseChannels(value))
            (id == Inputs ? options.stream.inputs : options.stream.outputs) = *channels;
        else
            return std::string("--") + OptionName(id) + " wants all, none or channel numbers such "
                         "as 0,1,4-7, not '" + value + "'";
        break;
    case NoOutputReady: options.stream.outputReady = false; break;
    case Loopback:
        if (const auto pair = ParseLoopback(value))
            options.stream.loopback = *pair;
        else
            return std::string("--loopback wants OUT:IN, an output and an input channel number, not '") +
                         value + "'";
        break;
    case Level:
        // Both dBFS bounds are inclusive.
        if (const auto level = NumberIn(value, MinLevelDbfs, MaxLevelDbfs))
            options.stream.levelDbfs = *level;
        else
            return std::string("--level wants dBFS from -60 to -6, not '") + value + "'";
        break;
    case Stream: options.doctorStream = true; break;
    case Html:
        // Only an empty name is refused here; whether the file can be written is found out by
        // WriteReport.
        if (*value == '\0')
            return "--html wants the name of the file to write";
        options.html = value;
        break;
    case IncludeHost: options.includeHost = true; break;
    case Matrix: options.matrix.enabled = true; break;
    case Rates:
        if (const auto rates = ParseMatrixRates(value))
            options.matrix.rates = *rates;
        else
            return std::string("--rates wants all or rates in Hz such as 44100,48000, not '") + value + "'";
        break;
    case Buffers:
        if (const auto buffers = ParseMatrixBuffers(value))
            options.matrix.buffers = *buffers;
        else
            return std::string("--buffers wants all or sizes in frames such as 64,128,256, not '") + value +
                         "'";
        break;
    case CorrectionsFile:
        if (*value == '\0')
            return "--corrections wants a file name";
        options.matrix.corrections = value;
        break;
    case Quiet: options.matrix.quiet = true; break;
    }
    // An id with no case, such as Help or Version, also falls through to "", which means success.
    return "";
}
