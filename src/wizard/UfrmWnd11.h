// Select setup action page: on an installed system, manage the updates or remove the product.
#pragma once
#include "WizardPage.h"

class QFrame;
class QLabel;
class QPushButton;
class QRadioButton;
class CaptionLabel;

class TfrmWnd11 : public WizardPage {
    Q_OBJECT
public:
    TfrmWnd11();

    QLabel* lblText1;
    QLabel* lblText2;
    QFrame* Panel1;
    QRadioButton* rBtnOnlineUpdate;
    CaptionLabel* lblRadio1;
    QRadioButton* rBtnUninstall;
    CaptionLabel* lblRadio2;
    QLabel* lblFolder;
    QLabel* pnlQ7Dir;
    QPushButton* btnNext;
    QPushButton* btnCancel;

    void FormCreate();
    void lblRadio1Click();
    void lblRadio2Click();
    void btnNextClick();
    void btnCancelClick();
};

extern TfrmWnd11* frmWnd11;
