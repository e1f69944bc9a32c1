// Uninstall page: removes the install folder, its emptied parents, the shortcuts and the
// product's registry keys after a confirmation, logging every deleted path.
#pragma once
#include <QElapsedTimer>
#include <QStringList>
#include <filesystem>
#include <string>
#include <vector>

#include "WizardPage.h"

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

// Decides which folders an uninstall may delete. It refuses a path that is shorter than 4
// characters or not a plain full path on a drive, a link, a drive root or a folder above one,
// the host's "/", the user's home folder or a folder above it, the Program Files folder or a
// folder above it, a shell folder or a folder above one, Setup's own folder or a folder above
// it, and Setup's data folder or a folder in it. The folders to protect are read once, when
// the guard is made.
class UninstallGuard {
public:
    UninstallGuard();
    // Empty when the folder may be deleted, else why not.
    std::string Refusal(const std::string& folder) const;

private:
    struct Protected {
        std::filesystem::path host;
        std::string reason;
    };
    std::vector<Protected> protected_;
    std::filesystem::path dataFolder_;
};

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
// never a folder that the guard refuses. A refused install folder is left as it is.
void DeleteInstallFolder(const std::string& installDir, const UninstallGuard& guard, UninstallProgress& progress);

// Deletes the product's desktop and program-group shortcuts, and the group folder when
// nothing else is left in it.
void RemoveShortcuts(const std::string& vendorName, const std::string& productName, const UninstallGuard& guard);

class TfrmWnd9 : public WizardPage, public UninstallProgress {
    Q_OBJECT
public:
    TfrmWnd9();

    QLabel* lblText1;
    QLabel* lblText2;
    QPlainTextEdit* Memo;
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
    // Puts the memo lines still held back into the memo.
    void FlushMemo();

protected:
    // While the work runs, a close request waits for its end.
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    QStringList pendingLines_;
    QElapsedTimer sinceFlush_;
    bool working_ = false;
    bool closeRequested_ = false;
};

extern TfrmWnd9* frmWnd9;
