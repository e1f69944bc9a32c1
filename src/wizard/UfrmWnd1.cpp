#include "UfrmWnd1.h"

#include <QLabel>
#include <QPushButton>

#include "Guard.h"
#include "SetupState.h"

TfrmWnd1* frmWnd1 = nullptr;

QString WelcomeTitle(const std::string& productName)
{
    return QString::fromLocal8Bit(("Welcome to the " + productName + " Setup Wizard").c_str());
}

TfrmWnd1::TfrmWnd1()
{
    setObjectName("frmWnd1");
    AddSeparator(75);
    AddSeparator(438);
    lbl1 = AddLabel(QString(), 100, 140, 440, true);
    lbl1->setObjectName("lbl1");
    lbl2 = AddLabel("This wizard will guide you through the installation of this product.", 100, 180, 440);
    lbl2->setObjectName("lbl2");
    lbl3 = AddLabel("It is recommended that you close all other applications before continuing Setup.", 100, 216, 440);
    lbl3->setObjectName("lbl3");
    lbl4 = AddLabel("Click Next to continue.", 100, 376, 440);
    lbl4->setObjectName("lbl4");
    btnNext = AddButton("Next >", 465);
    btnNext->setObjectName("btnNext");
    btnCancel = AddButton("Cancel", 550);
    btnCancel->setObjectName("btnCancel");
    setTabOrder(btnNext, btnCancel);
    btnNext->setFocus();
    btnNext->setDefault(true);
    connect(btnNext, &QPushButton::clicked, this, [this] { Guarded([this] { btnNextClick(); }); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { Guarded([this] { btnCancelClick(); }); });
    FormCreate();
}

void TfrmWnd1::FormCreate()
{
    lbl1->setText(WelcomeTitle(ProductName));
    lbl1->setFixedHeight(std::max(lbl1->heightForWidth(440), lbl1->sizeHint().height()));
}

void TfrmWnd1::btnNextClick() { ClosePage(1); }
void TfrmWnd1::btnCancelClick() { ClosePage(0); }
