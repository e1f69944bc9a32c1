// Uninstall page: removes the install folder, its emptied parents, the shortcuts and the
// product's registry keys after a confirmation, logging every deleted path.
#pragma once
#include <QElapsedTimer>
#include <functional>
#include <string>
#include <vector>

#include "WizardPage.h"

class QLabel;
class TLogMemo;
class QProgressBar;
class QPushButton;

// What the uninstall reports while it works; the page shows it in its memo and bar.
class UninstallProgress {
public:
    virtual ~UninstallProgress() = default;
    virtual void Deleting(const std::string& path) = 0;  // one memo line
    virtual void FilesListed(int count) = 0;             // shows the bar over the files
    virtual void BarPosition(int position) = 0;
    virtual void ProcessMessages() = 0;
};

// Deletes the files of the install folder and of every folder below it (hidden and system
// folders are not entered; links go as links), then the folders from the deepest up, the
// install folder last, then the parents left empty: at most 50, never a drive's top level and
// never a folder that ProtectedFolderRefusal refuses. A refused install folder is left as it
// is. The install's mark (the setup.cfg copy and the installed-updates manifest directly in
// the install folder) is listed in its place but deleted only after beforeMarkGoes has run,
// right before the install folder itself goes. What a killed extraction left (a staging
// folder in the install folder) is listed with its files and goes whole. A read-only hard
// link or another user's read-only file keeps its mode, only its name is deleted, and the
// memo gets a line saying so after its folder's.
void DeleteInstallFolder(const std::string& installDir, UninstallProgress& progress,
                         const std::function<void()>& beforeMarkGoes = nullptr);

// Deletes the product's desktop and program-group shortcuts, and the group folder when
// nothing else is left in it.
void RemoveShortcuts(const std::string& vendorName, const std::string& productName);

// Deletes the product's registry key with its subkeys, and the maker's key when no subkey is
// left under it; nothing when the names cannot name the keys.
void DeleteProductKeys();

// The whole removal: the install folder, the shortcuts and the registry keys, in an order that
// leaves, wherever it stops, either an installation that a new start can remove again (the
// product key and the install's mark are still there) or no product key.
void UninstallProduct(const std::string& installDir, UninstallProgress& progress);

class TfrmWnd9 : public WizardPage, public UninstallProgress {
    Q_OBJECT
public:
    TfrmWnd9();

    QLabel* lblText1;
    QLabel* lblText2;
    TLogMemo* Memo;
    QProgressBar* ProgressBar;
    QPushButton* btnBack;
    QPushButton* btnUninstall;
    QPushButton* btnCancel;

    void FormCreate();
    void btnUninstall2Click();
    void btnBackClick();
    void btnCancelClick();

    void Deleting(const std::string& path) override;
    void FilesListed(int count) override;
    void BarPosition(int position) override;
    void ProcessMessages() override;
    // Puts the memo lines and the bar position still held back into the memo and the bar.
    void FlushMemo();

protected:
    // While the work runs, a close request waits for its end.
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    std::string pendingLines_;  // each line with its end
    int pendingBar_ = -1;
    QElapsedTimer sinceFlush_;
    QElapsedTimer sinceRound_;
    bool working_ = false;
    bool closeRequested_ = false;
};

extern TfrmWnd9* frmWnd9;
