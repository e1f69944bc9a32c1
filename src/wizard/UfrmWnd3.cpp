/*
 * Runs the install location page, where the user types a folder or picks one in a folder tree, and
 * every edit reruns a check that decides whether Next is enabled. The check measures free space
 * and applies the character rule, the drive refusal, a length floor, a test for an earlier
 * product's executable and the shared install-folder rule, with the last failing rule's text left
 * in the status line. ShowNormalMode switches between the edit mode and the tree mode, which has
 * its own OK and Cancel buttons. InstallDir is shared state that the check, Next and Back all
 * write, and the page closes with 2 from Next, 1 from Back and 0 from Cancel.
 */
#include "UfrmWnd3.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <cctype>

#include "DiskSpace.h"
#include "FileSearch.h"
#include "Files.h"
#include "Guard.h"
#include "Machine.h"
#include "MessageBox.h"
#include "PageControls.h"
#include "Pinned.h"
#include "SetupState.h"
#include "StartupHelpers.h"
#include "URelativeName.h"
#include "UinstallFolder.h"
#include "Uutils.h"

TfrmWnd3* frmWnd3 = nullptr;

namespace {

// A function-local static holds the replaceable free-space source; it starts empty, and while it
// is empty ValidateTargetFolder asks the system instead.
FreeSpaceSource& FreeSpace()
{
    static FreeSpaceSource source;
    return source;
}

// The path role stores the item's Windows path as a local 8-bit QString, and the filled role marks
// an item whose subfolders have already been read.
constexpr int kPathRole = Qt::UserRole;
constexpr int kFilledRole = Qt::UserRole + 1;

const char* const kCharacterRuleText = "The folder name contains characters that are not allowed.";

// For a refusal clause "it is not empty", this gives "Setup cannot install to this folder, because
// it is not empty."
std::string FolderRefusedText(const std::string& refusal)
{
    return "Setup cannot install to this folder, because " + refusal + ".";
}

std::string SameDirectoryText()
{
    return ProductShortName + " cannot be installed to the same directory as Talvor 4.0. Select a different directory.";
}

const char* const kCannotText = "The folder you selected can not be installed to.";

// The drive type of a folder text's drive part.
unsigned DriveTypeOf(const std::string& text) { return win::GetDriveType(win::ExtractFileDrive(text) + "\\"); }

QString Local(const std::string& text) { return QString::fromLocal8Bit(text.c_str()); }

// New items always show an expand arrow, so the user can expand a folder that has not been read
// yet; FillFolderItem hides the arrow afterwards if no subfolders turn up.
QTreeWidgetItem* AddFolderItem(QTreeWidgetItem* parent, const QString& text, const std::string& path, QIcon icon)
{
    auto* item = new QTreeWidgetItem(parent, QStringList{text});
    item->setIcon(0, icon);
    item->setData(0, kPathRole, Local(path));
    item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    return item;
}

// Reads a folder's subfolders into the tree the first time it is expanded.
void FillFolderItem(QTreeWidgetItem* item)
{
    if (item->data(0, kFilledRole).toBool())
        return;
    // The mark is set before the read, so a later expansion never reads the folder again, even
    // when it has no path or no subfolders.
    item->setData(0, kFilledRole, true);
    const std::string path = TfrmWnd3::TreeItemPath(item);
    if (path.empty())
        return;
    const QIcon folderIcon = QApplication::style()->standardIcon(QStyle::SP_DirIcon);
    win::TSearchRec rec;
    const std::string folder = win::IncludeTrailingBackslash(path);
    // FindFirst and FindNext return 0 while entries remain. Plain files, hidden entries and the
    // two dot entries are all skipped.
    for (int r = win::FindFirst(folder + "*", win::faDirectory | win::faSysFile, rec); r == 0; r = win::FindNext(rec)) {
        if (!(rec.Attr & win::faDirectory) || (rec.Attr & win::faHidden) || rec.Name == "." ||
            rec.Name == "..")
            continue;
        AddFolderItem(item, Local(rec.Name), folder + rec.Name, folderIcon);
    }
    win::FindClose(rec);
    // From here on, a folder with no subfolders loses its arrow.
    item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
}

// RAM disks, unknown types and fixed drives all get the hard disk icon.
QIcon DriveIcon(unsigned type)
{
    QStyle* style = QApplication::style();
    switch (type) {
    case win::DRIVE_CDROM: return style->standardIcon(QStyle::SP_DriveCDIcon);
    case win::DRIVE_REMOVABLE: return style->standardIcon(QStyle::SP_DriveFDIcon);
    case win::DRIVE_REMOTE: return style->standardIcon(QStyle::SP_DriveNetIcon);
    default: return style->standardIcon(QStyle::SP_DriveHDIcon);
    }
}

// The computer node with one entry per drive of the machine.
void FillComputer(QTreeWidget* tree)
{
    auto* computer = new QTreeWidgetItem(tree, QStringList{"Computer"});
    computer->setIcon(0, QApplication::style()->standardIcon(QStyle::SP_ComputerIcon));
    // The computer node is marked filled and carries no path, so expanding it never reads
    // anything.
    computer->setData(0, kFilledRole, true);
    for (const win::DriveInfo& d : win::Drives()) {
        // For letter D with no volume label, this makes the root "D:\" and the text "Local Disk
        // (D:)".
        std::string root = std::string(1, d.letter) + ":\\";
        std::string label = d.label.empty() ? std::string("Local Disk") : d.label;
        AddFolderItem(computer, Local(label + " (" + std::string(1, d.letter) + ":)"), root, DriveIcon(d.type));
    }
    computer->setExpanded(true);
}

}  // namespace

