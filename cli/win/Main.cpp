// kestrova-cli: Kestrova's checks from the command line.

#include <windows.h>

#include <string>
#include <vector>

#include "cli/Commands.h"
#include "stream/MatrixChild.h"
#include "cli/win/WinSystem.h"
#include "isolation/win/CrashGuard.h"
#include "stream/StreamChild.h"

namespace {

// Writes until the text is all out. A partial write resumes where it stopped, and a failed write
// or one that wrote nothing just returns.
void WriteAll(HANDLE pipe, std::string_view text)
{
    while (!text.empty()) {
        DWORD written = 0;
        if (!WriteFile(pipe, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
            written == 0)
            return;
        text.remove_prefix(written);
    }
}

} // namespace

int main(int argc, char** argv)
{
    CrashGuard::Install();
    WinSystem windows;
    System& system = windows.system();
    const ParsedArguments parsed = ParseArguments(std::vector<std::string>(argv + 1, argv + argc));
    // A parse error prints its reason followed by the usage text, and exits with 2.
    if (!parsed.options) {
        system.console.err("kestrova-cli: " + parsed.error + "\n" + UsageText());
        return 2;
    }
    const Options& options = *parsed.options;
    // A child run is this same program started with the child command. Its output goes to the pipe
    // handle given in the options, not to the console, and the job's name chooses the runner; a
    // name matching neither stream nor matrix goes to RunChild.
    if (options.command == Command::Child) {
        const auto pipe = reinterpret_cast<HANDLE>(options.child.pipe);
        CrashGuard::ReportTo(pipe);
        const auto send = [pipe](std::string_view text) { WriteAll(pipe, text); };
        if (options.child.job.name == StreamJobName)
            return RunStreamChild(options.child, system.drivers, system.isolation, system.streamHost, send);
        if (options.child.job.name == MatrixJobName)
            return RunMatrixChild(options.child, system.drivers, system.isolation, send);
        return RunChild(options.child, system.drivers, system.isolation, send);
    }
    return RunCommand(options, system);
}
