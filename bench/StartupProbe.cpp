// Linked into bench-only builds of kestrova.exe and of the hand-built form
// (never into what ships): times the start-up from the inside and measures
// the heap once the window is up, then closes the window. Prints one line:
//   probe load=<ms> main=<ms> controls=<ms> rest=<ms> ready=<ms> total=<ms>
//         heap=<bytes> blocks=<n> new=<bytes> newblocks=<n>
// load: process creation to this file's static initialisation (Wine's loader,
// the DLLs, the C runtime); main: to the form's window being created (the
// program's start, common controls, the window class); controls: to the
// creation of its last control (the font, the controls); rest: to the window
// being activated (for kestrova.exe the driver list, then showing it); ready:
// until the window answers in its message loop. heap: bytes in use in all of
// the process's heaps (HeapWalk), blocks: their count; new: bytes in use
// through operator new, newblocks: their count.

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long long> newBytes{0};
std::atomic<long long> newBlocks{0};

// A block from operator new: its size in front of it, 16 bytes for alignment.
constexpr std::size_t Header = 16;

void* Allocate(std::size_t size) noexcept
{
    auto* block = static_cast<char*>(std::malloc(size + Header));
    if (!block)
        return nullptr;
    *reinterpret_cast<std::size_t*>(block) = size;
    newBytes += static_cast<long long>(size);
    ++newBlocks;
    return block + Header;
}

void Release(void* memory) noexcept
{
    if (!memory)
        return;
    char* block = static_cast<char*>(memory) - Header;
    newBytes -= static_cast<long long>(*reinterpret_cast<std::size_t*>(block));
    --newBlocks;
    std::free(block);
}

double Now()
{
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(now.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

double FileTimeMs(const FILETIME& time)
{
    ULARGE_INTEGER value;
    value.LowPart = time.dwLowDateTime;
    value.HighPart = time.dwHighDateTime;
    return static_cast<double>(value.QuadPart) / 10000.0;
}

struct Timeline {
    double loaded = 0;     // milliseconds from process creation to our static initialisation
    double start = 0;      // Now() then
    double form = 0;       // Now() at the form window's creation
    double lastControl = 0;
    double activated = 0;
    HWND window = nullptr;
};
Timeline timeline;
HHOOK hook = nullptr;

LRESULT CALLBACK Watch(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HCBT_CREATEWND) {
        const auto* create = reinterpret_cast<CBT_CREATEWNDA*>(lParam)->lpcs;
        const HWND created = reinterpret_cast<HWND>(wParam);
        char name[32] = {};
        GetClassNameA(created, name, sizeof name);
        if (!timeline.window && !create->hwndParent && lstrcmpA(name, "TForm1") == 0) {
            timeline.window = created;
            timeline.form = Now();
        } else if (timeline.window && create->hwndParent == timeline.window) {
            timeline.lastControl = Now();
        }
    } else if (code == HCBT_ACTIVATE && reinterpret_cast<HWND>(wParam) == timeline.window &&
               timeline.activated == 0) {
        timeline.activated = Now();
    }
    return CallNextHookEx(hook, code, wParam, lParam);
}

void MeasureHeaps(long long& bytes, long long& blocks)
{
    HANDLE heaps[64];
    const DWORD count = GetProcessHeaps(64, heaps);
    for (DWORD i = 0; i < count && i < 64; ++i) {
        if (!HeapLock(heaps[i]))
            continue;
        PROCESS_HEAP_ENTRY entry = {};
        while (HeapWalk(heaps[i], &entry))
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) {
                bytes += static_cast<long long>(entry.cbData);
                ++blocks;
            }
        HeapUnlock(heaps[i]);
    }
}

// Waits for the window to be up and answering, measures, reports, closes it.
DWORD WINAPI Report(void*)
{
    DWORD_PTR answer = 0;
    while (!timeline.window || !IsWindowVisible(timeline.window) || timeline.activated == 0 ||
           !SendMessageTimeoutA(timeline.window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 2000, &answer))
        Sleep(1);
    const double ready = Now();
    const long long ours = newBytes;
    const long long ourBlocks = newBlocks;
    long long heap = 0, blocks = 0;
    MeasureHeaps(heap, blocks);
    char line[400];
    const int length = std::snprintf(
        line, sizeof line,
        "probe load=%.2f main=%.2f controls=%.2f rest=%.2f ready=%.2f total=%.2f heap=%lld "
        "blocks=%lld new=%lld newblocks=%lld\n",
        timeline.loaded, timeline.form - timeline.start, timeline.lastControl - timeline.form,
        timeline.activated - timeline.lastControl, ready - timeline.activated,
        timeline.loaded + ready - timeline.start, heap, blocks, ours, ourBlocks);
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, static_cast<DWORD>(length), &written, nullptr);
    PostMessageA(timeline.window, WM_CLOSE, 0, 0);
    return 0;
}

struct Probe {
    Probe()
    {
        FILETIME created, exited, kernel, user, now;
        GetSystemTimePreciseAsFileTime(&now);
        timeline.start = Now();
        if (GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user))
            timeline.loaded = FileTimeMs(now) - FileTimeMs(created);
        hook = SetWindowsHookExA(WH_CBT, Watch, nullptr, GetCurrentThreadId());
        CloseHandle(CreateThread(nullptr, 0, Report, nullptr, 0, nullptr));
    }
};
// Before the program's own static objects.
__attribute__((init_priority(101))) Probe probe;

} // namespace

void* operator new(std::size_t size)
{
    if (void* memory = Allocate(size))
        return memory;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return Allocate(size);
}
void operator delete(void* memory) noexcept
{
    Release(memory);
}
void operator delete(void* memory, std::size_t) noexcept
{
    Release(memory);
}
void operator delete(void* memory, const std::nothrow_t&) noexcept
{
    Release(memory);
}
