// Install location page: the folder to install to, its free space, and a folder tree to pick it.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "WizardPage.h"

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

class TfrmWnd3 : public WizardPage {
    Q_OBJECT
public:
    TfrmWnd3();

    QLabel* lbl1;
    QLabel* lbl2;
    QLabel* lblFolder;
    QFrame* Bevel;
    QLineEdit* edFolder;
    QPushButton* btnBrowse;
    QLabel* lblSpaceAvailable;
    QLabel* lbl3;
    QPushButton* btnRetry;
    QPushButton* btnBack;
    QPushButton* btnNext;
    QPushButton* btnCancel;
    // The folder tree over the machine: the computer node with the drives, folders only, no
    // hidden entries, each folder's subfolders read when it is first expanded; a right click
    // selects.
    QTreeWidget* ShellTreeView;
    QPushButton* btnFolderOk;
    QPushButton* btnFolderCancel;

    double FreeSpaceMB = 0;

    void FormCreate();
    void edFolderChange();
    void ValidateTargetFolder();
    void btnRetryClick();
    void btnBrowseClick();
    void btnFolderOkClick();
    void btnFolderCancelClick();
    void btnNextClick();
    void btnBackClick();
    void btnCancelClick();

    // The Windows path of a tree entry: a drive root ends with a backslash; the computer node
    // has none.
    static std::string TreeItemPath(const QTreeWidgetItem* item);

private:
    void ShowNormalMode(bool normal);
    void SetStatus(const std::string& text, bool red);
};

extern TfrmWnd3* frmWnd3;

// The status text for a folder text whose drive the page does not install to (no drive, a drive
// that is missing or not available, a removable, CD/DVD, network or RAM drive): "The folder you
// selected can not be installed to." and what keeps the drive out; empty for a fixed drive.
std::string DriveRefusalText(const std::string& text);

// True for the blank, "(", ")", "-", the digits and the lower-case letters a to z.
bool IsValidPathChar(char c);

// The rule for backslashes and colons of a folder text (letters A to Z taken as lower case):
// the characters on both sides of an inner backslash, and before an inner colon, pass
// IsValidPathChar (a colon may also stand before a backslash), and an inner colon is followed
// by a backslash.
bool PassesPathCharacterRule(const std::string& text);

// Where the page measures free space; tests replace it. The bytes free to the user on a root
// ("C:\"), false when it cannot be measured.
using FreeSpaceSource = std::function<bool(const std::string& root, std::uint64_t& bytes)>;
void SetFreeSpaceSource(FreeSpaceSource source);  // empty: the machine's own drives

// Whether the folder exists and holds at least one entry.
bool FolderHasEntries(const std::string& folder);