// A fixed drive passes with empty text. A drive part of any length other than 2 counts as no drive
// when it is empty, and as a network path otherwise.
std::string DriveRefusalText(const std::string& text)
{
    std::string drive = win::ExtractFileDrive(text);
    const unsigned type = DriveTypeOf(text);
    if (type == win::DRIVE_FIXED)
        return {};
    const std::string cannot = kCannotText;
    const std::string onlyFixed = "; choose a folder on a fixed drive.";
    if (drive.size() != 2)
        return cannot + (drive.empty() ? " It is not on a drive." : " A network path is not allowed" + onlyFixed);
    // Drive letters are named as Windows names them, in capitals.
    drive[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(drive[0])));
    switch (type) {
    case win::DRIVE_NO_ROOT_DIR:
        // A drive with no root directory is reported as absent when its letter is not among the
        // machine's drives, and as unavailable otherwise.
        if (!win::FindDrive(drive[0]))
            return cannot + " There is no drive " + drive + " on this computer.";
        return cannot + " Drive " + drive + " is not available.";
    case win::DRIVE_REMOVABLE: return cannot + " Drive " + drive + " is a removable drive" + onlyFixed;
    case win::DRIVE_CDROM: return cannot + " Drive " + drive + " is a CD/DVD drive" + onlyFixed;
    case win::DRIVE_REMOTE: return cannot + " Drive " + drive + " is a network drive" + onlyFixed;
    case win::DRIVE_RAMDISK: return cannot + " Drive " + drive + " is a RAM disk" + onlyFixed;
    default: return cannot + " The type of drive " + drive + " cannot be determined.";
    }
}

bool IsValidPathChar(char c)
{
    // Only lower case letters pass, so callers fold upper case first; the underscore, the dot and
    // all other punctuation fail.
    return c == ' ' || c == '(' || c == ')' || c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z');
}

