#include "forms/Forms.h"

namespace {

const char* WindowClassOf(ControlKind kind)
{
    switch (kind) {
    case ControlKind::ComboBox: return "COMBOBOX";
    case ControlKind::Button: return "BUTTON";
    case ControlKind::Memo: return "EDIT";
    case ControlKind::Label: return "STATIC";
    }
    return "STATIC";
}

// Rows with a tab order first, in that order, then the others as listed: the
// order of creation is the order Tab walks. (An insertion sort: a form has a
// handful of rows, and std::stable_sort costs the program a kilobyte.)
std::vector<const ControlDesign*> InCreationOrder(std::span<const ControlDesign> rows)
{
    // As unsigned, a tab order of -1 sorts last.
    const auto key = [](const ControlDesign* row) { return static_cast<unsigned>(row->tabOrder); };
    std::vector<const ControlDesign*> order;
    for (const auto& row : rows) {
        auto at = order.end();
        while (at != order.begin() && key(at[-1]) > key(&row))
            --at;
        order.insert(at, &row);
    }
    return order;
}

void RegisterFormClass(const char* className, HINSTANCE instance, WNDPROC proc)
{
    WNDCLASSA windowClass = {};
    if (GetClassInfoA(instance, className, &windowClass))
        return;
    windowClass.lpfnWndProc = proc;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconA(nullptr, reinterpret_cast<LPCSTR>(IDI_APPLICATION));
    windowClass.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = className;
    if (!RegisterClassA(&windowClass))
        throw Exception(std::string("Cannot register window class ") + className);
}

constexpr int FirstControlId = 100;  // clear of IDOK and IDCANCEL: no default or cancel button
constexpr int DropDownItems = 8;

} // namespace

TForm::TForm(TComponent* owner, const FormDesign& design, std::span<const ControlDesign> controls)
    : TComponent(owner), design_(design), rows_(controls), dpi_(SystemDpi())
{
    const HINSTANCE instance = GetModuleHandleA(nullptr);
    RegisterFormClass(design.className, instance, &TForm::WindowProc);

    RECT frame = Frame();
    CreateWindowExA(design.exStyle, design.className, design.caption, design.style,
                    Scaled(design.left), Scaled(design.top), frame.right - frame.left,
                    frame.bottom - frame.top, nullptr, nullptr, instance, this);
    if (!handle_)
        throw Exception(std::string("Cannot create window ") + design.caption);
    // The display the window lands on may have another DPI than the primary one.
    if (const int dpi = WindowDpi(handle_, dpi_); dpi != dpi_) {
        dpi_ = dpi;
        frame = Frame();
        SetWindowPos(handle_, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }

    font_ = CreateFormFont();
    if (!font_)
        throw Exception(std::string("Cannot create font ") + design.fontName);
    SendMessageA(handle_, WM_SETFONT, reinterpret_cast<WPARAM>(font_.get()), FALSE);

    for (const ControlDesign* row : InCreationOrder(controls))
        CreateControl(*row);
}

TForm::~TForm()
{
    OnDestroy = nullptr;  // a half-built form has no handler to run
    if (handle_)
        DestroyWindow(handle_);
}

int TForm::Scaled(int designPixels) const
{
    return ScaleToDpi(designPixels, dpi_);
}

RECT TForm::Frame() const
{
    return FrameForClient(Scaled(design_.clientWidth), Scaled(design_.clientHeight), design_.style,
                          design_.exStyle, dpi_);
}

FontHandle TForm::CreateFormFont() const
{
    return CreatePlainFont(design_.fontName, Scaled(design_.fontHeight), design_.fontCharset);
}

int TForm::IdOf(const ControlDesign& row) const
{
    return FirstControlId + static_cast<int>(&row - rows_.data());
}

// A drop-down list's window height includes its dropped list.
RECT TForm::Placement(const ControlDesign& row) const
{
    int height = Scaled(row.height);
    if (row.kind == ControlKind::ComboBox)
        height += DropDownItems * Scaled(row.itemHeight > 0 ? row.itemHeight : 16) + 2;
    const int left = Scaled(row.left);
    const int top = Scaled(row.top);
    return {left, top, left + Scaled(row.width), top + height};
}

void TForm::CreateControl(const ControlDesign& row)
{
    DWORD style = WS_CHILD | WS_VISIBLE | row.style;
    if (row.tabOrder >= 0)
        style |= WS_TABSTOP;
    // A plain list takes its item height from the font (and Wine ignores any
    // other); a designed item height means we measure and draw the items.
    if (row.kind == ControlKind::ComboBox && row.itemHeight > 0)
        style |= CBS_OWNERDRAWFIXED | CBS_HASSTRINGS;

    const RECT place = Placement(row);
    const HWND hwnd = CreateWindowExA(row.exStyle, WindowClassOf(row.kind), row.caption, style,
                                      place.left, place.top, place.right - place.left,
                                      place.bottom - place.top, handle_,
                                      reinterpret_cast<HMENU>(static_cast<INT_PTR>(IdOf(row))),
                                      GetModuleHandleA(nullptr), nullptr);
    if (!hwnd)
        throw Exception(std::string("Cannot create control ") + row.name);
    SendMessageA(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font_.get()), FALSE);

    switch (row.kind) {
    case ControlKind::ComboBox:
        FitComboHeight(hwnd, Scaled(row.height));
        controls_.push_back(std::make_unique<TComboBox>(this, hwnd, row.name));
        break;
    case ControlKind::Button:
        controls_.push_back(std::make_unique<TButton>(this, hwnd, row.name));
        break;
    case ControlKind::Memo:
        controls_.push_back(std::make_unique<TMemo>(this, hwnd, row.name));
        break;
    case ControlKind::Label:
        controls_.push_back(std::make_unique<TLabel>(this, hwnd, row.name));
        break;
    }
}

