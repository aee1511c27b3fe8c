/*
 * Turns the command-line words after the program name into an Options value or an error message.
 * Parsing goes in a fixed order: the child-run flag, a lone help or version word, the command
 * word, then its options through getopt_long, and finally checks that span several options. Each
 * option is first checked with Takes against the command, then applied with SetOption. Words that
 * are not options become the report's documents or the single driver, depending on the command.
 */
#include "cli/Arguments.h"

#include "cli/OptionTable.h"

namespace {

// Maps each command word to its Command; any other word yields nullopt, and the caller rejects it.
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

// An error result carries no options, only the message.
ParsedArguments Error(std::string what)
{
    return {std::nullopt, std::move(what)};
}

// A child run hands the whole word list to ParseChildArguments and uses no other option.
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
    // Help and version count here only as the sole word; the option loop below handles them among
    // other words.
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
    // optind 0 makes GNU getopt reinitialise and scan from argv[1], just after the command word.
    optind = 0;  // start afresh: a test may parse many command lines
    // With opterr 0, getopt prints nothing; faults are reported through Error instead.
    opterr = 0;
    std::vector<std::string> positional;
    bool levelGiven = false;
    bool secondsGiven = false;
    bool matrixOnly = false;     // --rates, --buffers, --corrections or --quiet
    bool notForMatrix = false;   // --buffer, --rate or --in-process
    // The leading '-' in "-h" makes getopt_long return each non-option word as id 1, in its place,
    // instead of moving it to the end.
    for (int id; (id = getopt_long(argc, argv.data(), "-h", LongOptions, nullptr)) != -1;) {
        if (id == 1) {  // a word that is no option, in its place
            positional.push_back(optarg);
            continue;
        }
        if (id == '?' || id == ':') {
            // argv[optind - 1] is the word just scanned. If optopt is an option this command
            // takes, the fault is a missing value rather than an unknown name.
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
        // Rejects an option that exists but belongs to another command, e.g. --matrix given to
        // list.
        if (!Takes(options.command, id))
            return Error(std::string("option '--") + OptionName(id) + "' is not for '" + args[0] + "'");
        secondsGiven = secondsGiven || id == Seconds;
        levelGiven = levelGiven || id == Level;
        if (std::string error = SetOption(id, optarg, options); !error.empty())
            return Error(std::move(error));
        // These flags are set only after SetOption accepts the value; the cross-option checks
        // below use them.
        matrixOnly = matrixOnly || id == Rates || id == Buffers || id == CorrectionsFile || id == Quiet;
        notForMatrix = notForMatrix || id == Buffer || id == Rate || id == InProcess;
    }
    // Report takes every positional word as a document and skips the driver checks that follow.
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
    // Each positional word names the driver; a second one is an error, as is any one for a command
    // that takes no driver.
    for (const std::string& word : positional) {
        if (options.command != Command::Check && options.command != Command::Panel &&
            options.command != Command::Stream)
            return Error("'" + args[0] + "' takes no driver");
        if (options.driver)
            return Error("more than one driver given");
        options.driver = word;
    }
    // Check needs a driver unless --all is given; panel and stream always need one.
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
    // A matrix run uses DefaultMatrixSeconds unless --seconds was given explicitly.
    if (options.matrix.enabled && !secondsGiven)
        options.stream.seconds = DefaultMatrixSeconds;
    return {options, ""};
}