// Only the neighbours of backslashes and colons are examined, and the loop stops before the last
// character. So "C:\Program Files (x86)" passes, "c:\my_app" passes because the underscore touches
// no backslash, and "C:\a\\b" fails because a backslash stands before a backslash.
bool PassesPathCharacterRule(const std::string& text)
{
    std::string t = text;
    for (char& c : t)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    // The scan does not stop at the first failure; the result is the same either way.
    bool passed = true;
    for (std::size_t i = 0; i + 1 < t.size(); ++i) {
        if (t[i] == '\\') {
            bool before = i > 0 && (IsValidPathChar(t[i - 1]) || t[i - 1] == ':');
            if (!before || !IsValidPathChar(t[i + 1]))
                passed = false;
        } else if (t[i] == ':') {
            bool before = i > 0 && IsValidPathChar(t[i - 1]);
            if (!before || t[i + 1] != '\\')
                passed = false;
        }
    }
    return passed;
}

// Passing an empty function puts the system measurement back in place.
void SetFreeSpaceSource(FreeSpaceSource source) { FreeSpace() = std::move(source); }

// Returns false when the folder is missing or the search cannot start; otherwise it stops at the
// first entry that is not "." or "..".
bool FolderHasEntries(const std::string& folder)
{
    if (!DirExists(folder))
        return false;
    win::WIN32_FIND_DATA data;
    win::HANDLE search = win::FindFirstFile(win::IncludeTrailingBackslash(folder) + "*", data);
    if (!search)
        return false;
    bool any = false;
    do {
        if (data.cFileName != "." && data.cFileName != "..")
            any = true;
    } while (!any && win::FindNextFile(search, data));
    win::FindClose(search);
    return any;
}

std::string TfrmWnd3::TreeItemPath(const QTreeWidgetItem* item)
{
    // A null item and the computer node, which has no path data, both give an empty string.
    return item ? item->data(0, kPathRole).toString().toLocal8Bit().toStdString() : std::string();
}

// Builds the widgets for both modes and hides the tree mode. FormCreate runs last, after the
// connections, so that setting the folder text there already reaches edFolderChange.
TfrmWnd3::TfrmWnd3()
{
    setObjectName("frmWnd3");
    AddSeparator(75);
    AddSeparator(432);
    lbl1 = Named(AddLabel("Install Location", 40, 100, 560, true), "lbl1");
    lbl2 = Named(AddLabel("", 40, 132, 560), "lbl2");
    lbl2->setFixedHeight(29);
    lblFolder = Named(AddLabel("Destination folder", 40, 217, 560), "lblFolder");
    Bevel = Named(new QFrame(this), "Bevel");
    Bevel->setFrameShape(QFrame::Box);
    Bevel->setFrameShadow(QFrame::Sunken);
    Bevel->setGeometry(32, 240, 576, 35);
    edFolder = Named(new QLineEdit(this), "edFolder");
    edFolder->setGeometry(40, 247, 560, 21);
    edFolder->setStyleSheet("QLineEdit { background: white; }");
    btnBrowse = Named(AddButton("Browse...", 525, 290), "btnBrowse");
    lblSpaceAvailable = Named(AddLabel("", 40, 295, 460), "lblSpaceAvailable");
    lbl3 = Named(AddLabel("", 40, 392, 560), "lbl3");
    lbl3->setFixedHeight(30);
    btnRetry = Named(AddButton("Check Space", 15), "btnRetry");
    btnBack = Named(AddButton("< Back", 380), "btnBack");
    btnNext = Named(AddButton("Next >", 465), "btnNext");
    // Next stays disabled until a validation passes.
    btnNext->setEnabled(false);
    btnCancel = Named(AddButton("Cancel", 550), "btnCancel");

    ShellTreeView = Named(new QTreeWidget(this), "ShellTreeView");
    ShellTreeView->setGeometry(40, 164, 560, 262);
    ShellTreeView->setHeaderHidden(true);
    ShellTreeView->setContextMenuPolicy(Qt::CustomContextMenu);
    FillComputer(ShellTreeView);
    // The tree mode's OK and Cancel sit at the same x positions as Next and Cancel; ShowNormalMode
    // keeps only one pair visible at a time.
    btnFolderOk = Named(AddButton("OK", 465), "btnFolderOk");
    btnFolderCancel = Named(AddButton("Cancel", 550), "btnFolderCancel");
    ShellTreeView->hide();
    btnFolderOk->hide();
    btnFolderCancel->hide();

    setTabOrder(edFolder, btnBrowse);
    setTabOrder(btnBrowse, btnRetry);
    setTabOrder(btnRetry, btnBack);
    setTabOrder(btnBack, btnNext);
    setTabOrder(btnNext, btnCancel);
    edFolder->setFocus();

    connect(ShellTreeView, &QTreeWidget::itemExpanded, this, [](QTreeWidgetItem* item) { FillFolderItem(item); });
    // A right click selects the item under the pointer, so the folder OK button then takes that
    // item.
    connect(ShellTreeView, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        if (QTreeWidgetItem* item = ShellTreeView->itemAt(pos))
            ShellTreeView->setCurrentItem(item);
    });
    connect(edFolder, &QLineEdit::textChanged, this, [this] { Guarded([this] { edFolderChange(); }); });
    connect(btnRetry, &QPushButton::clicked, this, [this] { Guarded([this] { btnRetryClick(); }); });
    connect(btnBrowse, &QPushButton::clicked, this, [this] { Guarded([this] { btnBrowseClick(); }); });
    connect(btnFolderOk, &QPushButton::clicked, this, [this] { Guarded([this] { btnFolderOkClick(); }); });
    connect(btnFolderCancel, &QPushButton::clicked, this, [this] { Guarded([this] { btnFolderCancelClick(); }); });
    connect(btnNext, &QPushButton::clicked, this, [this] { Guarded([this] { btnNextClick(); }); });
    connect(btnBack, &QPushButton::clicked, this, [this] { Guarded([this] { btnBackClick(); }); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { Guarded([this] { btnCancelClick(); }); });
    Guarded([this] { FormCreate(); });
}