// Moved to another display (or its DPI changed): the window takes the
// rectangle Windows suggests, and the font and every control follow the new
// DPI. Nothing here may throw: it runs inside the window procedure.
void TForm::ChangeDpi(int dpi, const RECT& suggested)
{
    dpi_ = dpi;
    FontHandle font = CreateFormFont();
    const HFONT shown = font ? font.get() : font_.get();
    SetWindowPos(handle_, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                 suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
    for (const ControlDesign& row : rows_) {
        const HWND control = GetDlgItem(handle_, IdOf(row));
        const RECT place = Placement(row);
        SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(shown), FALSE);
        MoveWindow(control, place.left, place.top, place.right - place.left,
                   place.bottom - place.top, FALSE);
        if (row.kind == ControlKind::ComboBox) {
            if (row.itemHeight > 0)
                SendMessageA(control, CB_SETITEMHEIGHT, 0, Scaled(row.itemHeight));
            FitComboHeight(control, Scaled(row.height));
        }
    }
    if (font)
        font_ = std::move(font);  // the old font goes once no control uses it
    RedrawWindow(handle_, nullptr, nullptr, RDW_ERASE | RDW_INVALIDATE | RDW_ALLCHILDREN);
}

// The closed box is as tall as its selection field: size the field until the
// box has the designed height (Wine reads back 2 more than it was given).
void TForm::FitComboHeight(HWND combo, int height)
{
    const LRESULT field = SendMessageA(combo, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0);
    if (field == CB_ERR)
        return;
    int asked = static_cast<int>(field);
    for (int attempt = 0; attempt < 3; ++attempt) {
        RECT box;
        GetWindowRect(combo, &box);
        const int missing = height - static_cast<int>(box.bottom - box.top);
        if (missing == 0)
            return;
        asked += missing;
        SendMessageA(combo, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), asked);
    }
}

void TForm::MeasureItem(MEASUREITEMSTRUCT& item) const
{
    if (item.CtlType != ODT_COMBOBOX || item.itemID == static_cast<UINT>(-1))
        return;
    for (const ControlDesign& row : rows_)
        if (static_cast<UINT>(IdOf(row)) == item.CtlID && row.itemHeight > 0)
            item.itemHeight = static_cast<UINT>(Scaled(row.itemHeight));
}

