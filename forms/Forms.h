#pragma once
// A form: one top-level window built from a FormDesign and its control rows,
// laid out for its display's DPI, and the application object that runs the
// message loop.

#include <windows.h>

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "forms/Classes.h"
#include "forms/Controls.h"
#include "forms/Design.h"
#include "forms/Dpi.h"
#include "forms/Exception.h"
#include "forms/FontHandle.h"

class TForm : public TComponent {
public:
    // The design and its rows must outlive the form (they are static tables):
    // the form lays itself out again from them when its DPI changes.
    TForm(TComponent* owner, const FormDesign& design, std::span<const ControlDesign> controls);
    ~TForm() override;

    HWND Handle() const { return handle_; }
    void Show();
    // Destroys the window; OnDestroy runs while it goes.
    void DestroyHandle();

    TNotifyEvent OnDestroy;

protected:
    // The control built from the row called `name`; throws Exception when
    // there is none of that kind.
    template <class T>
    T* Find(std::string_view name) const
    {
        for (const auto& control : controls_)
            if (control->Name() == name)
                if (auto* found = dynamic_cast<T*>(control.get()))
                    return found;
        NotFound(name);
    }

private:
    [[noreturn]] static void NotFound(std::string_view name);
    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
    int Scaled(int designPixels) const;
    RECT Frame() const;
    FontHandle CreateFormFont() const;
    int IdOf(const ControlDesign& row) const;
    RECT Placement(const ControlDesign& row) const;
    void CreateControl(const ControlDesign& row);
    void ChangeDpi(int dpi, const RECT& suggested);
    void Command(HWND control, WORD code);
    void FitComboHeight(HWND combo, int height);
    void MeasureItem(MEASUREITEMSTRUCT& item) const;
    void DrawItem(const DRAWITEMSTRUCT& item) const;
    void Activate(bool active);

    const FormDesign& design_;
    std::span<const ControlDesign> rows_;
    int dpi_;
    HWND handle_ = nullptr;
    HWND lastFocus_ = nullptr;
    FontHandle font_;
    std::vector<std::unique_ptr<TControl>> controls_;
};

class TApplication : public TComponent {
public:
    TApplication() : TComponent(nullptr) {}
    ~TApplication() override;

    void Initialize();

    // Creates a form owned by the application; the first one is the main form.
    template <class T>
    void CreateForm(T*& reference)
    {
        auto form = std::make_unique<T>(this);
        reference = form.get();
        if (!MainForm)
            MainForm = form.get();
        forms_.push_back(std::move(form));
    }

    // Shows the main form and handles messages until it is closed; then
    // destroys the forms.
    void Run();
    void Terminate();
    bool Terminated() const { return terminated_; }

    // The standard exception display: a message box with the message.
    void ShowException(const Exception& error);

    TForm* MainForm = nullptr;
    std::string Title;

private:
    void DestroyForms();

    std::vector<std::unique_ptr<TForm>> forms_;
    bool terminated_ = false;
};

extern TApplication* Application;

// Runs an event handler the way the class library dispatches events: an
// exception escaping it is shown and the message loop goes on.
void DispatchEvent(const TNotifyEvent& handler, TObject* sender);