void TfrmWnd3::FormCreate()
{
    ShowNormalMode(true);
    lbl2->setText("Please choose where Talvor KVX should be installed.");
    // Setting the text runs the change handler; the validation runs once more after it.
    edFolder->setText(Local(InstallDir));
    ValidateTargetFolder();
    // Network drives, RAM disks and drives without a root leave the tree.
    QTreeWidgetItem* computer = ShellTreeView->topLevelItem(0);
    // The loop walks backwards, so takeChild does not shift the children still to be visited.
    // Drives of unknown type are removed as well.
    for (int i = computer->childCount() - 1; i >= 0; --i) {
        unsigned type = win::GetDriveType(TreeItemPath(computer->child(i)));
        if (type != win::DRIVE_FIXED && type != win::DRIVE_REMOVABLE && type != win::DRIVE_CDROM)
            delete computer->takeChild(i);
    }
}

// Each call replaces the previous text and colour, so within ValidateTargetFolder the last call
// made decides what the user sees.
void TfrmWnd3::SetStatus(const std::string& text, bool red)
{
    lbl3->setText(Local(text));
    QPalette palette = lbl3->palette();
    palette.setColor(QPalette::WindowText, red ? QColor(255, 0, 0) : QColor(0, 0, 0));
    lbl3->setPalette(palette);
}

