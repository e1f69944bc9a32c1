#include "UfrmWnd9.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>
#include <unordered_map>

#include "Files.h"
#include "Guard.h"
#include "Machine.h"
#include "MessageBox.h"
#include "SetupState.h"
#include "StartupHelpers.h"
#include "URegistryTools.h"
#include "URelativeName.h"
#include "UShortcut.h"
#include "UremoveFolder.h"

namespace fs = std::filesystem;

TfrmWnd9* frmWnd9 = nullptr;

namespace {

// A host path with its links resolved as far as it exists, without a trailing separator.
fs::path Resolved(const fs::path& host)
{
    std::error_code ec;
    fs::path p = fs::weakly_canonical(host, ec);
    if (ec)
        p = host;
    p = p.lexically_normal();
    if (!p.has_filename() && p != p.root_path())
        p = p.parent_path();
    return p;
}

// True when folder is p or one of the folders above it.
bool SameOrAbove(const fs::path& folder, const fs::path& p)
{
    auto pi = p.begin();
    for (auto fi = folder.begin(); fi != folder.end(); ++fi, ++pi)
        if (pi == p.end() || *fi != *pi)
            return false;
    return true;
}

// "X:\name\name...": a drive letter, then names that Windows would not shorten or reinterpret.
bool PlainFullPath(const std::string& path)
{
    if (path.size() < 4 || !std::isalpha(static_cast<unsigned char>(path[0])) || path[1] != ':' || path[2] != '\\')
        return false;
    std::size_t start = 3;
    while (start <= path.size()) {
        std::size_t end = path.find_first_of("\\/", start);
        if (end == std::string::npos)
            end = path.size();
        std::string name = path.substr(start, end - start);
        // Empty names, "." and "..", and the trailing dots and blanks Windows drops.
        if (name.empty() || name.back() == '.' || name.back() == ' ')
            return false;
        start = end + 1;
    }
    return true;
}

std::string ShellFolder(ShortcutKind kind)
{
    std::string path;
    try {
        GetShellFolder(kind, path);
    } catch (const std::exception&) {
        path.clear();  // a value that is no text names no folder
    }
    return path;
}

}  // namespace

UninstallGuard::UninstallGuard()
{
    auto add = [this](const fs::path& host, const std::string& reason) {
        if (!host.empty())
            protected_.push_back({Resolved(host), reason});
    };
    auto addWindows = [&add](const std::string& path, const std::string& reason) {
        if (path.empty())
            return;
        if (auto host = win::ToHostPath(path))
            add(*host, reason);
    };
    add("/", "it is the root folder of the whole system");
    for (const auto& drive : win::Drives())
        add(drive.hostRoot, "it is a drive's root folder or a folder above one");
    add(QDir::homePath().toStdString(), "it is the user's home folder or a folder above it");
    addWindows(GetProgramFilesDir(), "it is the Program Files folder or a folder above it");
    const std::pair<ShortcutKind, const char*> shellFolders[] = {
        {0, "desktop"},      {1, "quick launch"},   {2, "send-to"},        {3, "start menu"},
        {5, "programs"},     {6, "common desktop"}, {7, "common programs"},
    };
    for (const auto& [kind, name] : shellFolders)
        addWindows(ShellFolder(kind), std::string("it is the ") + name + " folder or a folder above it");
    // Setup's own files: the program and the data folder it reads and writes while it runs.
    addWindows(win::ExcludeTrailingBackslash(ExeDir), "it is Setup's own folder or a folder above it");
    if (!DataDir.empty())
        if (auto host = win::ToHostPath(win::ExcludeTrailingBackslash(DataDir)))
            dataFolder_ = Resolved(*host);
}

std::string UninstallGuard::Refusal(const std::string& folder) const
{
    if (folder.size() < 4)
        return "the path is shorter than 4 characters";
    if (!PlainFullPath(folder))
        return "it is not a plain full path on a drive";
    auto host = win::ToHostPath(folder);
    if (!host)
        return "it names no folder on this computer";
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(*host, ec)))
        return "it is a link to another folder";
    fs::path resolved = Resolved(*host);
    for (const auto& p : protected_)
        if (SameOrAbove(resolved, p.host))
            return p.reason;
    if (!dataFolder_.empty() && SameOrAbove(dataFolder_, resolved))
        return "it is in Setup's data folder";
    return {};
}

void DeleteInstallFolder(const std::string& installDir, const UninstallGuard& guard, UninstallProgress& progress)
{
    // The page asks first; a folder refused here is never touched, whoever calls.
    if (!guard.Refusal(installDir).empty())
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
    for (std::size_t k = 0; k < files.size(); ++k) {
        progress.Deleting(files[k]);
        DeleteFileOrLink(files[k]);
        progress.BarPosition(static_cast<int>(k));
        pump();
    }

    for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
        progress.Deleting(*it);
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
        if (parent.size() <= 3 || !guard.Refusal(parent).empty())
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

void RemoveShortcuts(const std::string& vendorName, const std::string& productName, const UninstallGuard& guard)
{
    // Names from the configuration become paths here: only plain names do.
    if (!IsSafeSingleName(productName))
        return;
    std::string desktop = ShellFolder(6);
    std::string programs = ShellFolder(7);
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
    if (left.empty() && guard.Refusal(group).empty())
        RemoveFolder(group, true);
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

    ProgressBar = new QProgressBar(this);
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
    UninstallGuard guard;
    std::string refusal = guard.Refusal(InstallDir);
    if (!refusal.empty()) {
        ShowMessage("Setup will not uninstall from " + InstallDir + ", because " + refusal +
                    ". Nothing has been deleted.");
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

    DeleteInstallFolder(InstallDir, guard, *this);
    RemoveShortcuts(VendorName, ProductName, guard);
    // Both keys hang below the maker's key; without plain names the paths would name others.
    if (IsSafeSingleName(VendorName) && IsSafeSingleName(ProductName)) {
        DeleteRegistryKeyTree(RegRootKey, "SOFTWARE\\" + VendorName + "\\" + ProductName, true);
        DeleteRegistryKeyTree(RegRootKey, "SOFTWARE\\" + VendorName, false);
    }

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
    // A range of 0 to 0 would turn the bar into a busy indicator.
    ProgressBar->setRange(0, std::max(count, 1));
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
