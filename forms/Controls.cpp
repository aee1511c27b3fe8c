/*
 * Presents a combo box's list and a multi-line edit's text as TStrings that keep no copy of their
 * own: every read and write is a message to the child window. ComboBoxStrings maps each item to a
 * list entry through CB_ messages. MemoStrings treats the edit's whole text as lines ended by CR
 * LF and reads that text again on each Count or Get. TMemo subclasses its edit so that Tab leaves
 * it, and every memo shares one saved edit procedure.
 */
#include "forms/Controls.h"

#include <utility>
#include <vector>

#include "forms/Exception.h"

TControl::TControl(TComponent* owner, HWND handle, std::string name)
    : TComponent(owner), handle_(handle), name_(std::move(name))
{
}

void ComboBoxStrings::Clear()
{
    SendMessageA(combo_, CB_RESETCONTENT, 0, 0);
}

void ComboBoxStrings::Add(const std::string& line)
{
    // The list is not sorted, so CB_ADDSTRING appends.
    const LRESULT at = SendMessageA(combo_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
    // Both error codes are negative, so an index of zero or more means the string was stored.
    if (at == CB_ERR || at == CB_ERRSPACE)
        throw Exception("Cannot add an item to the list");
}

int ComboBoxStrings::Count() const
{
    return static_cast<int>(SendMessageA(combo_, CB_GETCOUNT, 0, 0));
}

std::string ComboBoxStrings::Get(int index) const
{
    const LRESULT length = SendMessageA(combo_, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
    // CB_ERR means the index is outside 0..Count-1, which includes -1.
    if (length == CB_ERR)
        throw Exception("List index out of bounds (" + std::to_string(index) + ")");
    // The extra byte holds the terminating null that CB_GETLBTEXT writes.
    std::vector<char> text(static_cast<size_t>(length) + 1);
    const LRESULT copied = SendMessageA(combo_, CB_GETLBTEXT, static_cast<WPARAM>(index),
                                        reinterpret_cast<LPARAM>(text.data()));
    // The count returned leaves out the null, so the string is cut there; a failed copy gives an
    // empty string.
    return std::string(text.data(), copied == CB_ERR ? 0 : static_cast<size_t>(copied));
}

TComboBox::TComboBox(TComponent* owner, HWND handle, std::string name)
    : TControl(owner, handle, std::move(name)), ItemList(handle)
{
}

int TComboBox::ItemIndex() const
{
    return static_cast<int>(SendMessageA(Handle(), CB_GETCURSEL, 0, 0));
}

void TComboBox::SetItemIndex(int index)
{
    SendMessageA(Handle(), CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

std::string MemoStrings::Text() const
{
    const int length = GetWindowTextLengthA(edit_);
    std::vector<char> text(static_cast<size_t>(length) + 1);
    // The copy can be shorter than the length asked for, so the count actually copied sets the
    // string's size.
    const int copied = GetWindowTextA(edit_, text.data(), length + 1);
    return std::string(text.data(), static_cast<size_t>(copied));
}

void MemoStrings::Clear()
{
    SetWindowTextA(edit_, "");
}

void MemoStrings::Add(const std::string& line)
{
    // Selecting the empty range end..end puts the caret after the last character, so EM_REPLACESEL
    // appends.
    const int end = GetWindowTextLengthA(edit_);
    std::string insert = line + "\r\n";
    // If the last line was typed without Enter, a CR LF goes in first so the new line does not
    // join it: "a" and Add("b") give "a\r\nb\r\n".
    if (end > 0) {
        const std::string text = Text();
        if (!text.ends_with("\r\n"))
            insert = "\r\n" + insert;
    }
    SendMessageA(edit_, EM_SETSEL, static_cast<WPARAM>(end), end);
    SendMessageA(edit_, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(insert.c_str()));
}

int MemoStrings::Count() const
{
    const std::string text = Text();
    int count = 0;
    // Each CR LF ends one line, and unterminated text after the last one counts as one more:
    // "a\r\nb" gives 2, "a\r\n" gives 1, "" gives 0.
    for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2))
        ++count;
    if (!text.empty() && !text.ends_with("\r\n"))
        ++count;
    return count;
}

std::string MemoStrings::Get(int index) const
{
    const std::string text = Text();
    size_t start = 0;
    // This loop steps past `index` CR LFs. For "a\r\nb\r\n" and index 1, start becomes 3 and the
    // result is "b"; for index 2, start is 6, the size of the text, so Get throws.
    for (int i = 0; i < index && start != std::string::npos; ++i) {
        start = text.find("\r\n", start);
        if (start != std::string::npos)
            start += 2;
    }
    if (index < 0 || start == std::string::npos || start >= text.size())
        throw Exception("List index out of bounds (" + std::to_string(index) + ")");
    // On an unterminated last line find returns npos, and substr cuts the too-long count off at
    // the end of the text.
    return text.substr(start, text.find("\r\n", start) - start);
}

namespace {

// Stores the edit class's own procedure, which every memo forwards to.
WNDPROC editProc = nullptr;

// A multi-line edit wants every key; the memo keeps Enter but lets Tab move
// on through the tab order (Ctrl+Tab still types a tab).
LRESULT CALLBACK MemoProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The edit answers first; then, for Tab without Ctrl held (high bit of GetKeyState), its claim
    // on the key is dropped.
    LRESULT result = CallWindowProcA(editProc, hwnd, message, wParam, lParam);
    if (message == WM_GETDLGCODE && wParam == VK_TAB && (GetKeyState(VK_CONTROL) & 0x8000) == 0)
        result &= ~(DLGC_WANTALLKEYS | DLGC_WANTTAB);
    return result;
}

} // namespace

TMemo::TMemo(TComponent* owner, HWND handle, std::string name)
    : TControl(owner, handle, std::move(name)), LineList(handle)
{
    // No limit on what a report may hold (the default stops near 32 KB).
    SendMessageA(handle, EM_SETLIMITTEXT, 0, 0);
    const auto previous = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(handle, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&MemoProc)));
    // Storing MemoProc here, as on a second subclassing of the same window, would make MemoProc
    // call itself without end.
    if (previous != &MemoProc)
        editProc = previous;
}
