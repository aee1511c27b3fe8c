// Drives the running Kestrova window like a user, through window messages only,
// and prints one line per case: "ok <case>" or "FAIL <case>: <why>".
//
// Usage: guiclient <phase> [files...]
//   start   <drivers.txt>                    the window as it opens
//   check   <report.txt>                     Check on the first driver
//   actions <report.txt> <driver log>        presses, choices, keys, re-entrancy
//   close   <driver log>                     closing releases everything
//   empty   <driver log>                     the window with no driver installed
//   dpi <dpi>                                the layout at the display's DPI
//   dpichanged <dpi>                         WM_DPICHANGED to <dpi>, then the layout
//   rect                                     prints the window's screen rectangle
// The drivers are those of drivers.reg.in, in that order.

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "tests/gui/Remote.h"

namespace {

// Prints a vector as a bracketed list of quoted items, so {"a", "b"} prints as ["a", "b"].
// Verdict::Shown reaches it for vector values, and the Tab case uses it to report the focus path.
template <class T>
std::ostream& operator<<(std::ostream& out, const std::vector<T>& items)
{
    out << '[';
    for (size_t i = 0; i < items.size(); ++i)
        out << (i ? ", " : "") << '"' << items[i] << '"';
    return out << ']';
}

// The window is found by this exact title, and the close phase waits until no window has it.
constexpr const char* Caption = "Kestrova 1.00";

// Indexes into the list, as drivers.reg.in registers them.
constexpr int PlainDriver = 0;
// These indexes must match the list's item order, which the start phase checks against
// drivers.txt. If the registration order changes, they must move with it.
constexpr int RefusingDriver = 1;  // refuses the buffer sizes: a failing check
// The actions phase expects this driver's log to show "reentrant controlPanel clicks Check" while
// its panel is open and "reentrant destroyed" once the cycle ends.
constexpr int ReentrantDriver = 5; // its panel clicks Check and pumps messages

// One case's findings.
class Verdict {
public:
    // Records `what` as a failure when `holds` is false. A case passes only if nothing was added.
    void That(bool holds, const std::string& what)
    {
        if (!holds)
            Add(what);
    }
    template <class T>
    void Equal(const std::string& what, const T& actual, const T& expected)
    {
        // Needs only operator== and stream output. For example, an item index of 2 against 0 adds
        // "item index is 2, expected 0".
        if (!(actual == expected)) {
            std::ostringstream text;
            text << what << " is " << Shown(actual) << ", expected " << Shown(expected);
            Add(text.str());
        }
    }
    const std::string& Failures() const { return failures_; }

private:
    template <class T>
    static std::string Shown(const T& value)
    {
        std::ostringstream text;
        // String-like values are quoted and escaped so that CR LF differences in the memo show.
        // Other values, vectors included, go through operator<<.
        if constexpr (std::is_convertible_v<T, std::string>)
            text << '"' << Escaped(value) << '"';
        else
            text << value;
        return text.str();
    }
    static std::string Escaped(const std::string& value)
    {
        std::string text;
        for (char c : value) {
            if (c == '\r')
                text += "\\r";
            else if (c == '\n')
                text += "\\n";
            else
                text += c;
        }
        // Caps the escaped text at 300 characters so that a whole memo in a failure line stays
        // readable. A 400-character text keeps its first 300 characters followed by "...".
        return text.size() > 300 ? text.substr(0, 300) + "..." : text;
    }
    // Findings build up into one line separated by "; ", matching the one result line printed per
    // case.
    void Add(const std::string& what) { failures_ += (failures_.empty() ? "" : "; ") + what; }

