#include "UfrmWnd5.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QTimer>
#include <algorithm>
#include <memory>

#include "Files.h"
#include "Guard.h"
#include "Handles.h"
#include "LastError.h"
#include "MessageBox.h"
#include "PageControls.h"
#include "Pinned.h"
#include "Registry.h"
#include "SetupState.h"
#include "StartupHelpers.h"
#include "U7zExtract.h"
#include "UCheckedFile.h"
#include "URegistryTools.h"
#include "USectionCopy.h"
#include "URelativeName.h"
#include "UfrmMain.h"
#include "UfrmWnd9.h"
#include "UinstallFolder.h"
#include "UremoveFolder.h"
#include "UupdateLocation.h"
#include "UMessageName.h"
#include "Uutils.h"
#include "Uversionini.h"

TfrmWnd5* frmWnd5 = nullptr;
TVersionIni* NewInstalledManifest = nullptr;

namespace {

const char* const kEveryone = "S-1-1-0";
const char* const kUsers = "S-1-5-32-545";
const char* const kRunAsTail =
    " using \"Run as Administrator\" for the program to work properly. GetLastError ";
constexpr std::uint16_t SW_HIDE = 0;
constexpr std::uint16_t SW_SHOW = 5;

std::string ProductKey() { return "SOFTWARE\\" + VendorName + "\\" + ProductName; }

// The install folder in the product's key, on a fresh install only.
void WriteInstallKey()
{
    win::Registry reg(win::KEY_ALL_ACCESS);
    reg.RootKey = RegRootKey;
    // Names with a backslash would name another key, and the uninstall could not delete it.
    if (!ProductKeyNamesUsable(VendorName, ProductName) || !reg.OpenKey(ProductKey(), true)) {
        ShowMessage("Unable to create a registry key!");
        return;
    }
    reg.WriteString(RegValueBaseDir, InstallDir);
    reg.CloseKey();
}

// Full access for both groups, in one walk of a folder; the user hears of it only when both
// fail. What must keep its rights (a hard link, another user's file) is logged.
void GrantBothGroups(InstallView& view, const std::string& object, int objectType, const std::string& leadEveryone,
                     const std::string& leadUsers)
{
    std::vector<std::string> left;
    const std::vector<bool> granted = GrantFullAccessToAll(object, objectType, {kEveryone, kUsers}, &left);
    for (const std::string& entry : left)
        view.Log("-- Access rights left unchanged on " + entry);
    if (granted[0] || granted[1])
        return;
    std::string error = std::to_string(win::GetLastError());
    ShowMessage(leadEveryone + ProductShortName + kRunAsTail + error);
    ShowMessage(leadUsers + ProductShortName + kRunAsTail + error);
}

// An item that did not install: a log line and a message naming it and the cause.
void ItemFailed(InstallView& view, const std::string& text)
{
    view.Log("-- " + text);
    ShowMessage(text);
}

bool NameAllowed(InstallView& view, const TFileItem& item, const std::string& fileName)
{
    if (IsSafeRelativeName(fileName))
        return true;
    ItemFailed(view, "The file name \"" + NameInMessage(fileName) + "\" of " + NameInMessage(item.name) +
                         " is not allowed; it was not installed.");
    return false;
}

// The disc root for a disc item, or empty (reported) when no product disc is in a drive.
std::string DiscRoot(InstallView& view, const std::string& fileName, const char* action)
{
    std::string root = FindProductDiscDrive();
    if (root.empty())
        ItemFailed(view, std::string("Unable to ") + action + " " + NameInMessage(fileName) + ": the product disc was not found.");
    return root;
}

// Extracts an archive item from the product disc or the data folder into the install folder;
// false when it did not come out whole.
bool ExtractArchive(InstallView& view, const TFileItem& item)
{
    const std::string& fileName = item.filename;
    if (item.location != "CD" && item.location != "HDD") {
        ShowMessage("File is on invalid source: " + NameInMessage(fileName));
        return true;
    }
    if (!NameAllowed(view, item, fileName))
        return false;
    std::string path = DataDir + fileName;
    if (item.location == "CD") {
        std::string root = DiscRoot(view, fileName, "extract");
        if (root.empty())
            return false;
        path = root + "ofa\\" + fileName;
    }
    // The archive extracted is the file checked against the manifest right now; one that
    // another user could still change is checked and used as a copy nobody else can reach.
    TCheckedFile archive;
    if (!archive.Open(path, item.size, item.hash, InstallDir)) {
        ItemFailed(view, "Unable to extract " + NameInMessage(fileName) + ", because " + archive.Refusal() + ".");
        return false;
    }
    ExtractResult whole;
    if (item.location == "CD" || item.typename_ == ArchiveExt)
        whole = Run7zExtractChecked(archive, path);
    else
        whole = frmMain ? frmMain->ExtractRar(archive, path) : ExtractResult{};
    if (!whole)
        ItemFailed(view, "Unable to extract " + NameInMessage(fileName) + "." + (whole.reason.empty() ? "" : " " + whole.reason));
    return whole.whole;
}

// Why the item's file open at fd is not the one its manifest entry describes (a clause), or empty.
std::string ItemFileMismatch(int fd, const TFileItem& item)
{
    try {
        return OpenFileMismatch(fd, item.filename, item.size, item.hash);
    } catch (const std::exception& e) {
        return std::string("it cannot be read: ") + e.what();
    }
}

// Runs an executable item from the product disc or the data folder and waits for it; false
// when it could not be started.
bool RunItemProgram(InstallView& view, const TFileItem& item)
{
    std::uint16_t show = item.typename_ == "exe" ? SW_SHOW : SW_HIDE;
    std::string args = item.cmdifexe == "none" ? std::string() : item.cmdifexe;
    if (item.location != "CD" && item.location != "HDD") {
        ShowMessage("File to execute is on invalid source: " + NameInMessage(item.location) + "; " +
                    NameInMessage(item.filename) + " " + NameInMessage(item.cmdifexe));
        return true;
    }
    if (!NameAllowed(view, item, item.filename))
        return false;
    std::string folder = DataDir;
    if (item.location == "CD") {
        std::string root = DiscRoot(view, item.filename, "start");
        if (root.empty())
            return false;
        folder = root + "data\\";
    }
    // The data folder and the disc are what the user who started Setup brought: that user's
    // files count as Setup's own there. The exit code of a program that ran is not read: only a
    // start that failed or was refused counts.
    win::ProgramStart start;
    start.invokerFilesTrusted = true;
    // What runs is the very file whose size and hash were checked, right before it starts.
    start.check = [&item](int fd) { return ItemFileMismatch(fd, item); };
    if (RunProcessAndWaitPumping(item.filename, args, folder, show, start) == -1) {
        ItemFailed(view, start.refused ? StartRefusalText(NameInMessage(item.filename), start)
                                       : "Unable to start " + NameInMessage(item.filename) + ".");
        return false;
    }
    if (start.ranAsInvokingUser)
        view.Log("-- " + InvokingUserRunText(NameInMessage(item.filename), start));
    return true;
}

// Runs the program an item names for after its installation, in the install folder, for every
// item type ("dl" included); false when it could not be started.
bool RunPostInstallProgram(InstallView& view, const TFileItem& item)
{
    if (item.runfileafterinstall == "none")
        return true;
    std::string args;
    if (item.runfileafterinstallcmd != "none")
        args = "\"" + win::ExcludeTrailingBackslash(ExeDir) + "\" " + item.runfileafterinstallcmd;
    if (item.location != "HDD") {
        ShowMessage("File to execute after extraction is on invalid source: " + NameInMessage(item.location) + "; " +
                    NameInMessage(item.runfileafterinstall) + " " + NameInMessage(args));
        return true;
    }
    if (!NameAllowed(view, item, item.runfileafterinstall))
        return false;
    win::ProgramStart start;
    if (RunProcessAndWaitPumping(item.runfileafterinstall, args, InstallDir + "\\", SW_SHOW, start) == -1) {
        ItemFailed(view, start.refused ? StartRefusalText(NameInMessage(item.runfileafterinstall), start)
                                       : "Unable to start " + NameInMessage(item.runfileafterinstall) + ".");
        return false;
    }
    if (start.ranAsInvokingUser)
        view.Log("-- " + InvokingUserRunText(NameInMessage(item.runfileafterinstall), start));
    return true;
}

bool IsLink(win::DWORD attrs)
{
    return attrs != win::INVALID_FILE_ATTRIBUTES && (attrs & win::FILE_ATTRIBUTE_REPARSE_POINT);
}

// Removes what an installed update lists in file.del, then the list itself. Lines that would reach the install folder itself
// or anything outside it are refused; a link is removed as the link.
void ProcessFileDel(InstallView& view)
{
    const std::string list = InstallDir + "\\file.del";
    if (!win::FileExists(list))
        return;
    std::string bytes;
    constexpr std::size_t kListLimit = 16 * 1024 * 1024;
    if (!win::ReadWholeFile(list, bytes, kListLimit) && win::GetLastError() == win::ERROR_FILE_TOO_LARGE)
        view.Log("-- file.del: refused the list, it is larger than 16 MiB");
    // An editor's UTF-8 byte-order mark is no part of the first name.
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0)
        bytes.erase(0, 3);
    for (const std::string& line : SplitTextLines(bytes)) {
        if (!IsSafeRelativeName(line) || PassesThroughLink(InstallDir, line, false)) {
            view.Log("-- file.del: refused the line \"" + NameInMessage(line) + "\"");
            continue;
        }
        const std::string path = InstallDir + "\\" + line;
        win::DWORD attrs = win::GetFileAttributes(path);
        if (attrs == win::INVALID_FILE_ATTRIBUTES) {
            view.Log("-- file.del: nothing to delete for the line \"" + NameInMessage(line) + "\"");
            continue;
        }
        if (IsLink(attrs)) {
            if (attrs & win::FILE_ATTRIBUTE_DIRECTORY)
                win::RemoveDirectory(path);
            else
                win::DeleteFile(path);
            continue;
        }
        if (win::FileExists(path))
            win::DeleteFile(path);
        if (win::DirectoryExists(path))
            RemoveFolder(path, true);
    }
    win::DeleteFile(list);
}

