// Installing page and the install engine it runs: archives, programs, file.del, the builder
// step, the registry entries, access rights and the new installed-updates manifest.
#pragma once
#include <string>

#include "WizardPage.h"

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;
class TVersionIni;

// What the engine shows while it works; the installing page is one, tests record another.
class InstallView {
public:
    virtual ~InstallView() = default;
    // The current item or phase in lblFile, redrawn at once.
    virtual void ShowFile(const std::string& text) = 0;
    virtual void SetProgressMax(int max) = 0;
    virtual void StepProgress() = 0;
    // One line of the (invisible) log memo.
    virtual void Log(const std::string& line) = 0;
    // Enables Next, sets the progress back to 0 and clicks Next: the engine has finished.
    virtual void FinishInstall() = 0;
    // The engine ended early, after a message box with the reason: the view says that the
    // install stopped and why, and lets the user close it. A view that shows nothing ignores it.
    virtual void StopInstall(const std::string& reason) { (void)reason; }
};

// Installs every section of InstalledManifest whose ischecked is "true" into InstallDir and
// records the installation. A section with an item that failed (an archive that did not come
// out whole, a program that could not be started, a file name that is not allowed) keeps
// ischecked "true" and is not recorded as installed; SectionsNotInstalled counts them, and the
// last line says so. A fresh install that records no section installed leaves no product key
// (the next start is a fresh install again), no setup.cfg copy, no manifest and no Q7Exe.
// False when the engine ended early (the install folder refused, the setup.cfg copy not
// written, the manifest folder not made, the manifest not written), after a message box and
// StopInstall with the reason.
bool InstallSelected(InstallView& view);

// What a run in which sections were not installed says: the completion page's text and the
// installing page's last line.
std::string NotInstalledCompletelyText(int sectionsNotInstalled);
std::string NotInstalledCompletelyLine(int sectionsNotInstalled);
// The installing page's text after an early end, with the reason the message box gave.
std::string InstallStoppedText(const std::string& reason);

// The new installed-updates manifest the engine writes; it lives until the next install.
extern TVersionIni* NewInstalledManifest;

class TfrmWnd5 : public WizardPage, public InstallView {
    Q_OBJECT
public:
    TfrmWnd5();
    ~TfrmWnd5() override;

    QLabel* lbl1;
    QLabel* lbl2;
    QLabel* lblFile;
    QProgressBar* ProgressBar1;
    QPlainTextEdit* Memo;
    QPushButton* btnBack;
    QPushButton* btnNext;
    QPushButton* btnCancel;
    QTimer* Timer;

    void FormCreate();
    void TimerTimer();
    void InstallSelected();
    void btnNextClick();
    void btnCancelClick();

    void ShowFile(const std::string& text) override;
    void SetProgressMax(int max) override;
    void StepProgress() override;
    void Log(const std::string& line) override;
    void FinishInstall() override;
    void StopInstall(const std::string& reason) override;

protected:
    // The user cannot close the page while the engine runs: the close request, Alt+F4 and
    // Escape are ignored until a button of the page closes it.
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    bool closeAllowed_ = false;
    bool stopped_ = false;
};

extern TfrmWnd5* frmWnd5;
