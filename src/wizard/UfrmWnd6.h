// Completion page: the end of the install, with the choice to start the product.
#pragma once
#include "WizardPage.h"

class QCheckBox;
class QLabel;
class QPushButton;
class CaptionLabel;

class TfrmWnd6 : public WizardPage {
    Q_OBJECT
public:
    TfrmWnd6();

    QLabel* lbl1;
    QLabel* lbl2;
    QCheckBox* CBRun;
    CaptionLabel* lblchb1;
    QLabel* lbl3;
    QPushButton* btnBack;
    QPushButton* btnNext;
    QPushButton* btnCancel;

    void FormCreate();
    void lblchb1Click();
    void btnNextClick();
};

extern TfrmWnd6* frmWnd6;
