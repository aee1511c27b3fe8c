#pragma once
// The controls a form is made of, each a thin owner-less view of one child
// window (the window dies with its form).

#include <windows.h>

#include <string>

#include "forms/Classes.h"
#include "text/TStrings.h"

class TControl : public TComponent {
public:
    TControl(TComponent* owner, HWND handle, std::string name);
    HWND Handle() const { return handle_; }
    const std::string& Name() const { return name_; }

private:
    HWND handle_;
    std::string name_;
};

class TButton : public TControl {
public:
    using TControl::TControl;
    TNotifyEvent OnClick;
};

class TLabel : public TControl {
public:
    using TControl::TControl;
};

// The items of a combo box's list, read and written with CB_ messages.
class ComboBoxStrings : public TStrings {
public:
    explicit ComboBoxStrings(HWND combo) : combo_(combo) {}
    void Clear() override;
    void Add(const std::string& line) override;
    int Count() const override;
    std::string Get(int index) const override;

private:
    HWND combo_;
};

class TComboBox : public TControl {
public:
    TComboBox(TComponent* owner, HWND handle, std::string name);
    // -1 when nothing is selected.
    int ItemIndex() const;
    void SetItemIndex(int index);

    ComboBoxStrings ItemList;
    TStrings* const Items = &ItemList;
};

// The lines of an edit control's text; each line ends with CR LF, as a user
// pressing Enter after it would leave it.
class MemoStrings : public TStrings {
public:
    explicit MemoStrings(HWND edit) : edit_(edit) {}
    void Clear() override;
    void Add(const std::string& line) override;
    int Count() const override;
    std::string Get(int index) const override;

private:
    std::string Text() const;
    HWND edit_;
};

class TMemo : public TControl {
public:
    TMemo(TComponent* owner, HWND handle, std::string name);

    MemoStrings LineList;
    TStrings* const Lines = &LineList;
};