// Runs the 3D database builder once its whole set of files is in the install folder, then
// removes the builder and its inputs.
void Build3dDbStep()
{
    const std::string dir = InstallDir + "\\";
    if (!win::FileExists(dir + "3DDB_Builder.exe") || !win::FileExists(dir + "FreeImage.dll"))
        return;
    if (!win::DirectoryExists(dir + "Parents") && !win::DirectoryExists(dir + "LODs"))
        return;
    if (!win::FileExists(dir + "3ddb.upd"))
        return;
    // A refused builder is named; its files go all the same, so that no later step runs what
    // nobody could vouch for, and a planted set does not linger for the next update.
    win::ProgramStart start;
    if (RunProcessAndWait("3DDB_Builder.exe", "/update /objectdir data/terrdata/objects/", dir, SW_HIDE, start) == -1 &&
        start.refused)
        ShowMessage(StartRefusalText("3DDB_Builder.exe", start) +
                    " The 3D database was not built; the builder and its files are removed.");
    win::Sleep(2000);
    win::DeleteFile(dir + "3DDB_Builder.exe");
    win::DeleteFile(dir + "FreeImage.dll");
    win::DeleteFile(dir + "3ddb.upd");
    RemoveFolder(dir + "Parents", true);
    RemoveFolder(dir + "LODs", true);
}