// InstallDir takes the raw text first. Empty text returns without touching Next; edFolderChange
// handles that case itself.
void TfrmWnd3::ValidateTargetFolder()
{
    const std::string text = edFolder->text().toLocal8Bit().toStdString();
    InstallDir = text;
    if (text.empty())
        return;
    bool passed = true;
    const std::string drive = win::ExtractFileDrive(text);
    // Text with no drive part of at least two characters fails, but the scan still runs, so the
    // free space and status lines are refreshed anyway.
    if (drive.size() < 2)
        passed = false;
    const bool charactersPass = PassesPathCharacterRule(text);
    if (!charactersPass)
        passed = false;
    // Whole mebibytes free to the user, remainders dropped.
    FreeSpaceMB = 0;
    std::uint64_t bytes = 0;
    if (drive.size() >= 2) {
        const std::string root = std::string(1, drive[0]) + ":\\";
        bool measured = FreeSpace() ? FreeSpace()(root, bytes) : win::GetDiskFreeSpaceEx(root, bytes);
        if (measured)
            FreeSpaceMB = static_cast<double>(bytes / 1024 / 1024);
    }
    lblSpaceAvailable->setText(QString("Disk space available: %1 MB").arg(static_cast<qulonglong>(FreeSpaceMB)));
    // Low space is a warning only.
    if (FreeSpaceMB < 10240)
        SetStatus("Warning: Free disk space on the target partition is running low. It is recommended that you free up "
                  "some space before installation.",
                  true);
    else
        SetStatus("Click Next to continue.", false);
    // The character rule has its own text, which the later rules' texts replace.
    if (!charactersPass)
        SetStatus(kCharacterRuleText, true);
    // The drive's text says what keeps it out: missing, or of a type Setup does not install to.
    if (std::string refusal = DriveRefusalText(text); !refusal.empty()) {
        SetStatus(refusal, true);
        passed = false;
    }
    // Text shorter than four characters fails, so a bare drive root such as "C:\" is refused.
    if (text.size() < 4) {
        SetStatus(kCannotText, true);
        passed = false;
    }
    // One trailing backslash is dropped, so "D:\Games\" is checked as "D:\Games\talvor4.exe".
    if (!InstallDir.empty() && InstallDir.back() == '\\')
        InstallDir.pop_back();
    if (win::FileExists(InstallDir + "\\talvor4.exe") || win::FileExists(InstallDir + "\\bin\\x86\\" + BinExeName)) {
        passed = false;
        SetStatus(SameDirectoryText(), true);
    }
    // What the page accepts, the install, a later update and the uninstall accept too.
    if (passed) {
        if (std::string refusal = InstallFolderRefusal(InstallDir, InstallFolderUse::FreshInstall); !refusal.empty()) {
            passed = false;
            SetStatus(FolderRefusedText(refusal), true);
        }
    }
    btnNext->setEnabled(passed);
}

// Empty text switches Next off without running the check.
void TfrmWnd3::edFolderChange()
{
    const std::string text = edFolder->text().toLocal8Bit().toStdString();
    InstallDir = text;
    if (text.empty()) {
        btnNext->setEnabled(false);
        return;
    }
    // Also on a drive Setup does not install to, both lines describe the folder now shown, as
    // Check Space does; the validation keeps Next off there.
    ValidateTargetFolder();
}

// Running the whole check again also measures the free space again.
void TfrmWnd3::btnRetryClick() { ValidateTargetFolder(); }

void TfrmWnd3::ShowNormalMode(bool normal)
{
    // lbl1 and lbl2 stay visible in both modes.
    for (QWidget* w : std::initializer_list<QWidget*>{lblFolder, Bevel, edFolder, btnBrowse, lblSpaceAvailable, lbl3,
                                                      btnRetry, btnBack, btnNext, btnCancel})
        w->setVisible(normal);
    ShellTreeView->setVisible(!normal);
    btnFolderOk->setVisible(!normal);
    btnFolderCancel->setVisible(!normal);
}

void TfrmWnd3::btnBrowseClick()
{
    ShowNormalMode(false);
    lbl2->setText("Please choose where the product files should be placed.");
    ShellTreeView->setFocus();
}

void TfrmWnd3::btnFolderCancelClick()
{
    ShowNormalMode(true);
    lbl2->setText("Please choose where the product should be installed.");
}