// An item of a drop-down list drawn as the system draws a plain one.
void TForm::DrawItem(const DRAWITEMSTRUCT& item) const
{
    if (item.CtlType != ODT_COMBOBOX)
        return;
    const bool selected = (item.itemState & ODS_SELECTED) != 0;
    FillRect(item.hDC, &item.rcItem, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
    if (item.itemID != static_cast<UINT>(-1)) {
        const LRESULT length = SendMessageA(item.hwndItem, CB_GETLBTEXTLEN, item.itemID, 0);
        std::string text(length > 0 ? static_cast<size_t>(length) + 1 : 1, '\0');
        const LRESULT copied = SendMessageA(item.hwndItem, CB_GETLBTEXT, item.itemID,
                                            reinterpret_cast<LPARAM>(text.data()));
        text.resize(copied > 0 ? static_cast<size_t>(copied) : 0);
        SetBkMode(item.hDC, TRANSPARENT);
        SetTextColor(item.hDC, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
        RECT textRect = item.rcItem;
        textRect.left += 2;
        DrawTextA(item.hDC, text.c_str(), static_cast<int>(text.size()), &textRect,
                  DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
    }
    if ((item.itemState & ODS_FOCUS) && !(item.itemState & ODS_NOFOCUSRECT))
        DrawFocusRect(item.hDC, &item.rcItem);
}

void TForm::NotFound(std::string_view name)
{
    throw Exception("Component " + std::string(name) + " not found");
}

void TForm::Show()
{
    ShowWindow(handle_, SW_SHOWNORMAL);
    UpdateWindow(handle_);
    if (!IsChild(handle_, GetFocus()))
        Activate(true);
}

void TForm::DestroyHandle()
{
    if (handle_)
        DestroyWindow(handle_);
}

LRESULT CALLBACK TForm::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        auto* form = static_cast<TForm*>(reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams);
        form->handle_ = hwnd;
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
    }
    auto* form = reinterpret_cast<TForm*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (message == WM_NCDESTROY && form) {
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
        form->handle_ = nullptr;
        form = nullptr;
    }
    return form ? form->HandleMessage(message, wParam, lParam)
                : DefWindowProcA(hwnd, message, wParam, lParam);
}

LRESULT TForm::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_COMMAND:
        if (lParam != 0)
            Command(reinterpret_cast<HWND>(lParam), HIWORD(wParam));
        return 0;
    case WM_MEASUREITEM:
        MeasureItem(*reinterpret_cast<MEASUREITEMSTRUCT*>(lParam));
        return TRUE;
    case WM_DRAWITEM:
        DrawItem(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
        return TRUE;
    case WM_ACTIVATE:
        Activate(LOWORD(wParam) != WA_INACTIVE);
        return 0;
    case WM_SETFOCUS:
        Activate(true);
        return 0;
    case WM_DPICHANGED:
        if (LOWORD(wParam) > 0 && lParam != 0)
            ChangeDpi(LOWORD(wParam), *reinterpret_cast<const RECT*>(lParam));
        return 0;
    case WM_CLOSE:
        // Closing the main form ends the run; the forms are destroyed after
        // the message loop.
        if (Application->MainForm == this)
            Application->Terminate();
        else
            ShowWindow(handle_, SW_HIDE);
        return 0;
    case WM_DESTROY:
        DispatchEvent(OnDestroy, this);
        return 0;
    default:
        return DefWindowProcA(handle_, message, wParam, lParam);
    }
}

void TForm::Command(HWND control, WORD code)
{
    for (const auto& each : controls_) {
        if (each->Handle() != control)
            continue;
        if (auto* button = dynamic_cast<TButton*>(each.get()); button && code == BN_CLICKED)
            DispatchEvent(button->OnClick, button);
        return;
    }
}

// Focus goes back to the control that had it when the form was left, or to
// the first in the tab order.
void TForm::Activate(bool active)
{
    if (!active) {
        const HWND focus = GetFocus();
        if (IsChild(handle_, focus))
            lastFocus_ = focus;
        return;
    }
    HWND target = lastFocus_;
    if (!target || !IsWindow(target) || !IsChild(handle_, target))
        target = GetNextDlgTabItem(handle_, nullptr, FALSE);
    if (target)
        SetFocus(target);
}
