// Licence agreement page: the licence text and the accept or decline choice.
#pragma once
#include <string>

#include "WizardPage.h"

class QLabel;
class QPushButton;
class QRadioButton;
class QTextEdit;
class QTextDocument;

class TfrmWnd2 : public WizardPage {
    Q_OBJECT
public:
    TfrmWnd2();

    QLabel* lbl1;
    QLabel* lbl2;
    QLabel* lbl3;
    QTextEdit* reLicense;
    QRadioButton* rbtn1;
    QRadioButton* rbtn2;
    QPushButton* btnBack;
    QPushButton* btnAgree;
    QPushButton* btnCancel;

    void FormCreate();
    void rbtn1Click();
    void rbtn2Click();
    void btnAgreeClick();
    void btnBackClick();
    void btnCancelClick();
};

extern TfrmWnd2* frmWnd2;

// Fills the document from the licence file: RTF formatted, other text as it is; a file that
// cannot be read gives one line saying so. False in that case.
bool LoadLicenceFile(const std::string& path, QTextDocument& doc);