// Installs one item: shows it, extracts or runs it, runs its post-install program, carries
// out file.del and the builder, and moves the bar on; false when a part of it failed.
bool InstallItem(InstallView& view, const TFileItem& item)
{
    view.ShowFile(item.name);
    bool ok = true;
    if (item.typename_ == ArchiveExt || item.typename_ == "rar")
        ok = ExtractArchive(view, item);
    if (item.typename_ == "exe" || item.typename_ == "exehidden")
        ok = RunItemProgram(view, item) && ok;
    ok = RunPostInstallProgram(view, item) && ok;
    ProcessFileDel(view);
    Build3dDbStep();
    view.StepProgress();
    return ok;
}

// Installs every item of a checked section and marks it installed when all of them were;
// false when one failed.
bool InstallSection(InstallView& view, std::size_t index, const std::string& section)
{
    std::int32_t n = InstalledManifest->GetNumFileItems(section);
    view.Log("++ Installing section " + std::to_string(index) + " with " + std::to_string(n) + " items");
    bool ok = true;
    for (std::int32_t k = 0; k < n; ++k)
        ok = InstallItem(view, InstalledManifest->GetFileItem(section, k)) && ok;
    if (!ok) {
        view.Log("-- Section " + NameInMessage(section) + " is not recorded as installed: an item failed.");
        return false;
    }
    InstalledManifest->SetKey(section, "ischecked", "false");
    InstalledManifest->SetKey(section, "isinstalled", "true");
    return true;
}

