#include "UfrmWnd9.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>
#include <unordered_map>

#include "Files.h"
#include "Guard.h"
#include "Machine.h"
#include "Pinned.h"
#include "MessageBox.h"
#include "PageControls.h"
#include "SetupState.h"
#include "StartupHelpers.h"
#include "URegistryTools.h"
#include "URelativeName.h"
#include "UShortcut.h"
#include "UinstallFolder.h"
#include "UremoveFolder.h"
#include "WinText.h"

TfrmWnd9* frmWnd9 = nullptr;

namespace {

// The files whose presence tells a later start that this folder holds the installation.
bool IsInstallMark(const std::string& installDir, const std::string& file)
{
    const std::string folder = win::ExtractFilePath(file);
    if (!win::EqualNoCase(folder, installDir + "\\"))
        return false;
    const std::string name = win::ExtractFileName(file);
    return SameEntryName(name, SetupCfgName) || SameEntryName(name, InstalledManifestName);
}

}  // namespace

void DeleteInstallFolder(const std::string& installDir, UninstallProgress& progress,
                         const std::function<void()>& beforeMarkGoes)
{
    // The page asks first; a folder refused here is never touched, whoever calls.
    if (!ProtectedFolderRefusal(installDir).empty())
        return;
    // Everyone may change the install folder while it is emptied: every step below it starts
    // from this descriptor and follows no link, whatever is swapped in between two steps.
    win::FolderPin pin(installDir);
    if (!pin.Pinned())
        return;
    auto pump = [&progress] { progress.ProcessMessages(); };
    // One search per folder gives its subfolders and its files.
    std::vector<std::string> folders{installDir};
    std::vector<std::vector<std::string>> namesOf;
    std::unordered_map<std::string, std::size_t> indexOf;
    ListSubDirsRecursive(installDir, folders, [&](const std::string& folder, const std::vector<std::string>& names) {
        indexOf[folder] = namesOf.size();
        namesOf.push_back(names);
        pump();
    });

    std::vector<std::string> files;
    for (const auto& folder : folders) {
        if (auto it = indexOf.find(folder); it != indexOf.end())
            for (const auto& name : namesOf[it->second])
                files.push_back(folder + "\\" + name);
        pump();
    }

    progress.FilesListed(static_cast<int>(files.size()));
    pump();
    std::vector<std::string> marks;
    for (std::size_t k = 0; k < files.size(); ++k) {
        progress.Deleting(files[k]);
        if (IsInstallMark(installDir, files[k]))
            marks.push_back(files[k]);
        else
            DeleteFileOrLink(files[k]);
        progress.BarPosition(static_cast<int>(k));
        pump();
    }

    for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
        progress.Deleting(*it);
        if (std::next(it) == folders.rend()) {
            // The install folder itself: what must go before the mark does, then the mark.
            if (beforeMarkGoes)
                beforeMarkGoes();
            for (const auto& mark : marks)
                DeleteFileOrLink(mark);
        }
        DeleteFolderFiles(*it, true);
        pump();
    }

    // Parents that the removal left empty go too, up to a drive's top level.
    std::string path = installDir;
    for (int removed = 0; path.size() >= 3 && removed < 50; ++removed) {
        std::size_t slash = path.rfind('\\');
        if (slash == std::string::npos)
            break;
        std::string parent = path.substr(0, slash);
        if (parent.size() <= 3 || !ProtectedFolderRefusal(parent).empty())
            break;
        win::FolderPin parentPin(parent);
        if (!parentPin.Pinned())
            break;
        std::vector<std::string> subDirs, names;
        ListFolder(parent, &subDirs, &names);
        if (!subDirs.empty() || !names.empty())
            break;
        progress.Deleting(parent);
        DeleteFolderFiles(parent, true);
        pump();
        path = parent;
    }
    progress.BarPosition(0);
}

void RemoveShortcuts(const std::string& vendorName, const std::string& productName)
{
    // Names from the configuration become paths here: only plain names do.
    if (!IsSafeSingleName(productName))
        return;
    std::string desktop = ShellFolderOrEmpty(6);
    std::string programs = ShellFolderOrEmpty(7);
    std::string linkName = productName + ".lnk";
    if (!desktop.empty() && win::FileExists(desktop + "\\" + linkName))
        win::DeleteFile(desktop + "\\" + linkName);
    if (programs.empty() || !IsSafeSingleName(vendorName))
        return;
    std::string group = programs + "\\" + vendorName;
    if (win::FileExists(group + "\\" + linkName))
        win::DeleteFile(group + "\\" + linkName);
    // A group that holds anything else, a subfolder too, stays with it.
    std::vector<std::string> left;
    ListFolder(group, &left, &left);
    if (left.empty() && ProtectedFolderRefusal(group).empty()) {
        win::FolderPin pin(group);
        if (pin.Pinned())
            RemoveFolder(group, true);
    }
}

void DeleteProductKeys()
{
    if (!ProductKeyNamesUsable(VendorName, ProductName))
        return;
    DeleteRegistryKeyTree(RegRootKey, "SOFTWARE\\" + VendorName + "\\" + ProductName, true);
    DeleteRegistryKeyTree(RegRootKey, "SOFTWARE\\" + VendorName, false);
}

