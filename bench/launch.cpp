// Start-up and memory: starts kestrova.exe and three baselines in turn (the
// bare one-window program, that program with kestrova's manifest and common
// controls, and the same window as kestrova's with its font and seven
// controls built by hand), timing each from CreateProcess until its window is
// visible and answers (and, for kestrova.exe, its driver list is filled),
// then reads the child's memory counters and closes it.
// Usage: bench_launch <repetitions> <bare.exe> <bare-themed.exe> <bare-form.exe> <kestrova.exe>

#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/Timing.h"

namespace {

struct Search {
    DWORD process;
    HWND found;
};

BOOL CALLBACK matchWindow(HWND window, LPARAM context)
{
    auto& search = *reinterpret_cast<Search*>(context);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process == search.process && IsWindowVisible(window) && !GetWindow(window, GW_OWNER)) {
        search.found = window;
        return FALSE;
    }
    return TRUE;
}

// The child's visible top-level window once it answers messages (and, when
// asked, has a filled combo box), else nullptr.
HWND readyWindow(DWORD process, bool needsList)
{
    Search search{process, nullptr};
    EnumWindows(matchWindow, reinterpret_cast<LPARAM>(&search));
    DWORD_PTR answer = 0;
    if (!search.found ||
        !SendMessageTimeoutA(search.found, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 2000, &answer))
        return nullptr;
    if (!needsList)
        return search.found;
    const HWND combo = FindWindowExA(search.found, nullptr, "ComboBox", nullptr);
    if (!combo || !SendMessageTimeoutA(combo, CB_GETCOUNT, 0, 0, SMTO_ABORTIFHUNG, 2000, &answer) ||
        answer == 0 || answer == static_cast<DWORD_PTR>(CB_ERR))
        return nullptr;
    return search.found;
}

struct Launch {
    double seconds = 0;
    double workingSet = 0;
    double privateBytes = 0;
};

bool launch(const std::string& program, bool needsList, Launch& result)
{
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    std::string commandLine = "\"" + program + "\"";
    const double begin = NowSeconds();
    if (!CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &info))
        return false;
    // Idle in its message loop for the first time: then look, and poll if needed.
    WaitForInputIdle(info.hProcess, 30000);
    HWND window = nullptr;
    while (!(window = readyWindow(info.dwProcessId, needsList))) {
        if (NowSeconds() - begin > 30 || WaitForSingleObject(info.hProcess, 0) == WAIT_OBJECT_0)
            break;
        Sleep(1);
    }
    result.seconds = NowSeconds() - begin;
    PROCESS_MEMORY_COUNTERS_EX memory{};
    memory.cb = sizeof memory;
    if (window && GetProcessMemoryInfo(info.hProcess,
                                       reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory),
                                       sizeof memory)) {
        result.workingSet = static_cast<double>(memory.WorkingSetSize);
        // Wine leaves PrivateUsage at 0; PagefileUsage is the same commit charge.
        result.privateBytes = static_cast<double>(memory.PagefileUsage);
    }
    if (window)
        PostMessageA(window, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(info.hProcess, 10000) != WAIT_OBJECT_0)
        TerminateProcess(info.hProcess, 1);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return window != nullptr;
}

void printMemory(const char* what, double ours, double baseline, const char* which)
{
    std::printf("| %s | %.1f MiB | %.1f MiB | %.2f | median, GetProcessMemoryInfo on the child once ready; baseline: %s |\n",
                what, ours / 1048576, baseline / 1048576, baseline > 0 ? ours / baseline : 0.0, which);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 6) {
        std::fprintf(stderr, "usage: bench_launch <repetitions> <bare.exe> <bare-themed.exe> "
                             "<bare-form.exe> <kestrova.exe>\n");
        return 2;
    }
    const int repetitions = std::atoi(argv[1]);
    // A window of our own keeps Wine's desktop process running between the
    // children, as the shell is on Windows; else each child would pay for
    // starting it.
    const HWND keeper = CreateWindowExA(0, "STATIC", "bench keeper", WS_POPUP, 0, 0, 1, 1, nullptr,
                                        nullptr, nullptr, nullptr);
    constexpr int Programs = 4;
    const std::string programs[Programs] = {argv[5], argv[2], argv[3], argv[4]};  // ours, the baselines
    std::vector<double> times[Programs];
    std::vector<double> workingSet[Programs];
    std::vector<double> privateBytes[Programs];
    // Two unmeasured rounds: the first starts pay for the prefix's caches.
    for (int r = -2; r < repetitions; ++r) {
        for (int k = 0; k < Programs; ++k) {
            const int side = (r + 2 + k) % Programs;  // rotate who goes first
            Launch result;
            if (!launch(programs[side], side == 0, result)) {
                std::fprintf(stderr, "%s: no ready window\n", programs[side].c_str());
                return 1;
            }
            if (r < 0)
                continue;
            times[side].push_back(result.seconds);
            workingSet[side].push_back(result.workingSet);
            privateBytes[side].push_back(result.privateBytes);
        }
    }
    PrintRow("start-up: process start to window shown, list filled", Median(times[0]),
             Median(times[1]), "ms", "median; baseline: one plain window (no manifest)");
    PrintRow("start-up, against a plain window with the common-controls 6 manifest",
             Median(times[0]), Median(times[2]), "ms",
             "median; same manifest as kestrova.exe, so Wine loads comctl32 6 for both");
    PrintRow("start-up, against the same window, font and seven controls built by hand",
             Median(times[0]), Median(times[3]), "ms",
             "median; same manifest, common controls, DPI awareness; no driver list");
    printMemory("working set after start", Median(workingSet[0]), Median(workingSet[1]), "plain window");
    printMemory("private bytes (commit) after start", Median(privateBytes[0]),
                Median(privateBytes[1]), "plain window");
    printMemory("working set after start, against the same window by hand", Median(workingSet[0]),
                Median(workingSet[3]), "same window by hand");
    printMemory("private bytes (commit) after start, against the same window by hand",
                Median(privateBytes[0]), Median(privateBytes[3]), "same window by hand");
    if (keeper)
        DestroyWindow(keeper);
    return 0;
}
