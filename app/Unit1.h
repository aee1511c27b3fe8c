#pragma once
// The main window: the driver list, Check, Panel and the report memo.

#include "forms/Forms.h"

class TForm1 : public TForm {
public:
    TButton* Button1;
    TComboBox* DevCmb;
    TMemo* Memo1;
    TButton* Button2;
    TLabel* Label1;
    TLabel* Label2;
    TLabel* Label3;
    void Button1Click(TObject* Sender);
    void FormDestroy(TObject* Sender);
    void Button2Click(TObject* Sender);

    explicit TForm1(TComponent* Owner);
};

extern TForm1* Form1;
