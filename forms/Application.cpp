/*
 * Provides the application object that runs the main form's message loop, shows exceptions from
 * event handlers, and destroys the registered forms. Application points at one static instance.
 * Run shows MainForm and loops until Terminate or WM_QUIT, then destroys the forms; the destructor
 * destroys any forms still left.
 */
#include "forms/Forms.h"

#include <commctrl.h>

namespace {

TApplication TheApplication;

std::string ModuleTitle()
{
    char path[MAX_PATH] = {};
    // The size minus one keeps room for the zeroed terminator even when the path is truncated.
    GetModuleFileNameA(nullptr, path, sizeof path - 1);
    std::string title = path;
    if (const auto slash = title.find_last_of("\\/"); slash != std::string::npos)
        title.erase(0, slash + 1);
    // E.g. C:\tools\kestrova.exe gives the title "kestrova".
    if (const auto dot = title.rfind('.'); dot != std::string::npos)
        title.erase(dot);
    return title;
}

} // namespace

TApplication* Application = &TheApplication;

void DispatchEvent(const TNotifyEvent& handler, TObject* sender)
{
    if (!handler)
        return;
    // Nothing may unwind through the system's window procedures.
    try {
        handler(sender);
    } catch (const Exception& error) {
        Application->ShowException(error);
    } catch (const std::exception& error) {
        Application->ShowException(Exception(error.what()));
    } catch (...) {
        Application->ShowException(Exception("Unknown exception"));
    }
}

TApplication::~TApplication()
{
    DestroyForms();
}

void TApplication::Initialize()
{
    INITCOMMONCONTROLSEX classes = {sizeof classes, ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&classes);
    Title = ModuleTitle();
}

void TApplication::Run()
{
    // Without a main form, Run returns at once and destroys no forms.
    if (!MainForm)
        return;
    MainForm->Show();
    MSG message;
    while (!terminated_) {
        const BOOL got = GetMessageA(&message, nullptr, 0, 0);
        // 0 is WM_QUIT; -1 is a GetMessage failure.
        if (got == 0 || got == -1)
            break;
        // Tab, Shift+Tab and the Alt mnemonics of the main form's controls.
        const HWND form = MainForm->Handle();
        // Messages taken by IsDialogMessage are already handled and must not be dispatched again.
        if (form && IsDialogMessageA(form, &message))
            continue;
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    DestroyForms();
}

void TApplication::Terminate()
{
    // The flag stops the loop even before PostQuitMessage's WM_QUIT is read.
    terminated_ = true;
    PostQuitMessage(0);
}

void TApplication::ShowException(const Exception& error)
{
    // Unowned when the main form's window is already gone.
    const HWND owner = MainForm && IsWindow(MainForm->Handle()) ? MainForm->Handle() : nullptr;
    MessageBoxA(owner, error.Message.c_str(), Title.c_str(), MB_OK | MB_ICONSTOP);
}

void TApplication::DestroyForms()
{
    // Forms are destroyed in reverse order of their registration; a second call finds the list
    // empty.
    while (!forms_.empty()) {
        forms_.back()->DestroyHandle();
        forms_.pop_back();
    }
    MainForm = nullptr;
}
