// x86 probe for the emulated Wine setup: prints, reads the 32-bit registry
// view, opens a window, creates an in-process COM object, survives a fault. Each step given on
// the command line prints one line; a step that fails ends the program with
// exit code 1. Success ends with "probe: done" and exit code 7, so a run can
// tell the program's own code from the emulator's or Wine's.
#include "probeiface.h"

#include <cstdio>
#include <cstring>

namespace {

LARGE_INTEGER g_freq;
LARGE_INTEGER g_t0;

// Timings go to stderr so stdout stays exactly comparable.
void timing(const char* what) {
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    std::fprintf(stderr, "probe-time: %s %.1f ms\n", what,
                 1000.0 * double(t.QuadPart - g_t0.QuadPart) / double(g_freq.QuadPart));
}

struct Key {
    HKEY h = nullptr;
    Key() = default;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key() { if (h) RegCloseKey(h); }
};

bool stepRegistry() {
    const char* path = "Software\\KestrovaProbe";
    char value[64] = {};
    {
        Key k;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &k.h) != ERROR_SUCCESS) {
            std::printf("registry: key missing\n");
            return false;
        }
        DWORD type = 0, size = sizeof value - 1;
        if (RegQueryValueExA(k.h, "Answer", nullptr, &type,
                             reinterpret_cast<BYTE*>(value), &size) != ERROR_SUCCESS ||
            type != REG_SZ) {
            std::printf("registry: value missing\n");
            return false;
        }
    }
    // Written for the 32-bit view only, so the 64-bit view must not see it.
    Key k64;
    bool in64 = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ | KEY_WOW64_64KEY,
                              &k64.h) == ERROR_SUCCESS;
    std::printf("registry: Answer=%s, 64-bit view %s\n", value, in64 ? "has it" : "empty");
    return true;
}

LRESULT CALLBACK wndProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(w, msg, wp, lp);
}

bool stepWindow() {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = wndProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "KestrovaProbeWindow";
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    if (!RegisterClassA(&wc)) {
        std::printf("window: RegisterClass failed %lu\n", GetLastError());
        return false;
    }
    HWND w = CreateWindowExA(0, wc.lpszClassName, "Kestrova probe", WS_OVERLAPPEDWINDOW,
                             CW_USEDEFAULT, CW_USEDEFAULT, 320, 200, nullptr, nullptr,
                             wc.hInstance, nullptr);
    if (!w) {
        std::printf("window: CreateWindow failed %lu\n", GetLastError());
        return false;
    }
    ShowWindow(w, SW_SHOW);
    UpdateWindow(w);
    char title[64] = {};
    GetWindowTextA(w, title, sizeof title);
    PostMessageA(w, WM_CLOSE, 0, 0);
    MSG m;
    while (GetMessageA(&m, nullptr, 0, 0) > 0) {
        TranslateMessage(&m);
        DispatchMessageA(&m);
    }
    std::printf("window: \"%s\" shown and closed\n", title);
    return true;
}

bool stepCom() {
    HRESULT hr = CoInitialize(nullptr);
    if (FAILED(hr)) {
        std::printf("com: CoInitialize failed 0x%08lx\n", static_cast<unsigned long>(hr));
        return false;
    }
    bool ok = false;
    {
        IKestrovaProbe* p = nullptr;
        hr = CoCreateInstance(CLSID_KestrovaProbe, nullptr, CLSCTX_INPROC_SERVER,
                              CLSID_KestrovaProbe, reinterpret_cast<void**>(&p));
        if (FAILED(hr) || !p) {
            std::printf("com: CoCreateInstance failed 0x%08lx\n", static_cast<unsigned long>(hr));
        } else {
            timing("com created");
            char name[64] = {};
            p->name(name);
            long sum = p->add(40, 2);
            p->Release();
            std::printf("com: %s, add(40, 2)=%ld\n", name, sum);
            ok = true;
        }
    }
    CoUninitialize();
    return ok;
}

// A fault in guest code must reach Wine's exception dispatch through qemu's
// signal delivery, as a crashing driver's would.
void* g_jump[5];
volatile bool g_armed = false;
volatile ULONG_PTR g_faultAddress = 0;
volatile DWORD g_faultCode = 0;

void recover() { __builtin_longjmp(g_jump, 1); }

LONG CALLBACK onFault(EXCEPTION_POINTERS* e) {
    if (!g_armed) return EXCEPTION_CONTINUE_SEARCH;
    g_armed = false;
    g_faultCode = e->ExceptionRecord->ExceptionCode;
    if (e->ExceptionRecord->NumberParameters >= 2)
        g_faultAddress = e->ExceptionRecord->ExceptionInformation[1];
    e->ContextRecord->Eip = reinterpret_cast<DWORD>(&recover);
    return EXCEPTION_CONTINUE_EXECUTION;
}

__attribute__((noinline)) bool stepFault() {
    static volatile ULONG_PTR badAddress = 0x10;
    PVOID handler = AddVectoredExceptionHandler(1, onFault);
    bool caught = false;
    g_armed = true;
    if (__builtin_setjmp(g_jump) == 0) {
        *reinterpret_cast<volatile int*>(badAddress) = 1;
    } else {
        caught = true;
    }
    g_armed = false;
    RemoveVectoredExceptionHandler(handler);
    std::printf("fault: %s, code 0x%08lx at 0x%lx\n", caught ? "caught" : "not caught",
                static_cast<unsigned long>(g_faultCode),
                static_cast<unsigned long>(g_faultAddress));
    return caught && g_faultCode == EXCEPTION_ACCESS_VIOLATION;
}

// Wine's own pointer checks rely on the fault being reported as an access
// violation.
bool stepBadPointer() {
    static volatile ULONG_PTR badAddress = 0x10;
    BOOL bad = IsBadReadPtr(reinterpret_cast<const void*>(badAddress), 4);
    std::printf("badptr: IsBadReadPtr=%d\n", static_cast<int>(bad));
    return bad != FALSE;
}

}  // namespace

int main(int argc, char** argv) {
    QueryPerformanceFrequency(&g_freq);
    QueryPerformanceCounter(&g_t0);
    std::printf("probe: start, %d-bit\n", static_cast<int>(sizeof(void*) * 8));
    std::fflush(stdout);
    for (int i = 1; i < argc; ++i) {
        bool ok;
        if (std::strcmp(argv[i], "registry") == 0) ok = stepRegistry();
        else if (std::strcmp(argv[i], "window") == 0) ok = stepWindow();
        else if (std::strcmp(argv[i], "com") == 0) ok = stepCom();
        else if (std::strcmp(argv[i], "fault") == 0) ok = stepFault();
        else if (std::strcmp(argv[i], "badptr") == 0) ok = stepBadPointer();
        else {
            std::printf("probe: unknown step %s\n", argv[i]);
            return 2;
        }
        std::fflush(stdout);
        timing(argv[i]);
        if (!ok) return 1;
    }
    std::printf("probe: done\n");
    std::fflush(stdout);
    return 7;
}
