// Additional-actions page: the desktop shortcut and the start-menu program group.
#pragma once
#include "WizardPage.h"

class QCheckBox;
class QLabel;
class QPushButton;
class CaptionLabel;

class TfrmWnd7 : public WizardPage {
    Q_OBJECT
public:
    TfrmWnd7();

    QLabel* lbl1;
    QLabel* lbl2;
    QCheckBox* cbDesktop;
    CaptionLabel* lblcbDesktop;
    QCheckBox* cbProgramGroup;
    CaptionLabel* lblcbProgramGroup;
    QLabel* lbl4;
    QPushButton* btnBack;
    QPushButton* btnNext;
    QPushButton* btnCancel;

    void FormCreate();
    void lblcbDesktopClick();
    void lblcbProgramGroupClick();
    void btnNextClick();
    void CreateShortcuts();
};

extern TfrmWnd7* frmWnd7;

// Makes the product's shortcuts: on the common desktop and, in the VendorName group of the
// common start-menu programs, both to InstallDir\MainExePath with the icon InstallDir\IconExePath.
void CreateProductShortcuts(bool desktop, bool programGroup);
