// kestrova-cli's sweep: what checking each listed driver in a child process
// of its own costs per driver, against the floor of starting a minimal
// console program (and one that only loads the driver), with the in-process
// sweep beside it. Each sweep's time less that of `kestrova-cli list` (the
// parent's own start and listing), divided by the number of drivers.
// Usage: bench_sweep <rounds> <floor.exe> <comfloor.exe> <kestrova-cli.exe>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/Timing.h"

namespace {

// Runs `command` to its end with its output discarded; answers its exit code.
DWORD Run(const std::string& command)
{
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    const HANDLE nowhere = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                       OPEN_EXISTING, 0, nullptr);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = startup.hStdOutput = startup.hStdError = nowhere;
    PROCESS_INFORMATION process = {};
    std::string line = command;
    DWORD code = 255;
    if (CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        WaitForSingleObject(process.hProcess, INFINITE);
        GetExitCodeProcess(process.hProcess, &code);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
    }
    CloseHandle(nowhere);
    return code;
}

double Timed(const std::string& command, int times = 1)
{
    const double start = NowSeconds();
    for (int i = 0; i < times; ++i)
        Run(command);
    return (NowSeconds() - start) / times;
}

int Listed(const std::string& cli)
{
    char temp[MAX_PATH], file[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    GetTempFileNameA(temp, "kst", 0, file);
    Run("cmd /c \"" + cli + " list > " + file + "\"");
    int lines = 0;
    if (FILE* listed = std::fopen(file, "rb")) {
        for (int c; (c = std::fgetc(listed)) != EOF;)
            lines += c == '\n';
        std::fclose(listed);
    }
    DeleteFileA(file);
    return lines;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: bench_sweep <rounds> <floor.exe> <comfloor.exe> <kestrova-cli.exe>\n");
        return 2;
    }
    const int rounds = std::atoi(argv[1]);
    const std::string floor = std::string("\"") + argv[2] + "\"";
    const std::string comfloor = std::string("\"") + argv[3] + "\"";
    const std::string cli = std::string("\"") + argv[4] + "\"";
    const int drivers = Listed(cli);
    if (drivers <= 0 || Run(comfloor) != 0 || Run(cli + " check --all") != 0) {
        std::fprintf(stderr, "bench_sweep: no drivers, or a check failed\n");
        return 1;
    }
    std::vector<double> bare, loading, isolated, inProcess;
    for (int round = 0; round < rounds + 1; ++round) {
        const double list = Timed(cli + " list", 3);
        const double one = Timed(floor, drivers);
        const double withDriver = Timed(comfloor, drivers);
        const double sweep = (Timed(cli + " check --all") - list) / drivers;
        const double sweepInProcess = (Timed(cli + " check --all --in-process") - list) / drivers;
        if (round == 0)
            continue;  // the first round warms the caches
        bare.push_back(one);
        loading.push_back(withDriver);
        isolated.push_back(sweep);
        inProcess.push_back(sweepInProcess);
    }
    char note[160];
    std::snprintf(note, sizeof note, "median of %d rounds, %d drivers; baseline: a minimal console program started and ended",
                  rounds, drivers);
    PrintRow("kestrova-cli check --all, isolated, per driver", Median(isolated), Median(bare), "ms", note);
    PrintRow("the same, against a child that only loads the driver", Median(isolated), Median(loading), "ms",
             "baseline: CoInitialize, create, init and release the plain driver in a minimal program");
    PrintRow("kestrova-cli check --all --in-process, per driver", Median(inProcess), Median(bare), "ms",
             "same floor: in-process needs no child");
    return 0;
}