// Tells the product where its executable is (every install, fresh or not).
void WriteQ7Exe()
{
    win::Registry reg(win::KEY_ALL_ACCESS);
    reg.RootKey = win::HKEY_CURRENT_USER;
    if (!reg.OpenKey("SOFTWARE\\V7Eridu\\Settings", true)) {
        ShowMessage("Unable to create or open registry key: HKCU\\SOFTWARE\\V7Eridu\\Settings");
        return;
    }
    reg.WriteString("Q7Exe", InstallDir + "\\" + MainExePath);
    reg.CloseKey();
}

// An early end: the message box with the reason, then the view says that the install stopped.
bool Stop(InstallView& view, const std::string& reason)
{
    ShowMessage(reason);
    view.StopInstall(reason);
    return false;
}

// Copies setup.cfg into the install folder, replacing the old copy in one rename: the mark that
// the folder is the installation's. False, with the reason, when it could not be written.
bool MarkInstallFolder(std::string& reason)
{
    if (win::CopyFile(DataDir + SetupCfgName, InstallDir + "\\" + SetupCfgName, false))
        return true;
    reason = "Unable to copy " + SetupCfgName + " into " + InstallDir + ". " + win::SystemErrorText(win::GetLastError()) +
             " Nothing has been installed.";
    return false;
}

// A fresh install that installed nothing leaves nothing that names an installation: the product
// key (and the maker's key when nothing else is under it) goes first, then the mark, so that a
// stop in between leaves no key and the next start is a fresh install again.
void ForgetFreshInstall(InstallView& view)
{
    DeleteProductKeys();
    if (!win::DeleteFile(InstallDir + "\\" + SetupCfgName))
        view.Log("-- " + SetupCfgName + " could not be deleted from the install folder (error " +
                 std::to_string(win::GetLastError()) + ")");
}

// Writes the new installed-updates manifest into its folder; false, with the reason, when the
// folder cannot be made or the file cannot be written (the old one is kept).
bool RecordInstalledSections(const std::string& manifestPath, std::string& reason)
{
    // The manifest's name comes from setup.cfg: it must not lead out of the install folder.
    if (!IsSafeRelativeName(InstalledManifestName)) {
        reason = "The installed-updates manifest name \"" + InstalledManifestName + "\" is not allowed.";
        return false;
    }
    const std::string folder = win::ExtractFilePath(manifestPath);
    if (!win::DirectoryExists(folder) && !win::CreateDirectory(folder)) {
        reason = "Unable to create directory: " + folder;
        return false;
    }
    // A manifest that cannot be written, or would be too large to load again, throws with the
    // reason; the old file stays.
    try {
        NewInstalledManifest->WriteFromMem(manifestPath, true);
    } catch (const std::runtime_error& e) {
        reason = e.what();
        return false;
    }
    return true;
}

}  // namespace

namespace {

// "2 sections were not installed; ... offers them again" in its two halves.
std::string SectionsNotInstalledPhrase(int n)
{
    return std::to_string(n) + (n == 1 ? " section was" : " sections were") + " not installed";
}
std::string OffersAgainPhrase(int n, const char* starting)
{
    return std::string(starting) + " Setup again offers " + (n == 1 ? "it" : "them") + " again.";
}

}  // namespace

std::string NotInstalledCompletelyText(int sectionsNotInstalled)
{
    return "The product was not installed completely: " + SectionsNotInstalledPhrase(sectionsNotInstalled) + ". " +
           OffersAgainPhrase(sectionsNotInstalled, "Starting");
}

std::string NotInstalledCompletelyLine(int sectionsNotInstalled)
{
    return "Not installed completely: " + SectionsNotInstalledPhrase(sectionsNotInstalled) + "; " +
           OffersAgainPhrase(sectionsNotInstalled, "starting");
}

