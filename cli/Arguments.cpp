#include "cli/Arguments.h"

#include <getopt.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace {

enum OptionId {
    Json = 1000, InProcess, Timeout, All, Name, Help, Version,
    Seconds, Buffer, Rate, Inputs, Outputs, NoOutputReady, Loopback, Level, Stream, Html, IncludeHost,
    Matrix, Rates, Buffers, CorrectionsFile, Quiet,
};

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

// Which options each command takes.
bool Takes(Command command, int id)
{
    if ((id == Html || id == IncludeHost) && command != Command::List && command != Command::Panel)
        return true;
    switch (command) {
    case Command::List: return id == Json;
    case Command::Check: return id == Json || id == InProcess || id == Timeout || id == All || id == Name;
    case Command::Panel: return id == Name;
    case Command::Doctor: return id == Json || id == Timeout || id == Stream || id == Seconds;
    case Command::Stream:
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
    return "?";
}

std::optional<Command> CommandNamed(const std::string& name)
{
    if (name == "list") return Command::List;
    if (name == "check") return Command::Check;
    if (name == "panel") return Command::Panel;
    if (name == "doctor") return Command::Doctor;
    if (name == "stream") return Command::Stream;
    if (name == "report") return Command::Report;
    return std::nullopt;
}

// A finite number within [low, high] (above `low` when `lowOpen`).
std::optional<double> NumberIn(const char* text, double low, double high, bool lowOpen = false)
{
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text, &end);
    if (errno != 0 || end == text || *end != '\0' || !std::isfinite(value) || value > high ||
        (lowOpen ? value <= low : value < low))
        return std::nullopt;
    return value;
}

ParsedArguments Error(std::string what)
{
    return {std::nullopt, std::move(what)};
}

ParsedArguments ParseChild(const std::vector<std::string>& args)
{
    const std::optional<ChildRequest> request = ParseChildArguments(args);
    if (!request)
        return Error("a child run needs a pipe, a job and an index");
    Options options;
    options.command = Command::Child;
    options.child = *request;
    return {options, ""};
}

} // namespace

