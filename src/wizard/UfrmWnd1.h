// Welcome page: the first page of a fresh install.
#pragma once
#include "WizardPage.h"

class QLabel;
class QPushButton;

class TfrmWnd1 : public WizardPage {
    Q_OBJECT
public:
    TfrmWnd1();

    QLabel* lbl1;
    QLabel* lbl2;
    QLabel* lbl3;
    QLabel* lbl4;
    QPushButton* btnNext;
    QPushButton* btnCancel;

    void FormCreate();
    void btnNextClick();
    void btnCancelClick();
};

extern TfrmWnd1* frmWnd1;

// "Welcome to the " + product name + " Setup Wizard"
QString WelcomeTitle(const std::string& productName);