    std::string failures_;
};

int failed = 0;

// Runs one case's body against a fresh Verdict and prints its single result line. Each failure
// raises the global count that decides main's exit code.
void Case(const char* name, const std::function<void(Verdict&)>& body)
{
    Verdict verdict;
    body(verdict);
    if (verdict.Failures().empty()) {
        std::printf("ok   %s\n", name);
    } else {
        std::printf("FAIL %s: %s\n", name, verdict.Failures().c_str());
        ++failed;
    }
    // Flushed after every case so that a reader of the pipe sees each result before the next case
    // starts, since a later case may wait a long time on the window.
    std::fflush(stdout);
}

std::vector<std::string> ReadLines(const std::string& path)
{
    std::vector<std::string> lines;
    // Opened in binary and the trailing CR stripped by hand, so a file with either line ending
    // gives the same lines. A missing file gives an empty vector.
    std::ifstream file(path, std::ios::binary);
    for (std::string line; std::getline(file, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    // Streams the whole file into the string. A missing file gives an empty string.
    text << file.rdbuf();
    return text.str();
}

// The memo holds each line followed by CR LF.
std::string MemoText(const std::vector<std::string>& lines)
{
    // For example, {"a", "b"} gives "a\r\nb\r\n": the last line also ends with CR LF.
    std::string text;
    for (const auto& line : lines)
        text += line + "\r\n";
    return text;
}

// The test driver's log from `offset` on: one line per driver call.
struct DriverLog {
    std::string path;
    size_t offset = 0;

    // Remembers the log's current size so that Since returns only calls made after this point.
    // Every call re-reads the whole file.
    void Mark() { offset = ReadFile(path).size(); }
    std::string Since() const
    {
        const std::string text = ReadFile(path);
        // If the log has not grown past the mark, nothing counts as new.
        return text.size() > offset ? text.substr(offset) : std::string();
    }
    bool WaitFor(const std::string& line, DWORD milliseconds) const
    {
        // Polls the log until the text appears after the mark or the time runs out. The leading ::
        // reaches the free WaitFor helper rather than this member.
        return ::WaitFor([&] { return Since().find(line) != std::string::npos; }, milliseconds);
    }
    static int Count(const std::string& text, const std::string& what)
    {
        int count = 0;
        // The search resumes one character past each match, so overlapping occurrences are all
        // counted.
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++count;
        return count;
    }
};

// How long to wait for the window: KESTROVA_WINDOW_WAIT_MS, else 30 s
// (an emulated program takes longer to start).
DWORD WindowWait()
{
    const char* text = std::getenv("KESTROVA_WINDOW_WAIT_MS");
    // An unset, non-numeric, zero or negative value falls back to 30000 ms.
    const long milliseconds = text ? std::strtol(text, nullptr, 10) : 0;
    return milliseconds > 0 ? static_cast<DWORD>(milliseconds) : 30000;
}

// The window's controls, found as a user sees them: by kind and caption.
struct Window {
    HWND form = nullptr;
    HWND combo = nullptr;
    HWND check = nullptr;
    HWND panel = nullptr;
    HWND memo = nullptr;
    std::vector<HWND> labels;  // top to bottom: Label2, Label1, Label3

    bool Find()
    {
        // Waits for the top-level window with the exact caption, then sorts its children by class
        // name and, for buttons, by caption.
        form = WaitForWindow(Caption, WindowWait());
        if (!form)
            return false;
        for (HWND child : Children(form)) {
            const std::string kind = ClassOf(child);
            // Class names are compared without regard to case. A later control of the same kind
            // overwrites an earlier one, while every Static is kept.
            if (_stricmp(kind.c_str(), "ComboBox") == 0)
                combo = child;
            else if (_stricmp(kind.c_str(), "Edit") == 0)
                memo = child;
            else if (_stricmp(kind.c_str(), "Button") == 0 && TextOf(child) == "&Check")
                check = child;
            else if (_stricmp(kind.c_str(), "Button") == 0 && TextOf(child) == "&Panel")
                panel = child;
            else if (_stricmp(kind.c_str(), "Static") == 0)
                labels.push_back(child);
        }
        // Orders the labels by their top edge so that indexes 0, 1 and 2 are Label2, Label1 and
        // Label3 as in Design. ControlOf relies on this order.
        std::sort(labels.begin(), labels.end(),
                  [](HWND a, HWND b) { return RectInParent(a).top < RectInParent(b).top; });
        // Succeeds only when every control was found and there are exactly three labels, which
        // keeps ControlOf's label indexes valid.
        return combo && check && panel && memo && labels.size() == 3;
    }
};

// The form's place and client size, and the list's item height, as designed
// (at 96 DPI).
constexpr int FormLeft = 239, FormTop = 259, ClientWidth = 368, ClientHeight = 380;
// These numbers are used as they stand by the start phase and through Scaled by the DPI phases.
constexpr int ComboItemHeight = 15;

// The design of the window, written from its design table.
struct DesignRow {
    const char* name;
    const char* windowClass;
    int left, top, width, height;
    const char* caption;  // nullptr: not fixed (our credit lines, the combo box)
    DWORD required;       // style bits that must be set
    DWORD forbidden;      // style bits that must be clear
    DWORD typeMask;       // and (style & typeMask) == type
    DWORD type;
};

// Each row is checked as its own case in the start phase and scaled in the layout cases. The combo
// must be a drop-down list and unsorted, so items keep registry order. The memo must be multi-line
// and vertically scrolled, with no horizontal scrolling and no read-only style. Labels must not be
// tab stops.
const DesignRow Design[] = {
    {"DevCmb", "ComboBox", 24, 24, 153, 23, nullptr, WS_TABSTOP, CBS_SORT, 0x3, CBS_DROPDOWNLIST},
    {"Button1", "Button", 195, 23, 75, 25, "&Check", WS_TABSTOP, 0, BS_TYPEMASK, BS_PUSHBUTTON},
    {"Button2", "Button", 280, 23, 75, 25, "&Panel", WS_TABSTOP, 0, BS_TYPEMASK, BS_PUSHBUTTON},
    {"Memo1", "Edit", 24, 64, 249, 233, nullptr, WS_TABSTOP | ES_MULTILINE | WS_VSCROLL,
     WS_HSCROLL | ES_AUTOHSCROLL | ES_READONLY, 0, 0},
    {"Label2", "Static", 24, 312, 140, 15, nullptr, 0, WS_TABSTOP, 0, 0},
    {"Label1", "Static", 24, 331, 167, 15, "ASIO Technology by Steinberg.", 0, WS_TABSTOP, 0, 0},
    {"Label3", "Static", 24, 349, 142, 15, nullptr, 0, WS_TABSTOP, 0, 0},
};

// Maps a Design name to the control found. Any name not matched above falls through to the third
// label, so only Design's names may be passed.
HWND ControlOf(const Window& window, const std::string& name)
{
    if (name == "DevCmb") return window.combo;
    if (name == "Button1") return window.check;
    if (name == "Button2") return window.panel;
    if (name == "Memo1") return window.memo;
    if (name == "Label2") return window.labels[0];
    if (name == "Label1") return window.labels[1];
    return window.labels[2];
}

std::string NameOf(const Window& window, HWND control)
{
    for (const auto& row : Design)
        if (ControlOf(window, row.name) == control)
            return row.name;
    // A handle not in the design is "another window", and a null handle, such as no focus, is
    // "none".
    return control ? "another window" : "none";
}

// The form's font (Arial, height -12 at 96 DPI, ANSI) at `dpi`, selected
// into a screen DC for measuring.
class FormFont {
public:
    // Members initialise in declaration order (DC, font, previous font), so the font exists before
    // it is selected. At 144 DPI the height is MulDiv(-12, 144, 96) = -18. A negative height asks
    // for the character height rather than the cell height.
    explicit FormFont(int dpi)
        : screen_(GetDC(nullptr)),
          font_(CreateFontA(MulDiv(-12, dpi, 96), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                            ANSI_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                            DEFAULT_PITCH | FF_DONTCARE, "Arial")),
          previous_(SelectObject(screen_, font_))
    {
    }
    FormFont(const FormFont&) = delete;
    FormFont& operator=(const FormFont&) = delete;
    // Puts the DC's former font back before deleting this one, so that no deleted font stays
    // selected. It then returns the screen DC.
    ~FormFont()
    {
        SelectObject(screen_, previous_);
        DeleteObject(font_);
        ReleaseDC(nullptr, screen_);
    }

    int Width(const std::string& text) const
    {
        SIZE size = {};
        GetTextExtentPoint32A(screen_, text.c_str(), static_cast<int>(text.size()), &size);
        return static_cast<int>(size.cx);
    }
    // Where the text's last glyph ends: its width less the blank after it.
    int InkWidth(const std::string& text) const
    {
        ABC last = {};
        // abcC is the space after the last glyph's ink. If the text is empty or the widths cannot
        // be read, the full advance width is used. For example, a width of 100 with abcC 1 gives
        // 99.
        if (text.empty() || !GetCharABCWidthsA(screen_, static_cast<unsigned char>(text.back()),
                                               static_cast<unsigned char>(text.back()), &last))
            return Width(text);
        return Width(text) - last.abcC;
    }
    // The distance between two lines of a memo in this font.
    int LineHeight() const
    {
        TEXTMETRICA metrics = {};
        GetTextMetricsA(screen_, &metrics);
        // tmHeight is ascent plus descent without external leading. The layout cases expect the
        // memo's line spacing to equal it.
        return static_cast<int>(metrics.tmHeight);
    }

private:
    HDC screen_;
    HFONT font_;
    HGDIOBJ previous_;
};

// Measured at 96 DPI because the start phase checks the unscaled design.
int TextWidth(const std::string& text)
{
    return FormFont(96).Width(text);
}

void StartPhase(const Window& window, const std::string& driversFile)
{
    Case("first driver selected at start", [&](Verdict& v) {
        // CB_GETCURSEL returns -1 when nothing is selected, so 0 means the first driver is chosen.
        v.Equal("item index", static_cast<int>(SendMessageW(window.combo, CB_GETCURSEL, 0, 0)), 0);
    });
    Case("drivers listed in registry order, long names cut", [&](Verdict& v) {
        // drivers.txt holds the expected items one per line, already cut to the length the list
        // shows.
        v.Equal("items", ComboItems(window.combo), ReadLines(driversFile));
    });
    Case("memo starts empty", [&](Verdict& v) { v.Equal("memo", TextOf(window.memo), std::string()); });

    Case("form: caption, position, client area, border", [&](Verdict& v) {
        RECT frame, client;
        GetWindowRect(window.form, &frame);
        GetClientRect(window.form, &client);
        v.Equal("caption", TextOf(window.form), std::string(Caption));
        v.Equal("left", static_cast<int>(frame.left), FormLeft);
        v.Equal("top", static_cast<int>(frame.top), FormTop);
        v.Equal("client width", static_cast<int>(client.right), ClientWidth);
        v.Equal("client height", static_cast<int>(client.bottom), ClientHeight);
        const DWORD style = static_cast<DWORD>(GetWindowLongW(window.form, GWL_STYLE));
        const DWORD wanted = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
        v.That((style & wanted) == wanted, "caption, system menu, minimise and maximise boxes");
        v.That((style & WS_THICKFRAME) == 0, "border not sizeable");
        // DM_GETDEFID puts DC_HASDEFID in the high word only when the dialog has a default push
        // button.
        const LRESULT defaultId = SendMessageW(window.form, DM_GETDEFID, 0, 0);
        v.That(HIWORD(defaultId) != DC_HASDEFID, "no default button");
    });

    for (const auto& row : Design) {
        // One case per control, so a fault in one control does not hide the others. The temporary
        // name lives until Case has printed it.
        Case((std::string("design of ") + row.name).c_str(), [&](Verdict& v) {
            const HWND control = ControlOf(window, row.name);
            const RECT rect = RectInParent(control);
            v.Equal("class", ClassOf(control), std::string(row.windowClass));
            v.Equal("left", static_cast<int>(rect.left), row.left);
            v.Equal("top", static_cast<int>(rect.top), row.top);
            v.Equal("width", static_cast<int>(rect.right - rect.left), row.width);
            v.Equal("height", static_cast<int>(rect.bottom - rect.top), row.height);
            if (row.caption)
                v.Equal("caption", TextOf(control), std::string(row.caption));
            const DWORD style = static_cast<DWORD>(GetWindowLongW(control, GWL_STYLE));
            v.That((style & row.required) == row.required, "required style bits");
            v.That((style & row.forbidden) == 0, "forbidden style bits");
            v.That((style & row.typeMask) == row.type, "kind of control");
            // Besides its row's own bits, every control must be visible and not disabled.
            v.That((style & WS_VISIBLE) && !(style & WS_DISABLED), "visible and enabled");
        });
    }
    Case("combo box item height", [&](Verdict& v) {
        v.Equal("item height", static_cast<int>(SendMessageW(window.combo, CB_GETITEMHEIGHT, 0, 0)), ComboItemHeight);
    });
    Case("credit lines are ours and fit their labels", [&](Verdict& v) {
        // Checks the first and third labels, whose captions Design leaves open. Each must be
        // non-empty, differ from the fixed middle line and fit its label at 96 DPI.
        for (HWND label : {window.labels[0], window.labels[2]}) {
            const std::string text = TextOf(label);
            const RECT rect = RectInParent(label);
            v.That(!text.empty() && text != TextOf(window.labels[1]), "a credit line of our own");
            v.That(TextWidth(text) <= rect.right - rect.left, "\"" + text + "\" fits its label");
        }
    });
    Case("tab order", [&](Verdict& v) {
        std::vector<std::string> order;
        // The first four children, in the order Children returns them, must be the tab stops in
        // design order. The labels may follow in any order.
        for (HWND child : Children(window.form))
            order.push_back(NameOf(window, child));
        const std::vector<std::string> tabStops = {"DevCmb", "Button1", "Button2", "Memo1"};
        v.Equal("first children", std::vector<std::string>(order.begin(), order.begin() + 4), tabStops);
        std::vector<std::string> walked;
        HWND at = GetNextDlgTabItem(window.form, nullptr, FALSE);
        // Five steps from the start, so the walk must wrap from the memo back to the combo. It
        // stops early if a step finds no control.
        for (int i = 0; i < 5 && at; ++i, at = GetNextDlgTabItem(window.form, at, FALSE))
            walked.push_back(NameOf(window, at));
        v.Equal("GetNextDlgTabItem", walked,
                std::vector<std::string>{"DevCmb", "Button1", "Button2", "Memo1", "DevCmb"});
    });
}

void CheckPhase(const Window& window, const std::string& reportFile)
{
    Case("Check shows the report", [&](Verdict& v) {
        // Selects the plain driver, presses Check and expects the memo to hold the report file's
        // lines, each ending in CR LF.
        Choose(window.combo, PlainDriver);
        Click(window.check);
        v.Equal("memo", TextOf(window.memo), MemoText(ReadLines(reportFile)));
    });
}

void ActionsPhase(const Window& window, const std::string& reportFile, DriverLog log)
{
    const std::string report = MemoText(ReadLines(reportFile));
    // Selects the plain driver, presses Check and tells whether the memo then holds the report.
    // Several cases use it to start from a known state.
    auto showReport = [&] {
        Choose(window.combo, PlainDriver);
        Click(window.check);
        return TextOf(window.memo) == report;
    };

    Case("Panel leaves the memo as it was", [&](Verdict& v) {
        v.That(showReport(), "report shown first");
        log.Mark();
        Click(window.panel);
        // Looks for the plain driver's controlPanel line among the calls logged since the mark.
        v.That(log.Since().find("plain controlPanel") != std::string::npos, "the driver's panel asked for");
        v.Equal("memo", TextOf(window.memo), report);
    });
    Case("choosing another driver changes nothing", [&](Verdict& v) {
        log.Mark();
        Choose(window.combo, RefusingDriver);
        Choose(window.combo, ReentrantDriver);
        v.Equal("memo", TextOf(window.memo), report);
        // Selecting a driver alone must call no driver at all, so the log must not grow.
        v.Equal("driver calls", log.Since(), std::string());
    });
    Case("failing Check after a successful one empties the memo", [&](Verdict& v) {
        v.That(showReport(), "report shown first");
        Choose(window.combo, RefusingDriver);
        Click(window.check);
        // A refused check must not leave the earlier report in place.
        v.Equal("memo", TextOf(window.memo), std::string());
    });
    Case("Check replaces what the user typed", [&](Verdict& v) {
        SetText(window.memo, "typed by hand\r\n");
        v.That(showReport(), "report replaces the text");
    });
    Case("Alt+C presses Check", [&](Verdict& v) {
        Choose(window.combo, RefusingDriver);
        Click(window.check);
        Choose(window.combo, PlainDriver);
        // The key goes to the focused control, or to the combo if nothing has focus. It is posted,
        // so the memo is polled for up to 5 s. The refused check just before empties the memo, so
        // seeing the report proves the key pressed Check.
        PostAltKey(FocusIn(window.form) ? FocusIn(window.form) : window.combo, 'c');
        v.That(WaitFor([&] { return TextOf(window.memo) == report; }, 5000), "report shown");
    });
    Case("Alt+P presses Panel", [&](Verdict& v) {
        log.Mark();
        // Alt+P must open the panel and, as with a click, leave the memo alone.
        PostAltKey(FocusIn(window.form) ? FocusIn(window.form) : window.combo, 'p');
        v.That(log.WaitFor("plain controlPanel", 5000), "the driver's panel asked for");
        v.Equal("memo", TextOf(window.memo), report);
    });
    Case("Tab walks DevCmb, Check, Panel, memo", [&](Verdict& v) {
        // Starts from wherever focus is now. Four Tabs add four more names, five in all.
        std::vector<std::string> walked = {NameOf(window, FocusIn(window.form))};
        for (int i = 0; i < 4; ++i) {
            const HWND before = FocusIn(window.form);
            PostTab(before ? before : window.combo);
            // Waits up to 2 s for focus to move. If it never moves, the repeated name makes the
            // cycle check below fail.
            WaitFor([&] { return FocusIn(window.form) != before; }, 2000);
            walked.push_back(NameOf(window, FocusIn(window.form)));
        }
        const std::vector<std::string> cycle = {"DevCmb", "Button1", "Button2", "Memo1"};
        bool follows = false;
        // Accepts the walk if it follows the cycle from any starting point. For example, Button2,
        // Memo1, DevCmb, Button1, Button2 matches from start 2.
        for (size_t start = 0; start < cycle.size(); ++start) {
            bool all = true;
            for (size_t i = 0; i < walked.size(); ++i)
                all = all && walked[i] == cycle[(start + i) % cycle.size()];
            follows = follows || all;
        }
        std::ostringstream text;
        text << "focus went " << walked;
        v.That(follows, text.str());
    });
    Case("presses during a driver's panel start nothing", [&](Verdict& v) {
        v.That(showReport(), "report shown first");
        Choose(window.combo, ReentrantDriver);
        log.Mark();
        PostClick(window.panel);
        // Posted so that this client is not blocked while the panel runs its own message loop. The
        // log line shows the panel is open and has pressed Check.
        v.That(log.WaitFor("reentrant controlPanel clicks Check", 10000), "panel open");
        // While the panel pumps: the window answers, and our own press does nothing.
        DWORD_PTR length = 0;
        // With SMTO_ABORTIFHUNG and 500 ms, the send fails unless the window answers while the
        // panel is still open.
        v.That(SendMessageTimeoutW(window.memo, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 500, &length) != 0,
               "window answers during the panel");
        // Presses sent while the panel is open. Their results are ignored; the counts below must
        // show they started no driver work.
        SendMessageTimeoutW(window.check, BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, 2000, nullptr);
        SendMessageTimeoutW(window.panel, BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, 2000, nullptr);
        v.That(log.WaitFor("reentrant destroyed", 10000), "panel cycle ended");
        const std::string calls = log.Since();
        // Exactly one instance and one panel call. No getChannels line may appear, since that call
        // marks a check cycle having started.
        v.Equal("instances created", DriverLog::Count(calls, " created"), 1);
        v.Equal("controlPanel calls", DriverLog::Count(calls, "controlPanel clicks Check"), 1);
        v.Equal("check cycles", DriverLog::Count(calls, "getChannels"), 0);
        v.Equal("memo", TextOf(window.memo), report);
        // Once the panel ends, a normal Check must work again.
        v.That(showReport(), "Check works again afterwards");
    });
}

void ClosePhase(const Window& window, DriverLog log)
{
    Case("closing the window releases every driver", [&](Verdict& v) {
        // Posted so that the window closes on its own thread. The case polls up to 10 s for it to
        // disappear.
        PostMessageW(window.form, WM_CLOSE, 0, 0);
        v.That(WaitFor([] { return FindWindowA(nullptr, Caption) == nullptr; }, 10000), "window gone");
        const std::string calls = log.Since();
        // The log is not marked here, so the whole file is searched. The last " live=" entry must
        // read exactly " live=0" followed by a line end, so " live=10" fails. A log with no such
        // entry also passes.
        const size_t last = calls.rfind(" live=");
        v.That(last == std::string::npos || calls.compare(last, 8, " live=0\n") == 0,
               "no driver instance left");
    });
}

void EmptyPhase(const Window& window, DriverLog log)
{
    const std::string typed = "typed by hand\r\n";
    // With no driver registered, the list must be empty and nothing selected (-1).
    Case("empty registry: empty list, no selection", [&](Verdict& v) {
        v.Equal("items", ComboItems(window.combo), std::vector<std::string>());
        v.Equal("item index", static_cast<int>(SendMessageW(window.combo, CB_GETCURSEL, 0, 0)), -1);
    });
    Case("empty registry: Check empties the memo", [&](Verdict& v) {
        SetText(window.memo, typed);
        Click(window.check);
        v.Equal("memo", TextOf(window.memo), std::string());
    });
    Case("empty registry: Panel does nothing", [&](Verdict& v) {
        SetText(window.memo, typed);
        log.Mark();
        Click(window.panel);
        v.Equal("memo", TextOf(window.memo), typed);
        v.Equal("driver calls", log.Since(), std::string());
    });
}

// The layout at `dpi`: the design's pixels scaled by dpi / 96, rounded to
// nearest, for every control, the font and the list's items.
int Scaled(int designPixels, int dpi)
{
    // For example, a width of 153 at 144 DPI is 229.5, which MulDiv rounds to 230.
    return MulDiv(designPixels, dpi, 96);
}

// The memo's distance from one line to the next: the height of its font.
int MemoLineHeight(HWND memo)
{
    const std::string before = TextOf(memo);
    // Writes two lines and reads the positions of character 0 and character 3, the '2' after CR
    // LF. It then restores the memo's text.
    SetText(memo, "1\r\n2");
    const LRESULT first = SendMessageW(memo, EM_POSFROMCHAR, 0, 0);
    const LRESULT second = SendMessageW(memo, EM_POSFROMCHAR, 3, 0);
    SetText(memo, before);
    // EM_POSFROMCHAR puts y in the high word. The casts to short keep negative positions, as in a
    // scrolled memo, signed.
    return static_cast<short>(HIWORD(second)) - static_cast<short>(HIWORD(first));
}

void LayoutCases(const Window& window, int dpi)
{
    // Suffix added to each case name so that results from different DPIs can be told apart.
    const std::string at = " at " + std::to_string(dpi) + " dpi";
    for (const auto& row : Design) {
        Case(("layout of " + std::string(row.name) + at).c_str(), [&](Verdict& v) {
            const RECT rect = RectInParent(ControlOf(window, row.name));
            v.Equal("left", static_cast<int>(rect.left), Scaled(row.left, dpi));
            v.Equal("top", static_cast<int>(rect.top), Scaled(row.top, dpi));
            v.Equal("width", static_cast<int>(rect.right - rect.left), Scaled(row.width, dpi));
            v.Equal("height", static_cast<int>(rect.bottom - rect.top), Scaled(row.height, dpi));
        });
    }
    // Wine answers WM_GETFONT from another process with 0: the memo's line
    // height shows the font the form gave its controls.
    Case(("the form's font, scaled" + at).c_str(), [&](Verdict& v) {
        // Compares the memo's line spacing with the height of Arial -12 scaled to this DPI.
        v.Equal("memo line height", MemoLineHeight(window.memo), FormFont(dpi).LineHeight());
    });
    Case(("combo box item height" + at).c_str(), [&](Verdict& v) {
        v.Equal("item height", static_cast<int>(SendMessageW(window.combo, CB_GETITEMHEIGHT, 0, 0)),
                Scaled(ComboItemHeight, dpi));
    });
    Case(("labels' texts fit" + at).c_str(), [&](Verdict& v) {
        const FormFont font(dpi);
        for (HWND label : window.labels) {
            const std::string text = TextOf(label);
            const RECT rect = RectInParent(label);
            // InkWidth, unlike the start phase's Width, ignores the blank after the last glyph, so
            // the text fits if its ink ends inside the label.
            v.That(font.InkWidth(text) <= rect.right - rect.left, "\"" + text + "\" fits its label");
        }
    });
}

void DpiPhase(const Window& window, int dpi)
{
    // The form's place and client size must scale too. For example, FormLeft 239 at 120 DPI is
    // 298.75, rounded to 299.
    Case(("form at " + std::to_string(dpi) + " dpi: position and client area").c_str(), [&](Verdict& v) {
        RECT frame, client;
        GetWindowRect(window.form, &frame);
        GetClientRect(window.form, &client);
        v.Equal("left", static_cast<int>(frame.left), Scaled(FormLeft, dpi));
        v.Equal("top", static_cast<int>(frame.top), Scaled(FormTop, dpi));
        v.Equal("client width", static_cast<int>(client.right), Scaled(ClientWidth, dpi));
        v.Equal("client height", static_cast<int>(client.bottom), Scaled(ClientHeight, dpi));
    });
    LayoutCases(window, dpi);
}

// As Windows does when the window moves to a display of another DPI: the
// message with the new DPI and a rectangle for the window's new size (and,
// here, a place a little further on).
void DpiChangedPhase(const Window& window, int dpi)
{
    RECT frame;
    GetWindowRect(window.form, &frame);
    const DWORD style = static_cast<DWORD>(GetWindowLongW(window.form, GWL_STYLE));
    const DWORD exStyle = static_cast<DWORD>(GetWindowLongW(window.form, GWL_EXSTYLE));
    // The client area the window should have at the new DPI, grown to a full frame for the form's
    // styles at that DPI. FALSE means no menu.
    RECT suggested = {0, 0, Scaled(ClientWidth, dpi), Scaled(ClientHeight, dpi)};
    AdjustWindowRectExForDpi(&suggested, style, FALSE, exStyle, static_cast<UINT>(dpi));
    // Places the suggested frame 8 px right of and below the current one, so the case can tell the
    // window took the rectangle rather than staying put.
    OffsetRect(&suggested, frame.left + 8 - suggested.left, frame.top + 8 - suggested.top);
    SendDpiChanged(window.form, dpi, suggested);
    Case(("WM_DPICHANGED to " + std::to_string(dpi) + " dpi: the window takes the suggested rectangle").c_str(),
         [&](Verdict& v) {
             RECT now;
             GetWindowRect(window.form, &now);
             // All four edges must match the suggested rectangle exactly.
             v.Equal("left", static_cast<int>(now.left), static_cast<int>(suggested.left));
             v.Equal("top", static_cast<int>(now.top), static_cast<int>(suggested.top));
             v.Equal("right", static_cast<int>(now.right), static_cast<int>(suggested.right));
             v.Equal("bottom", static_cast<int>(now.bottom), static_cast<int>(suggested.bottom));
         });
    LayoutCases(window, dpi);
}

} // namespace

int main(int argc, char** argv)
{
    // True pixels: the window's own, never scaled for a client of 96 DPI.
    SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    // Arguments after the program name. args[0] names the phase.
    const std::vector<std::string> args(argv + 1, argv + argc);
    const std::string phase = args.empty() ? "" : args[0];
    // A missing argument becomes an empty string. An empty path reads as an empty file, and atoi
    // of it gives 0.
    auto arg = [&](size_t i) { return i < args.size() ? args[i] : std::string(); };

    Window window;
    // Every phase, including rect, needs the window and its controls first. Otherwise one FAIL
    // line is printed and the exit code is 1.
    if (!window.Find()) {
        std::printf("FAIL %s: window \"%s\" and its controls not found\n", phase.c_str(), Caption);
        return 1;
    }
    // The log path stays empty unless the phase's arguments supply it.
    DriverLog log;
    if (phase == "rect") {
        RECT frame;
        GetWindowRect(window.form, &frame);
        // Prints the frame as WIDTHxHEIGHT+LEFT+TOP.
        std::printf("%ldx%ld+%ld+%ld\n", frame.right - frame.left, frame.bottom - frame.top,
                    frame.left, frame.top);
    } else if (phase == "start") {
        StartPhase(window, arg(1));
    } else if (phase == "check") {
        CheckPhase(window, arg(1));
    } else if (phase == "actions") {
        log.path = arg(2);
        ActionsPhase(window, arg(1), log);
    } else if (phase == "close") {
        log.path = arg(1);
        ClosePhase(window, log);
    } else if (phase == "empty") {
        log.path = arg(1);
        EmptyPhase(window, log);
    } else if (phase == "dpi") {
        DpiPhase(window, std::atoi(arg(1).c_str()));
    } else if (phase == "dpichanged") {
        DpiChangedPhase(window, std::atoi(arg(1).c_str()));
    } else {
        std::printf("FAIL usage: guiclient start|check|actions|close|empty|dpi|dpichanged|rect [args]\n");
        // Exit code 2 separates a usage error from failed cases, which exit with 1.
        return 2;
    }
    // 0 only when every case in the phase passed.
    return failed == 0 ? 0 : 1;
}