ParsedArguments ParseArguments(const std::vector<std::string>& args)
{
    if (args.empty())
        return Error("no command given");
    if (args[0] == ChildFlag)
        return ParseChild(args);

    Options options;
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        options.command = Command::Help;
        return {options, ""};
    }
    if (args.size() == 1 && args[0] == "--version") {
        options.command = Command::Version;
        return {options, ""};
    }
    const std::optional<Command> command = CommandNamed(args[0]);
    if (!command)
        return Error("unknown command '" + args[0] + "'");
    options.command = *command;

    // getopt_long wants a writable argv, with the command in the program's place.
    std::vector<std::string> words = args;
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(words.size());
    optind = 0;  // start afresh: a test may parse many command lines
    opterr = 0;
    std::vector<std::string> positional;
    bool levelGiven = false;
    bool secondsGiven = false;
    bool matrixOnly = false;     // --rates, --buffers, --corrections or --quiet
    bool notForMatrix = false;   // --buffer, --rate or --in-process
    for (int id; (id = getopt_long(argc, argv.data(), "-h", LongOptions, nullptr)) != -1;) {
        if (id == 1) {  // a word that is no option, in its place
            positional.push_back(optarg);
            continue;
        }
        if (id == '?' || id == ':') {
            const std::string word = optind > 0 && optind <= argc ? argv[optind - 1] : "";
            return Error(id == ':' || (optopt != 0 && Takes(options.command, optopt))
                             ? "option '" + word + "' needs a value"
                             : "unknown option '" + word + "'");
        }
        if (id == 'h' || id == Help) {
            options.command = Command::Help;
            return {options, ""};
        }
        if (id == Version) {
            options.command = Command::Version;
            return {options, ""};
        }
        if (!Takes(options.command, id))
            return Error(std::string("option '--") + OptionName(id) + "' is not for '" + args[0] + "'");
        secondsGiven = secondsGiven || id == Seconds;
        switch (id) {
        case Json: options.json = true; break;
        case InProcess: options.inProcess = true; break;
        case All: options.all = true; break;
        case Name:
            if (options.driver)
                return Error("more than one driver given");
            options.driver = optarg;
            options.byName = true;
            break;
        case Timeout:
            if (const auto seconds = NumberIn(optarg, 0, 86400, true))
                options.timeoutSeconds = *seconds;
            else
                return Error(std::string("--timeout wants seconds above 0, not '") + optarg + "'");
            break;
        case Seconds:
            if (const auto seconds = NumberIn(optarg, MinStreamSeconds, MaxStreamSeconds))
                options.stream.seconds = *seconds;
            else
                return Error(std::string("--seconds wants 0.5 to 600 seconds, not '") + optarg + "'");
            break;
        case Buffer:
            if (const auto frames = Digits(optarg, 7); frames && *frames > 0)
                options.stream.bufferSize = static_cast<int32_t>(*frames);
            else
                return Error(std::string("--buffer wants a number of frames above 0, not '") + optarg + "'");
            break;
        case Rate:
            if (const auto rate = NumberIn(optarg, 0, 1e7, true))
                options.stream.sampleRate = *rate;
            else
                return Error(std::string("--rate wants a sample rate in Hz, not '") + optarg + "'");
            break;
        case Inputs:
        case Outputs:
            if (const auto channels = ParseChannels(optarg))
                (id == Inputs ? options.stream.inputs : options.stream.outputs) = *channels;
            else
                return Error(std::string("--") + OptionName(id) + " wants all, none or channel numbers such "
                             "as 0,1,4-7, not '" + optarg + "'");
            break;
        case NoOutputReady: options.stream.outputReady = false; break;
        case Loopback:
            if (const auto pair = ParseLoopback(optarg))
                options.stream.loopback = *pair;
            else
                return Error(std::string("--loopback wants OUT:IN, an output and an input channel number, not '") +
                             optarg + "'");
            break;
        case Level:
            if (const auto level = NumberIn(optarg, MinLevelDbfs, MaxLevelDbfs))
                options.stream.levelDbfs = *level;
            else
                return Error(std::string("--level wants dBFS from -60 to -6, not '") + optarg + "'");
            levelGiven = true;
            break;
        case Stream: options.doctorStream = true; break;
        case Html:
            if (*optarg == '\0')
                return Error("--html wants the name of the file to write");
            options.html = optarg;
            break;
        case IncludeHost: options.includeHost = true; break;
        case Matrix: options.matrix.enabled = true; break;
        case Rates:
            if (const auto rates = ParseMatrixRates(optarg))
                options.matrix.rates = *rates;
            else
                return Error(std::string("--rates wants all or rates in Hz such as 44100,48000, not '") + optarg + "'");
            break;
        case Buffers:
            if (const auto buffers = ParseMatrixBuffers(optarg))
                options.matrix.buffers = *buffers;
            else
                return Error(std::string("--buffers wants all or sizes in frames such as 64,128,256, not '") + optarg +
                             "'");
            break;
        case CorrectionsFile:
            if (*optarg == '\0')
                return Error("--corrections wants a file name");
            options.matrix.corrections = optarg;
            break;
        case Quiet: options.matrix.quiet = true; break;
        }
        matrixOnly = matrixOnly || id == Rates || id == Buffers || id == CorrectionsFile || id == Quiet;
        notForMatrix = notForMatrix || id == Buffer || id == Rate || id == InProcess;
    }
    if (options.command == Command::Report) {
        if (positional.empty())
            return Error("report wants the JSON documents to render: kestrova-cli report FILE.json... --html OUT.html");
        if (!options.html)
            return Error("report writes a page: give it --html OUT.html");
        options.documents = positional;
        return {options, ""};
    }
    if (options.includeHost && !options.html)
        return Error("--include-host puts the computer's name on the report page: give it with --html");
    for (const std::string& word : positional) {
        if (options.command != Command::Check && options.command != Command::Panel &&
            options.command != Command::Stream)
            return Error("'" + args[0] + "' takes no driver");
        if (options.driver)
            return Error("more than one driver given");
        options.driver = word;
    }
    const bool needsDriver = options.command == Command::Panel || options.command == Command::Stream ||
                             (options.command == Command::Check && !options.all);
    if (levelGiven && !options.stream.loopback)
        return Error("--level sets the loop's signal: give it with --loopback");
    if (secondsGiven && options.command == Command::Doctor && !options.doctorStream)
        return Error("--seconds is for doctor --stream");
    if (options.all && options.driver)
        return Error("--all checks every driver: give no driver with it");
    if (needsDriver && !options.driver)
        return Error("which driver? give its index or its name");
    if (matrixOnly && !options.matrix.enabled)
        return Error("--rates, --buffers, --corrections and --quiet are for stream --matrix");
    if (options.matrix.enabled && notForMatrix)
        return Error("--matrix runs every cell in a child process of its own, at the rates of --rates and the sizes "
                     "of --buffers: give no --rate, --buffer or --in-process with it");
    if (!options.matrix.corrections.empty() && !options.stream.loopback)
        return Error("--corrections writes the round trips a loop measures: give it with --loopback");
    if (options.matrix.enabled && !secondsGiven)
        options.stream.seconds = DefaultMatrixSeconds;
    return {options, ""};
}

