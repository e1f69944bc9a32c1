// Welcome page: the first page of a fresh install, with the maintainers' hidden manifest panel.
#pragma once
#include <string>
#include <vector>

#include "OpenDialog.h"
#include "UManifestTools.h"
#include "WizardPage.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

class TfrmWnd1 : public WizardPage, public TManifestPanelState {
    Q_OBJECT
public:
    TfrmWnd1();

    QLabel* lbl1;
    QLabel* lbl2;
    QLabel* lbl3;
    QLabel* lbl4;
    QPushButton* btnNext;
    QPushButton* btnCancel;

    // The maintainer panel; none of it is ever shown in the program.
    QLabel* lblUpdName;
    QLineEdit* edUpdateName;
    QLabel* lblVersion;
    QLineEdit* edVersion;
    QPushButton* btnXvp;
    QPushButton* btnClear;
    QPushButton* btnReadIni;
    QPushButton* btnEncryptIni;
    QPushButton* btnDecryptIni;
    QPlainTextEdit* MemoStatus;
    TOpenDialog OpenDialog;

    void FormCreate();
    void btnNextClick();
    void btnCancelClick();
    void btnXvpClick();
    void btnClearClick();
    void btnReadIniClick();
    void btnEncryptIniClick();
    void btnDecryptIniClick();

    // The panel's controls, for tests that look at its layout.
    std::vector<QWidget*> ManifestPanel() const;
};

extern TfrmWnd1* frmWnd1;

// "Welcome to the " + product name + " Setup Wizard"
QString WelcomeTitle(const std::string& productName);

// A memo's text as lines and back; a final line break ends the last line, it adds none.
std::vector<std::string> MemoLines(const QPlainTextEdit& memo);
void SetMemoLines(QPlainTextEdit& memo, const std::vector<std::string>& lines);
