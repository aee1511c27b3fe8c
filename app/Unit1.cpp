#include "app/Unit1.h"

#include "devicecheck/Cycles.h"
#include "devicecheck/Report.h"
#include "devicecheck/asiodrivers.h"

TForm1* Form1 = nullptr;

namespace {

const FormDesign Form1Design = {
    "TForm1", "Kestrova 1.00",
    239, 259,  // screen position
    368, 380,  // client area
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX, 0,
    "Arial", -12, ANSI_CHARSET,
};

// clang-format off
const ControlDesign Form1Controls[] = {
    // name       kind                   left  top  width height caption  style                                                   exStyle           tab  item height
    {"DevCmb",  ControlKind::ComboBox,  24,  24, 153,  23, "",       CBS_DROPDOWNLIST | WS_VSCROLL,                            0,                 0, 15},
    {"Button1", ControlKind::Button,   195,  23,  75,  25, "&Check", BS_PUSHBUTTON,                                            0,                 1, 0},
    {"Button2", ControlKind::Button,   280,  23,  75,  25, "&Panel", BS_PUSHBUTTON,                                            0,                 2, 0},
    {"Memo1",   ControlKind::Memo,      24,  64, 249, 233, "",       ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN | WS_VSCROLL, WS_EX_CLIENTEDGE, 3, 0},
    {"Label2",  ControlKind::Label,     24, 312, 140,  15, "Kestrova ASIO inspector.", SS_LEFTNOWORDWRAP,                      0,                -1, 0},
    {"Label1",  ControlKind::Label,     24, 331, 167,  15, "ASIO Technology by Steinberg.", SS_LEFTNOWORDWRAP,                 0,                -1, 0},
    {"Label3",  ControlKind::Label,     24, 349, 142,  15, "No audio ever flows.", SS_LEFTNOWORDWRAP,                          0,                -1, 0},
};
// clang-format on

} // namespace

TForm1::TForm1(TComponent* Owner) : TForm(Owner, Form1Design, Form1Controls)
{
    Button1 = Find<TButton>("Button1");
    DevCmb = Find<TComboBox>("DevCmb");
    Memo1 = Find<TMemo>("Memo1");
    Button2 = Find<TButton>("Button2");
    Label1 = Find<TLabel>("Label1");
    Label2 = Find<TLabel>("Label2");
    Label3 = Find<TLabel>("Label3");
    Button1->OnClick = [this](TObject* sender) { Button1Click(sender); };
    Button2->OnClick = [this](TObject* sender) { Button2Click(sender); };
    OnDestroy = [this](TObject* sender) { FormDestroy(sender); };

    asioDrivers = new AsioDrivers();
    const int count = asioDrivers->asioGetNumDev();
    for (int i = 0; i < count; ++i) {
        char name[64] = {};
        asioDrivers->asioGetDriverName(i, name, sizeof name);
        DevCmb->Items->Add(name);
    }
    if (DevCmb->Items->Count() > 0)
        DevCmb->SetItemIndex(0);
}

// A driver's control panel may keep handling our messages, so a press can
// arrive while a cycle is open; a second cycle would release the driver whose
// panel is still showing, so such presses do nothing.

void TForm1::Button1Click(TObject* /*Sender*/)
{
    if (CycleIsOpen())
        return;
    if (CheckDriver(DevCmb->ItemIndex()))
        ShowReport(*Memo1->Lines);
    else
        Memo1->Lines->Clear();
}

void TForm1::FormDestroy(TObject* /*Sender*/)
{
    if (asioDrivers) {
        delete asioDrivers;
        asioDrivers = nullptr;
    }
}

void TForm1::Button2Click(TObject* /*Sender*/)
{
    if (CycleIsOpen())
        return;
    OpenDriverPanel(DevCmb->ItemIndex());
}
