#include "UfrmWnd9.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include "LogMemo.h"
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>

#include "Files.h"
#include "FolderTree.h"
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
    // Everyone may change the install folder while it is emptied: it is opened once from this
    // pin, every folder below it from its parent's descriptor, and every entry is deleted
    // relative to its folder's descriptor, with no link followed, whatever is swapped in
    // between two steps.
    win::FolderPin pin(installDir);
    if (!pin.Pinned())
        return;
    win::FolderTreeRemoval tree(installDir, true, true);
    if (!tree.Opened())
        return;
    auto pump = [&progress] { progress.ProcessMessages(); };
    while (tree.ListNextFolder())
        pump();

    const std::size_t count = tree.FileCount();
    progress.FilesListed(static_cast<int>(count));
    pump();
    std::vector<std::size_t> marks;
    for (std::size_t k = 0; k < count; ++k) {
        const std::string path = tree.FilePath(k);
        progress.Deleting(path);
        if (tree.FileFolder(k) == 0 && IsInstallMark(installDir, path))
            marks.push_back(k);
        else
            tree.DeleteFile(k, pump);
        progress.BarPosition(static_cast<int>(k));
        pump();
    }

    for (std::size_t i = tree.FolderCount(); i-- > 0;) {
        progress.Deleting(tree.FolderPath(i));
        if (i == 0) {
            // The install folder itself: what must go before the mark does, then the mark.
            if (beforeMarkGoes)
                beforeMarkGoes();
            for (std::size_t mark : marks)
                tree.DeleteFile(mark);
        }
        std::vector<win::LeftUnchanged> left;
        tree.EmptyFolder(i, nullptr, &left);
        for (const win::LeftUnchanged& entry : left)
            progress.Deleting("Read-only attribute left unchanged on " + entry.path + ": " +
                              win::ChangeRefusalText(entry.why));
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

    Memo = new TLogMemo(this);
    Memo->setObjectName("Memo");
    Memo->setGeometry(40, 168, 560, 226);
    Memo->setFont(PageFont());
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

void TfrmWnd9::Deleting(const std::string& path)
{
    pendingLines_ += path;
    pendingLines_ += '\n';
}

void TfrmWnd9::FilesListed(int count)
{
    ProgressBar->show();
    ProgressBar->setRange(0, count);
}

void TfrmWnd9::BarPosition(int position) { pendingBar_ = position; }

void TfrmWnd9::ProcessMessages()
{
    // Lines go into the memo and the position into the bar in batches: one insertion and one
    // redraw per round of the screen, not one per file.
    if (!sinceFlush_.isValid() || sinceFlush_.elapsed() >= 40)
        FlushMemo();
    // Looking for pending messages costs a system call, as much as deleting a file; within a
    // millisecond of the last look none has waited long enough to matter, so the look is left
    // out until then (a clock read here costs no system call).
    constexpr qint64 kRoundNanoseconds = 1'000'000;
    if (sinceRound_.isValid() && sinceRound_.nsecsElapsed() < kRoundNanoseconds)
        return;
    sinceRound_.start();
    QCoreApplication::processEvents();
}

void TfrmWnd9::FlushMemo()
{
    sinceFlush_.start();
    if (pendingBar_ >= 0) {
        ProgressBar->setValue(pendingBar_);
        pendingBar_ = -1;
    }
    if (pendingLines_.empty())
        return;
    pendingLines_.pop_back();  // the last line's end: appendPlainText starts a line of its own
    Memo->appendPlainText(QString::fromLocal8Bit(pendingLines_.data(), static_cast<qsizetype>(pendingLines_.size())));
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
