// Completion page: the end of the install, with the choice to start the product.
#pragma once
#include <string>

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

// What the page says of the install just run: that the product has been installed or updated,
// or, when sections were not installed, that it was not installed completely.
std::string CompletionText(int sectionsNotInstalled);