void UninstallProduct(const std::string& installDir, UninstallProgress& progress)
{
    // The keys go while the install folder still carries its mark: a stop before them leaves an
    // installation that can be removed again, a stop after them leaves no product key.
    DeleteInstallFolder(installDir, progress, [&progress] {
        RemoveShortcuts(VendorName, ProductName);
        progress.ProcessMessages();
        DeleteProductKeys();
        progress.ProcessMessages();
    });
}

TfrmWnd9::TfrmWnd9()
{
    setObjectName("frmWnd9");
    AddSeparator(75);
    AddSeparator(438);
    lblText1 = AddLabel("Uninstall", 40, 100, 560, true);
    lblText1->setObjectName("lblText1");
    lblText2 = AddLabel("You are about to remove the product from your computer. This will delete ALL files from "
                        "your installation directory. Press Uninstall to proceed.",
                        40, 132, 560);
    lblText2->setObjectName("lblText2");

    Memo = new QPlainTextEdit(this);
    Memo->setObjectName("Memo");
    Memo->setGeometry(40, 168, 560, 226);
    Memo->setFont(PageFont());
    Memo->setReadOnly(true);
    Memo->setUndoRedoEnabled(false);
    Memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo->setFocusPolicy(Qt::NoFocus);

    ProgressBar = new PageProgressBar(this);
    ProgressBar->setObjectName("ProgressBar");
    ProgressBar->setGeometry(40, 404, 560, 17);
    ProgressBar->setTextVisible(false);
    ProgressBar->setRange(0, 100);
    ProgressBar->setValue(0);

    btnBack = AddButton("< Back", 380);
    btnBack->setObjectName("btnBack");
    btnUninstall = AddButton("Uninstall", 465);
    btnUninstall->setObjectName("btnUninstall");
    btnCancel = AddButton("Cancel", 550);
    btnCancel->setObjectName("btnCancel");
    setTabOrder(btnBack, btnUninstall);
    setTabOrder(btnUninstall, btnCancel);
    btnUninstall->setFocus();

    connect(btnUninstall, &QPushButton::clicked, this, [this] { Guarded([this] { btnUninstall2Click(); }); });
    connect(btnBack, &QPushButton::clicked, this, [this] { Guarded([this] { btnBackClick(); }); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { Guarded([this] { btnCancelClick(); }); });
    Guarded([this] { FormCreate(); });
}

void TfrmWnd9::FormCreate() { PageResult = 0; }

void TfrmWnd9::btnUninstall2Click()
{
    std::string refusal = InstallFolderRefusal(InstallDir, InstallFolderUse::InstalledProduct);
    if (!refusal.empty()) {
        ShowMessage(InstalledFolderRefusedMessage("uninstall from", InstallDir, refusal));
        return;
    }
    if (AskMessage("WARNING: This will delete ALL files located in " + InstallDir + "! " +
                       "Make sure any important files from this location are backed up before continuing. " +
                       "Are you sure you want to uninstall the product now?",
                   MsgButtons::OkCancel) != MsgAnswer::Ok)
        return;

    btnBack->setEnabled(false);
    btnUninstall->setEnabled(false);
    btnCancel->setEnabled(false);
    lblText2->setText("Please wait while the product is being uninstalled.");
    repaint();

    working_ = true;
    struct EndOfWork {
        TfrmWnd9* page;
        ~EndOfWork()
        {
            page->FlushMemo();
            page->working_ = false;
            if (page->closeRequested_)
                page->close();
        }
    } endOfWork{this};

    UninstallProduct(InstallDir, *this);

    lblText2->setText("Uninstall complete. Press finish to exit the Setup program.");
    disconnect(btnUninstall, &QPushButton::clicked, this, nullptr);
    connect(btnUninstall, &QPushButton::clicked, this, [this] { Guarded([this] { btnCancelClick(); }); });
    btnUninstall->setText("Finish");
    btnUninstall->setEnabled(true);
}

void TfrmWnd9::btnBackClick() { ClosePage(2); }
void TfrmWnd9::btnCancelClick() { ClosePage(1); }

void TfrmWnd9::Deleting(const std::string& path) { pendingLines_.append(QString::fromLocal8Bit(path.c_str())); }

void TfrmWnd9::FilesListed(int count)
{
    ProgressBar->show();
    ProgressBar->setRange(0, count);
}

void TfrmWnd9::BarPosition(int position) { ProgressBar->setValue(position); }

void TfrmWnd9::ProcessMessages()
{
    // Lines go into the memo in batches: one insertion per redraw, not one per line.
    if (!sinceFlush_.isValid() || sinceFlush_.elapsed() >= 40)
        FlushMemo();
    QCoreApplication::processEvents();
}

void TfrmWnd9::FlushMemo()
{
    sinceFlush_.start();
    if (pendingLines_.isEmpty())
        return;
    Memo->appendPlainText(pendingLines_.join('\n'));
    pendingLines_.clear();
}

void TfrmWnd9::closeEvent(QCloseEvent* event)
{
    if (working_) {
        closeRequested_ = true;
        event->ignore();
        return;
    }
    WizardPage::closeEvent(event);
}

void TfrmWnd9::reject()
{
    if (working_) {
        closeRequested_ = true;
        return;
    }
    WizardPage::reject();
}
