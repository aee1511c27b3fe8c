/*
 * Drives another process's windows from a test by sending or posting window messages, and reads
 * back their class, text, placement, focus and combo box entries. Text is read as UTF-16 through
 * the W messages and turned into the ANSI code page by ToAnsi, so callers compare plain
 * std::string values. WaitFor polls a condition, and WaitForWindow uses it to find a visible
 * top-level window by caption. The Send helpers return once the target window has handled the
 * message, while the Post helpers return at once, so a caller that needs their effect must wait
 * for it, for instance with WaitFor.
 */
#include "tests/gui/Remote.h"

#include <memory>

std::string ToAnsi(const std::wstring& text)
{
    if (text.empty())
        return {};
    // The first call passes no buffer and only returns the byte count; the second fills a string
    // of exactly that size. The explicit length, rather than -1, keeps a terminating null out of
    // the count.
    const int size = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string converted(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), converted.data(),
                        size, nullptr, nullptr);
    return converted;
}

bool WaitFor(const std::function<bool()>& condition, DWORD milliseconds)
{
    const DWORD begin = GetTickCount();
    for (;;) {
        if (condition())
            return true;
        // Unsigned subtraction keeps the elapsed time right even when the tick count wraps between
        // begin and now. The condition is tested before the timeout, so it runs at least once even
        // when milliseconds is 0.
        if (GetTickCount() - begin >= milliseconds)
            return false;
        Sleep(20);
    }
}

HWND WaitForWindow(const char* caption, DWORD milliseconds)
{
    HWND found = nullptr;
    // Shown only when the form and its list are complete.
    WaitFor([&] { return (found = FindWindowA(nullptr, caption)) != nullptr && IsWindowVisible(found); },
            milliseconds);
    return found;
}

std::string ClassOf(HWND window)
{
    char name[256] = {};
    GetClassNameA(window, name, sizeof name);
    std::string text = name;
    if (const auto bang = text.rfind('!'); bang != std::string::npos)
        text.erase(0, bang + 1);
    return text;
}

std::string TextOf(HWND window)
{
    const LRESULT length = SendMessageW(window, WM_GETTEXTLENGTH, 0, 0);
    // One extra wide character leaves room for the null that WM_GETTEXT writes. Resizing to the
    // count it reports drops that null and trims the string if the text shrank between the two
    // messages.
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    const LRESULT copied = SendMessageW(window, WM_GETTEXT, static_cast<WPARAM>(text.size()),
                                        reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<size_t>(copied));
    return ToAnsi(text);
}

void SetText(HWND window, const std::string& text)
{
    // The text goes through the ANSI message, so it must be in the ANSI code page, the same form
    // TextOf returns.
    SendMessageA(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

RECT RectInParent(HWND window)
{
    RECT rect;
    GetWindowRect(window, &rect);
    POINT corners[2] = {{rect.left, rect.top}, {rect.right, rect.bottom}};
    ScreenToClient(GetParent(window), &corners[0]);
    ScreenToClient(GetParent(window), &corners[1]);
    return {corners[0].x, corners[0].y, corners[1].x, corners[1].y};
}

std::vector<HWND> Children(HWND parent)
{
    std::vector<HWND> children;
    // GW_CHILD gives the topmost child and GW_HWNDNEXT each next sibling below it, so only direct
    // children are listed.
    for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        children.push_back(child);
    return children;
}

HWND FocusIn(HWND window)
{
    GUITHREADINFO info = {};
    info.cbSize = sizeof info;
    // Focus is kept per thread, so the query goes to the thread that owns window. The result is
    // null if the query fails or that thread has no focused window.
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info))
        return nullptr;
    return info.hwndFocus;
}

std::vector<std::string> ComboItems(HWND combo)
{
    // Wine answers an ANSI CB_GETLBTEXT from another process with UTF-16.
    std::vector<std::string> items;
    const LRESULT count = SendMessageW(combo, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        const LRESULT length = SendMessageW(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0);
        // A failed length still adds an entry, so each index in the result matches the combo's own
        // index.
        if (length == CB_ERR) {
            items.push_back("<CB_ERR>");
            continue;
        }
        std::wstring text(static_cast<size_t>(length) + 1, L'\0');
        const LRESULT copied = SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(i),
                                            reinterpret_cast<LPARAM>(text.data()));
        text.resize(copied == CB_ERR ? 0 : static_cast<size_t>(copied));
        items.push_back(ToAnsi(text));
    }
    return items;
}

void Choose(HWND combo, int index)
{
    // CB_SETCURSEL does not notify the parent, so the notification is sent by hand, with the
    // control's ID in the low word and CBN_SELCHANGE in the high word.
    SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    const WPARAM id = static_cast<WPARAM>(GetDlgCtrlID(combo));
    SendMessageW(GetParent(combo), WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(combo));
}

void Click(HWND button)
{
    SendMessageW(button, BM_CLICK, 0, 0);
}

void PostClick(HWND button)
{
    PostMessageW(button, BM_CLICK, 0, 0);
}

void PostAltKey(HWND window, char letter)
{
    // In lParam the low word is a repeat count of 1, and bit 29 is the context code that marks Alt
    // as held.
    PostMessageW(window, WM_SYSCHAR, static_cast<WPARAM>(letter), 0x20000001);
}

void PostTab(HWND window)
{
    // Repeat count 1 and Tab's scan code 0x0F in bits 16 to 23. The key-up also sets bit 30 (key
    // was down) and bit 31 (being released).
    PostMessageW(window, WM_KEYDOWN, VK_TAB, 0x000F0001);
    PostMessageW(window, WM_KEYUP, VK_TAB, static_cast<LPARAM>(0xC00F0001u));
}

void SendDpiChanged(HWND window, int dpi, const RECT& suggested)
{
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    const std::unique_ptr<void, BOOL(WINAPI*)(HANDLE)> process(
        OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_WRITE, FALSE, processId), &CloseHandle);
    if (!process)
        return;
    const auto release = [&](void* memory) { VirtualFreeEx(process.get(), memory, 0, MEM_RELEASE); };
    // The remote block is freed only after SendMessageW has returned, which happens once the
    // handler has run. The release lambda holds process by reference, and remote is destroyed
    // before process, so the handle is still open when the block is freed.
    const std::unique_ptr<void, decltype(release)> remote(
        VirtualAllocEx(process.get(), nullptr, sizeof suggested, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE),
        release);
    // If allocation or writing fails, no message is sent.
    if (remote && WriteProcessMemory(process.get(), remote.get(), &suggested, sizeof suggested, nullptr))
        SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(remote.get()));
}