void TfrmWnd3::btnFolderOkClick()
{
    // With nothing picked (or only the computer node) the page stays in the tree mode.
    const std::string path = TreeItemPath(ShellTreeView->currentItem());
    if (path.empty())
        return;
    // A folder picked in the tree counts as a fresh install, so Next will remove a leftover
    // manifest there.
    ExistingInstall = false;
    int position = 0;
    char16_t bad = 0;
    // When FindNonAsciiChar returns false, the message names the character and its position, and
    // the page stays in tree mode.
    if (!FindNonAsciiChar(QString::fromLocal8Bit(path.c_str()).toStdU16String(), position, bad)) {
        ShowMessage("Cannot install to a path with non-ASCII characters. The selected path contains such a character (" +
                    QString(QChar(bad)).toLocal8Bit().toStdString() + ") at position " + std::to_string(position) +
                    ". Path: " + path);
        return;
    }
    // The product name is added as a subfolder, so "D:\" gives "D:\" plus the name, and "D:\Games"
    // gives "D:\Games\" plus the name.
    const std::string folder = path.back() == '\\' ? path + ProductName : path + "\\" + ProductName;
    // Setting the text already runs the check through edFolderChange. On the same-directory
    // message, the edit keeps the new text while the tree mode stays open.
    edFolder->setText(Local(folder));
    if (win::FileExists(folder + "\\Talvor4.exe")) {
        ShowMessage(SameDirectoryText());
        return;
    }
    ValidateTargetFolder();
    ShowNormalMode(true);
}

void TfrmWnd3::btnNextClick()
{
    // The text is read again here, and any trailing backslash it has is kept.
    InstallDir = edFolder->text().toLocal8Bit().toStdString();
    if (win::FileExists(InstallDir + "\\Talvor4.exe")) {
        ShowMessage(SameDirectoryText());
        return;
    }
    // The folder may have changed since the text was checked.
    if (std::string refusal = InstallFolderRefusal(win::ExcludeTrailingBackslash(InstallDir),
                                                   InstallFolderUse::FreshInstall);
        !refusal.empty()) {
        SetStatus(FolderRefusedText(refusal), true);
        btnNext->setEnabled(false);
        ShowMessage(FolderRefusedText(refusal));
        return;
    }
    // The trailing backslash makes the loop below also reach the last level.
    InstallDir = win::IncludeTrailingBackslash(InstallDir);
    if (FolderHasEntries(InstallDir) &&
        AskMessage("WARNING: The installation directory is not empty! Do you really want to install to this location?",
                   MsgButtons::OkCancel) != MsgAnswer::Ok)
        return;
    // Each missing level in turn, from the top; a drive root is never created.
    for (std::size_t p = InstallDir.find('\\'); p != std::string::npos; p = InstallDir.find('\\', p + 1)) {
        // For "D:\Apps\Talvor\" the prefixes are "D:\", which is skipped because it has three
        // characters, then "D:\Apps\" and "D:\Apps\Talvor\". Levels that already exist are
        // skipped, and the first creation that fails stops the page.
        const std::string prefix = InstallDir.substr(0, p + 1);
        if (prefix.size() <= 3 || DirExists(prefix))
            continue;
        if (!win::CreateDirectory(prefix)) {
            ShowMessage("Unable to create directory: " + prefix);
            return;
        }
    }
    // This drops the backslash added above, so later pages see the folder without one.
    InstallDir.pop_back();
    // A fresh install starts without an installed-updates manifest in its folder.
    if (!ExistingInstall && IsSafeRelativeName(InstalledManifestName)) {
        // The folder may be an earlier install's, which everyone may change: no link is followed.
        win::FolderPin pin(InstallDir);
        const std::string manifest = InstallDir + "\\" + InstalledManifestName;
        // The manifest is deleted only when the folder could be pinned.
        if (pin.Pinned() && win::FileExists(manifest))
            win::DeleteFile(manifest);
    }
    ClosePage(2);
}

void TfrmWnd3::btnBackClick()
{
    // With a Program Files folder on C:, this resets InstallDir to "C:\" followed by the product
    // name.
    InstallDir = win::ExtractFileDrive(GetProgramFilesDir()) + "\\" + ProductName;
    ClosePage(1);
}

void TfrmWnd3::btnCancelClick() { ClosePage(0); }
