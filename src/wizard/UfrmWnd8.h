// Installation overview page: the sections of the installed-updates manifest to choose from.
#pragma once
#include "WizardPage.h"

class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;

class TfrmWnd8 : public WizardPage {
    Q_OBJECT
public:
    TfrmWnd8();

    QLabel* lbl1;
    QLabel* lbl2;
    QListWidget* CheckListBox;
    QLabel* lbl3;
    QPushButton* btnBack;
    QPushButton* btnNext;
    QPushButton* btnCancel;

    void FormCreate();
    void FillOverview();
    void CheckListBoxClickCheck(int k);
    void btnNextClick();
    void btnBackClick();
    void btnCancelClick();

private:
    void SetLineChecked(int line, bool checked);
    // True while the page itself changes check marks: only the user's changes run the rule.
    bool settingLines_ = false;
};

extern TfrmWnd8* frmWnd8;

// Whether every file of the section that must be at hand ("rar", "xvp", "exe" items) is
// available; each missing one is reported in its own message box.
bool SectionFilesAvailable(const std::string& section);