std::string InstallStoppedText(const std::string& reason)
{
    std::string text = "The installation has stopped";
    if (!reason.empty()) {
        text += ": " + reason;
        if (text.back() != '.')
            text += '.';
    } else {
        text += '.';
    }
    return text + " Click Cancel to close Setup.";
}

bool InstallSelected(InstallView& view)
{
    SectionsNotInstalled = 0;
    NothingInstalled = false;
    if (!InstalledManifest)
        return false;
    TVersionIni& installed = *InstalledManifest;
    // The folder passes the rule the location page and the uninstall apply; on an installed
    // system it comes from the registry, which anyone may have changed, so it must also carry
    // the mark of an earlier install.
    const InstallFolderUse use = ExistingInstall ? InstallFolderUse::InstalledProduct : InstallFolderUse::FreshInstall;
    if (std::string refusal = InstallFolderRefusal(InstallDir, use); !refusal.empty())
        return Stop(view, ExistingInstall ? InstalledFolderRefusedMessage("install into", InstallDir, refusal)
                                          : "Setup will not install into " + InstallDir + ", because " + refusal + ".");
    // Everyone may change the install folder while Setup works in it: every step below it
    // starts from this descriptor and follows no link.
    win::FolderPin pin(InstallDir);
    if (!pin.Pinned())
        return Stop(view, "Setup will not install into " + InstallDir + ", because it cannot be opened (error " +
                              std::to_string(win::GetLastError()) + ").");
    // The setup.cfg copy marks the folder as the installation's before the registry names it,
    // so that a stop at any later point leaves a folder that an uninstall accepts. Without the
    // mark nothing else is done: no product key names an unmarked folder.
    if (std::string reason; !MarkInstallFolder(reason))
        return Stop(view, reason);
    if (!ExistingInstall)
        WriteInstallKey();
    if (ProductKeyNamesUsable(VendorName, ProductName))
        GrantBothGroups(view, "MACHINE\\" + ProductKey(), win::SE_REGISTRY_KEY,
                        "Warning: Registry key permission could not be set for user S-1-1-0. You may have to run ",
                        "Warning: Registry key permission could not be set for user S-1-5-32-545. You may have to run ");
    int total = 0;
    for (const TIniSection& s : installed.data.section)
        if (installed.GetKey(s.name, "ischecked") == "true")
            total += installed.GetNumFileItems(s.name);
    view.SetProgressMax(total);
    // The new installed-updates manifest starts empty and takes every installed section.
    const std::string manifestPath = InstallDir + "\\" + InstalledManifestName;
    delete NewInstalledManifest;
    NewInstalledManifest = new TVersionIni(manifestPath);
    NewInstalledManifest->LoadToMem(true);
    NewInstalledManifest->Reset();
    // The section count is read afresh each round; a copy of the name survives changes.
    for (std::size_t i = 0; i < installed.data.section.size(); ++i) {
        const std::string section = installed.data.section[i].name;
        if (installed.GetKey(section, "ischecked") == "true" && !InstallSection(view, i, section))
            ++SectionsNotInstalled;
        // Every installed section, the one just installed too, goes into the new manifest.
        if (installed.GetKey(section, "isinstalled") == "true")
            AddSectionCopy(installed, section, *NewInstalledManifest);
    }
    if (!ExistingInstall && NewInstalledManifest->data.section.empty()) {
        // Nothing of the product is there: no key, no mark, no manifest, no Q7Exe pointing at
        // a program that is missing, and no grant on a folder that holds no installation.
        view.Log("-- Nothing was installed: the install folder is not recorded as the product's.");
        ForgetFreshInstall(view);
        NothingInstalled = true;
    } else {
        WriteQ7Exe();
        if (std::string reason; !RecordInstalledSections(manifestPath, reason))
            return Stop(view, reason);
        GrantBothGroups(view, InstallDir, win::SE_FILE_OBJECT,
                        "ERROR: Installation directory permission could not be set for S-1-1-0. You may have to run ",
                        "ERROR: Installation directory permission could not be set for S-1-5-32-545. You may have to run ");
    }
    view.ShowFile("Finishing installation...");
    win::Sleep(100);
    view.ShowFile(SectionsNotInstalled > 0 ? NotInstalledCompletelyLine(SectionsNotInstalled) : "Done.");
    view.FinishInstall();
    return true;
}