std::string UsageText()
{
    return "usage: kestrova-cli list [--json]\n"
           "       kestrova-cli check DRIVER|--name NAME [--json] [--in-process] [--timeout SECONDS]\n"
           "       kestrova-cli check --all [--json] [--in-process] [--timeout SECONDS]\n"
           "       kestrova-cli panel DRIVER|--name NAME\n"
           "       kestrova-cli stream DRIVER|--name NAME [--seconds S] [--buffer N] [--rate HZ]\n"
           "                    [--inputs LIST] [--outputs LIST] [--no-output-ready]\n"
           "                    [--loopback OUT:IN [--level DBFS]] [--json] [--in-process] [--timeout S]\n"
           "       kestrova-cli stream DRIVER|--name NAME --matrix [--rates LIST|all] [--buffers LIST|all]\n"
           "                    [--seconds S] [--inputs LIST] [--outputs LIST] [--no-output-ready]\n"
           "                    [--loopback OUT:IN [--level DBFS]] [--json] [--timeout S]\n"
           "                    [--corrections FILE.csv] [--quiet]\n"
           "       kestrova-cli doctor [--json] [--timeout SECONDS] [--stream [--seconds S]]\n"
           "       kestrova-cli report FILE.json... --html OUT.html [--include-host]\n"
           "       kestrova-cli --help | --version\n";
}

std::string HelpText()
{
    return "kestrova-cli: what an installed ASIO driver says about itself.\n"
           "\n" +
           UsageText() +
           "\n"
           "  list            the drivers this build of Kestrova lists, one per line:\n"
           "                  index, a tab, name\n"
           "  check DRIVER    load the driver (an index from list, or its exact listed name),\n"
           "                  ask it everything the window's Check asks and print the same\n"
           "                  report; on failure print why on stderr\n"
           "  check --all     check every listed driver; a summary table at the end\n"
           "  panel DRIVER    open the driver's own control panel\n"
           "  doctor          why drivers are missing or misbehave, in both registry views\n"
           "  report FILE...  the page that --html writes, from saved --json documents; two or\n"
           "                  more stream runs side by side with what changed marked\n"
           "  stream DRIVER   the one command that runs a driver: start it for a few seconds\n"
           "                  and check what it claims (callbacks, clock, sample position,\n"
           "                  latencies) against what it does. Outputs play silence: no\n"
           "                  sound leaves the program, except with --loopback, on OUT alone\n"
           "\n"
           "  --json          one JSON document on stdout (UTF-8)\n"
           "  --in-process    check in this process: no child process per driver, but a\n"
           "                  driver that crashes or hangs ends the whole run\n"
           "  --timeout S     a driver that does not answer a call within S seconds counts\n"
           "                  as hung (default 20); only the driver's own time counts\n"
           "  --name NAME     the driver by name, also when the name looks like a number\n"
           "  --html FILE     check, doctor, stream: also write a report page, one HTML file\n"
           "                  that opens anywhere (the verdict, the findings, the run's plots);\n"
           "                  made by the 64-bit build\n"
           "  --include-host  the computer's name on the page (left out otherwise)\n"
           "\n"
           "stream:\n"
           "  --seconds S     how long it runs, 0.5 to 600 (default 5)\n"
           "  --buffer N      buffer size in frames (default: the driver's preferred size)\n"
           "  --rate HZ       sample rate (default: the current one); set back at the end\n"
           "  --inputs LIST   all (default), none, or channel numbers such as 0,1,4-7\n"
           "  --outputs LIST  the same for outputs; they play silence\n"
           "  --no-output-ready  never tell the driver the output is ready\n"
           "  --loopback OUT:IN  with output OUT wired to input IN: measure the round trip\n"
           "                  and count dropouts; a test signal plays on OUT, nowhere else\n"
           "  --level DBFS    the loop signal's peak, -60 to -6 (default -20)\n"
           "\n"
           "stream --matrix: a run at every rate and buffer size, each in a child process\n"
           "  --rates LIST    rates in Hz such as 44100,48000, or all (default): those of\n"
           "                  the nine common rates the driver accepts\n"
           "  --buffers LIST  sizes in frames such as 64,256, or all (default): those the\n"
           "                  driver allows, at most about ten, with its minimum, preferred\n"
           "                  and maximum\n"
           "  --seconds S     per cell (default 2)\n"
           "  --corrections FILE.csv  with --loopback: each cell's latency correction\n"
           "  --quiet         no progress on stderr\n"
           "doctor --stream [--seconds S]: add each listed driver's stream findings\n"
           "\n"
           "exit codes: 0 ok; 1 a check of --all or doctor found a failure; 2 usage;\n"
           "3 not listed; 4 could not be created; 5 init refused; 6 a call refused;\n"
           "7 crashed; 8 hung; 9 stream ran, an error was found; 10 not checked (a\n"
           "failure of ours or of the system)\n";
}