TfrmWnd5::TfrmWnd5()
{
    setObjectName("frmWnd5");
    // No close command in the title bar; minimise stays.
    setWindowFlag(Qt::WindowCloseButtonHint, false);
    AddSeparator(75);
    AddSeparator(438);
    lbl1 = Named(AddLabel("Installing", 40, 100, 560, true), "lbl1");
    lbl2 = Named(AddLabel("Please wait while the product is being installed.", 40, 132, 560, false), "lbl2");
    lblFile = Named(AddLabel("", 40, 193, 560, false), "lblFile");
    lblFile->setWordWrap(false);
    lblFile->setFixedHeight(14);

    ProgressBar1 = new PageProgressBar(this);
    ProgressBar1->setObjectName("ProgressBar1");
    ProgressBar1->setGeometry(40, 216, 560, 17);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);

    Memo = new QPlainTextEdit(this);
    Memo->setObjectName("Memo");
    Memo->setGeometry(40, 254, 560, 178);
    Memo->setReadOnly(true);
    Memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo->setVisible(false);

    btnBack = Named(AddButton("< Back", 380), "btnBack");
    btnBack->setEnabled(false);
    btnNext = Named(AddButton("Next >", 465), "btnNext");
    btnNext->setEnabled(false);
    btnCancel = Named(AddButton("Cancel", 550), "btnCancel");
    btnCancel->setEnabled(false);

    Timer = new QTimer(this);
    Timer->setObjectName("Timer");
    Timer->setInterval(2000);
    Timer->setSingleShot(false);

    connect(Timer, &QTimer::timeout, this, [this] { Guarded([this] { TimerTimer(); }); });
    connect(btnNext, &QPushButton::clicked, this, [this] { Guarded([this] { btnNextClick(); }); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { Guarded([this] { btnCancelClick(); }); });
    Guarded([this] { FormCreate(); });
}

TfrmWnd5::~TfrmWnd5() = default;

void TfrmWnd5::FormCreate()
{
    Timer->start();
    PageResult = 0;
}

void TfrmWnd5::TimerTimer()
{
    Timer->stop();
    InstallSelected();
}

void TfrmWnd5::InstallSelected()
{
    // After an early end the engine leaves no way forward: Cancel lets the user end the program.
    // An error that escaped the engine is shown by the general error box afterwards.
    bool finished = false;
    auto earlyEnd = qScopeGuard([this, &finished] {
        if (!finished && !stopped_)
            StopInstall("");
    });
    finished = ::InstallSelected(*this);
}

void TfrmWnd5::btnNextClick()
{
    closeAllowed_ = true;
    ClosePage(2);
}

void TfrmWnd5::btnCancelClick()
{
    closeAllowed_ = true;
    ClosePage(0);
}

void TfrmWnd5::ShowFile(const std::string& text)
{
    lblFile->setText(QString::fromLocal8Bit(text.c_str()));
    lblFile->repaint();
}

void TfrmWnd5::SetProgressMax(int max) { ProgressBar1->setMaximum(max); }

void TfrmWnd5::StepProgress()
{
    if (ProgressBar1->value() < ProgressBar1->maximum())
        ProgressBar1->setValue(ProgressBar1->value() + 1);
}

void TfrmWnd5::Log(const std::string& line) { Memo->appendPlainText(LogLineText(line)); }

void TfrmWnd5::FinishInstall()
{
    btnNext->setEnabled(true);
    ProgressBar1->setValue(0);
    btnNext->click();
}

void TfrmWnd5::StopInstall(const std::string& reason)
{
    stopped_ = true;
    lbl2->setText(QString::fromLocal8Bit(InstallStoppedText(reason).c_str()));
    // Up to the item line below it.
    lbl2->setFixedHeight(std::min(lbl2->heightForWidth(lbl2->width()), lblFile->y() - lbl2->y()));
    ShowFile("Stopped.");
    btnCancel->setEnabled(true);
    closeAllowed_ = true;
}

void TfrmWnd5::closeEvent(QCloseEvent* event)
{
    if (!closeAllowed_) {
        event->ignore();
        return;
    }
    WizardPage::closeEvent(event);
}

void TfrmWnd5::reject()
{
    if (closeAllowed_)
        WizardPage::reject();
}
