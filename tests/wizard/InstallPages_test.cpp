// The install road's pages on the offscreen platform: install location, overview, installing,
// additional actions, completion, and the stand-in of the updates page in the page chain.
#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <chrono>
#include <functional>
#include <set>
#include <gtest/gtest.h>
#include <thread>

#include "InstallFixture.h"
#include "Lnkinfo.h"
#include "MessageBox.h"
#include "PageControls.h"
#include "Attributes.h"
#include "TreeSnapshot.h"
#include "UfrmWnd3.h"
#include "UfrmWnd5.h"
#include "UfrmWnd6.h"
#include "UfrmWnd7.h"
#include "UfrmWnd8.h"

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

namespace {

// Bytes in a mebibyte. The page shows free space in whole MB rounded down: 10240 * MiB - 1 shows
// as 10239, and 3 * MiB / 2 (1.5 MiB) shows as 1.
constexpr std::uint64_t MiB = 1024 * 1024;

// Runs the page modally; act runs once the page is shown.
template <class Page>
int RunModal(Page& page, const std::function<void(Page&)>& act)
{
    // A zero-delay single shot runs only once exec() has started the event loop, so act sees a
    // shown page. The page is captured by reference, which holds because exec() blocks until the
    // page ends. act is captured by value.
    QTimer::singleShot(0, &page, [&page, act] { act(page); });
    page.exec();
    // The value returned is the one the page left in the global PageResult, not exec()'s own
    // return. Back on the location page gives 1, Next gives 2 and Cancel gives 0, but Back on the
    // overview page also gives 2.
    return PageResult;
}

// Only exact pure red counts; any other colour, including a darker red, reads as not red.
bool IsRed(const QLabel* label) { return label->palette().color(QPalette::WindowText) == QColor(255, 0, 0); }
// Converts to std::string so gtest failures print the label text readably.
std::string Text(const QLabel* label) { return label->text().toStdString(); }

// One control of a page as the user finds it. A width or height of 0: the size is the
// control's own.
struct ControlRow {
    const char* name;
    // The top-left corner is always compared; the size only when the width is above 0.
    QRect place;
    const char* text;  // nullptr: a control without text
    bool enabled;
    bool visible;
};

// Checks the y positions of the page's horizontal separator lines against separators, then checks
// each row. For every row it compares position, size, plain-text format for labels, text, enabled
// state and visibility. It also checks the font: lbl1 is the only bold title at 13 px, and every
// other control is 11 px and not bold. The location page passes {75, 432} in place of the default
// {75, 438}.
void ExpectControls(WizardPage& page, const std::vector<ControlRow>& rows, std::vector<int> separators = {75, 438})
{
    // Failures name the page, so one helper can serve every page in this file.
    SCOPED_TRACE(page.objectName().toStdString());
    std::vector<int> lines;
    // Only QFrame children drawn as HLine count. Their y values are compared in the order
    // findChildren returns them, so the expected vector must follow that order.
    for (const QFrame* f : page.findChildren<QFrame*>())
        if (f->frameShape() == QFrame::HLine)
            lines.push_back(f->y());
    EXPECT_EQ(lines, separators) << "separator lines";
    for (const ControlRow& row : rows) {
        SCOPED_TRACE(row.name);
        auto* w = page.findChild<QWidget*>(row.name);
        // ASSERT_NE returns from this helper on failure, so the rows after an unknown name are not
        // checked.
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->pos(), row.place.topLeft());
        if (row.place.width() > 0) {
            EXPECT_EQ(w->size(), row.place.size());
        }
        if (auto* label = qobject_cast<QLabel*>(w)) {
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << "a text is never read as markup";
        }
        // A row with text must name a label or a button, because only those two kinds are read.
        if (row.text) {
            QString text = qobject_cast<QLabel*>(w) ? static_cast<QLabel*>(w)->text()
                                                    : qobject_cast<QAbstractButton*>(w)->text();
            EXPECT_EQ(text.toStdString(), row.text);
        }
        EXPECT_EQ(w->isEnabled(), row.enabled);
        // isVisibleTo(&page) judges visibility as if the page were shown, so the check works on a
        // page that was never shown.
        EXPECT_EQ(w->isVisibleTo(&page), row.visible);
        const bool title = std::string(row.name) == "lbl1";
        EXPECT_EQ(w->font().bold(), title);
        EXPECT_EQ(w->font().pixelSize(), title ? 13 : 11);
    }
}

// Before each test, the location fixture builds a machine with seven drive letters of different
// types. It records every root whose free space is asked for, and answers with freeBytes. Only C,
// D, usb, net and ram get folders on the host; the folders behind F and M are never created.
class LocationPage : public InstallFixture {
protected:
    void SetUp() override
    {
        InstallFixture::SetUp();
        driveD = machine.root / "drive_d";
        fs::create_directories(driveD);
        fs::create_directories(machine.root / "usb");
        fs::create_directories(machine.root / "net");
        // Each entry is a drive letter, its host folder, its drive type and its volume label. The
        // label "Games" on D is what the tree later shows as "Games (D:)".
        win::WriteDrives({{'C', machine.DriveC(), win::DRIVE_FIXED, ""},
                          {'D', driveD, win::DRIVE_FIXED, "Games"},
                          {'E', machine.root / "usb", win::DRIVE_REMOVABLE, "Stick"},
                          {'F', machine.root / "cd", win::DRIVE_CDROM, ""},
                          {'N', machine.root / "net", win::DRIVE_REMOTE, "Share"},
                          {'M', machine.root / "unplugged", win::DRIVE_FIXED, ""},
                          {'R', machine.root / "ram", win::DRIVE_RAMDISK, ""}});
        fs::create_directories(machine.root / "ram");
        freeBytes = 20000 * MiB;
        // Every measurement succeeds in this fixture. A test that needs failing drives installs
        // its own source, as the test on refused drives does.
        SetFreeSpaceSource([this](const std::string& root, std::uint64_t& bytes) {
            measuredRoots.push_back(root);
            bytes = freeBytes;
            return true;
        });
        // Set before any page is built, because the page's folder field starts from InstallDir and
        // Back returns to this value.
        InstallDir = "C:\\Orbis 3-7";
    }
    void TearDown() override
    {
        // Cleared before the base TearDown so no later measurement reaches a lambda that captures
        // this fixture.
        SetFreeSpaceSource(nullptr);
        InstallFixture::TearDown();
    }
    fs::path driveD;
    std::uint64_t freeBytes = 0;
    Lines measuredRoots;
};

const char* const kCannot = "The folder you selected can not be installed to.";
const char* const kContinue = "Click Next to continue.";
const char* const kLow =
    "Warning: Free disk space on the target partition is running low. It is recommended that you free up some space "
    "before installation.";
const char* const kCharacters = "The folder name contains characters that are not allowed.";
// Each refusal for a drive appends its own reason to kCannot, so one status line says both that
// the folder is refused and why.
const std::string kRemovable = std::string(kCannot) + " Drive E: is a removable drive; choose a folder on a fixed drive.";
const std::string kCdDvd = std::string(kCannot) + " Drive F: is a CD/DVD drive; choose a folder on a fixed drive.";
const std::string kNetwork = std::string(kCannot) + " Drive N: is a network drive; choose a folder on a fixed drive.";
const std::string kRamDisk = std::string(kCannot) + " Drive R: is a RAM disk; choose a folder on a fixed drive.";
const std::string kNoDrive = std::string(kCannot) + " There is no drive Q: on this computer.";
const std::string kUnplugged = std::string(kCannot) + " Drive M: is not available.";
const std::string kNetworkPath = std::string(kCannot) + " A network path is not allowed; choose a folder on a fixed drive.";

TEST_F(LocationPage, ControlsOfBothModes)
{
    TfrmWnd3 page;
    EXPECT_EQ(Text(page.lbl1), "Install Location");
    EXPECT_EQ(Text(page.lbl2), "Please choose where Talvor KVX should be installed.");
    EXPECT_EQ(page.edFolder->text().toStdString(), "C:\\Orbis 3-7");
    EXPECT_EQ(page.edFolder->geometry(), QRect(40, 247, 560, 21));
    EXPECT_EQ(page.Bevel->geometry(), QRect(32, 240, 576, 35));
    EXPECT_EQ(page.btnRetry->geometry(), QRect(15, 447, 75, 25));
    EXPECT_EQ(page.btnBrowse->geometry(), QRect(525, 290, 75, 25));
    EXPECT_EQ(page.ShellTreeView->geometry(), QRect(40, 164, 560, 262));
    EXPECT_EQ(page.btnRetry->text(), "Check Space");
    // The free space is measured when the page is built, from the 20000 MiB set in SetUp.
    EXPECT_EQ(Text(page.lblSpaceAvailable), "Disk space available: 20000 MB");
    EXPECT_TRUE(page.btnNext->isEnabled());
    EXPECT_FALSE(page.ShellTreeView->isVisibleTo(&page));
    EXPECT_FALSE(page.btnFolderOk->isVisibleTo(&page));

    // Browse switches to tree mode. Every control of the normal mode is hidden, including the
    // Back, Next and Cancel buttons, and OK and Cancel for the tree take their place.
    page.btnBrowse->click();
    EXPECT_EQ(Text(page.lbl2), "Please choose where the product files should be placed.");
    EXPECT_TRUE(page.ShellTreeView->isVisibleTo(&page));
    for (QWidget* w : std::initializer_list<QWidget*>{page.lblFolder, page.Bevel, page.edFolder, page.btnBrowse,
                                                      page.lblSpaceAvailable, page.lbl3, page.btnRetry, page.btnBack,
                                                      page.btnNext, page.btnCancel})
        EXPECT_FALSE(w->isVisibleTo(&page)) << w->objectName().toStdString();
    page.btnFolderCancel->click();
    // After the tree is cancelled, lbl2 uses a general product wording, not the product name shown
    // when the page opened.
    EXPECT_EQ(Text(page.lbl2), "Please choose where the product should be installed.");
    EXPECT_TRUE(page.edFolder->isVisibleTo(&page));
    EXPECT_FALSE(page.ShellTreeView->isVisibleTo(&page));
}

TEST_F(LocationPage, EveryControlHasItsPlaceTextAndStateInBothModes)
{
    TfrmWnd3 page;
    // This page's lower separator sits at 432, not at the default 438.
    const std::vector<int> lines{75, 432};
    // One row list serves both modes; normal flips which group is visible. lbl2 has no fixed text
    // because its wording changes with the mode.
    auto rows = [](bool normal) {
        return std::vector<ControlRow>{
            {"lbl1", {40, 100, 0, 0}, "Install Location", true, true},
            {"lbl2", {40, 132, 560, 29}, nullptr, true, true},
            {"lblFolder", {40, 217, 0, 0}, "Destination folder", true, normal},
            {"Bevel", {32, 240, 576, 35}, nullptr, true, normal},
            {"edFolder", {40, 247, 560, 21}, nullptr, true, normal},
            {"btnBrowse", {525, 290, 75, 25}, "Browse...", true, normal},
            {"lblSpaceAvailable", {40, 295, 0, 0}, "Disk space available: 20000 MB", true, normal},
            {"lbl3", {40, 392, 560, 30}, "Click Next to continue.", true, normal},
            {"btnRetry", {15, 447, 75, 25}, "Check Space", true, normal},
            {"btnBack", {380, 447, 75, 25}, "< Back", true, normal},
            {"btnNext", {465, 447, 75, 25}, "Next >", true, normal},
            {"btnCancel", {550, 447, 75, 25}, "Cancel", true, normal},
            {"ShellTreeView", {40, 164, 560, 262}, nullptr, true, !normal},
            {"btnFolderOk", {465, 447, 75, 25}, "OK", true, !normal},
            {"btnFolderCancel", {550, 447, 75, 25}, "Cancel", true, !normal},
        };
    };
    ExpectControls(page, rows(true), lines);
    page.btnBrowse->click();
    ExpectControls(page, rows(false), lines);
}

// One Check Space case. The fields are the typed text, the free bytes the drive reports, the
// expected status line, whether it is red, whether Next is enabled, the InstallDir stored
// afterwards, and the expected MB count. An empty space string means the free space line is not
// checked.
struct ValidationRow {
    const char* text;
    std::uint64_t freeBytes;
    const char* status;
    bool red;
    bool next;
    const char* installDir;
    const char* space;
};

TEST_F(LocationPage, ValidationTable)
{
    // Two old installs on D are found by different files: talvor4.exe at the top of Old, and
    // bin\x86\orbis.exe inside Older. Both must be refused.
    fs::create_directories(driveD / "Old" / "bin" / "x86");
    TempMachine::WriteHostFile(driveD / "Old" / "talvor4.exe", "");
    TempMachine::WriteHostFile(driveD / "Older" / "bin" / "x86" / "orbis.exe", "");
    // A trailing backslash is dropped from the stored folder ("C:\" becomes "C:"), and case is
    // kept as typed. The low-space threshold is inclusive: exactly 10240 MiB is fine, one byte
    // less warns in red, yet Next stays enabled. The refused names include a leading dot, a
    // leading underscore, a doubled backslash and the drive-relative "D:a\b". Spaces, parentheses,
    // hyphens, an inner underscore, '#' and non-ASCII letters are accepted.
    const ValidationRow rows[] = {
        {"C:\\", 20000 * MiB, kCannot, true, false, "C:", "20000"},
        {"C:\\Games\\Orbis\\", 20000 * MiB, kContinue, false, true, "C:\\Games\\Orbis", "20000"},
        {"c:\\games\\orbis", 20000 * MiB, kContinue, false, true, "c:\\games\\orbis", "20000"},
        {"D:\\Orbis", 10240 * MiB, kContinue, false, true, "D:\\Orbis", "10240"},
        {"D:\\Orbis", 10240 * MiB - 1, kLow, true, true, "D:\\Orbis", "10239"},
        {"D:\\Orbis", 3 * MiB / 2, kLow, true, true, "D:\\Orbis", "1"},
        {"C:\\Program Files (x86)\\Sample", 20000 * MiB, kContinue, false, true, "C:\\Program Files (x86)\\Sample", ""},
        {"D:\\a-b\\c d", 20000 * MiB, kContinue, false, true, "D:\\a-b\\c d", ""},
        {"D:\\a_b\\c", 20000 * MiB, kContinue, false, true, "D:\\a_b\\c", ""},
        {"D:\\Flug#1\\Spiele \xC3\xBC", 20000 * MiB, kContinue, false, true, "D:\\Flug#1\\Spiele \xC3\xBC", ""},
        {"D:\\.hidden", 20000 * MiB, kCharacters, true, false, "D:\\.hidden", ""},
        {"D:\\_x", 20000 * MiB, kCharacters, true, false, "D:\\_x", ""},
        {"D:\\a\\\\b", 20000 * MiB, kCharacters, true, false, "D:\\a\\\\b", ""},
        {"D:a\\b", 20000 * MiB, kCharacters, true, false, "D:a\\b", ""},
        {"D:\\Old", 20000 * MiB, "Orbis cannot be installed to the same directory as Talvor 4.0. Select a different directory.",
         true, false, "D:\\Old", ""},
        {"D:\\Older\\", 20000 * MiB,
         "Orbis cannot be installed to the same directory as Talvor 4.0. Select a different directory.", true, false,
         "D:\\Older", ""},
        {"E:\\Games", 20000 * MiB, kRemovable.c_str(), true, false, "E:\\Games", ""},
        {"F:\\Games", 20000 * MiB, kCdDvd.c_str(), true, false, "F:\\Games", ""},
        {"N:\\Games", 20000 * MiB, kNetwork.c_str(), true, false, "N:\\Games", ""},
        {"R:\\Games", 20000 * MiB, kRamDisk.c_str(), true, false, "R:\\Games", ""},
        {"q:\\Games", 20000 * MiB, kNoDrive.c_str() , true, false, "q:\\Games", ""},
        {"M:\\Games", 20000 * MiB, kUnplugged.c_str(), true, false, "M:\\Games", ""},
        {"E:\\", 20000 * MiB, kCannot, true, false, "E:", ""},
    };
    // A single page serves every row. Each row sets the text, then presses Check Space, and the
    // results are read after that click.
    TfrmWnd3 page;
    for (const ValidationRow& row : rows) {
        SCOPED_TRACE(row.text);
        freeBytes = row.freeBytes;
        // Decoding as UTF-8 makes the non-ASCII bytes of a row arrive as their characters.
        page.edFolder->setText(QString::fromUtf8(row.text));
        page.btnRetry->click();
        EXPECT_EQ(Text(page.lbl3), row.status);
        EXPECT_EQ(IsRed(page.lbl3), row.red);
        EXPECT_EQ(page.btnNext->isEnabled(), row.next);
        EXPECT_EQ(InstallDir, row.installDir);
        if (*row.space) {
            EXPECT_EQ(Text(page.lblSpaceAvailable), std::string("Disk space available: ") + row.space + " MB");
        }
    }
}

// Typed or picked, a folder on a drive Setup does not install to gets both lines for itself at
// once: its free space (none where the drive cannot be measured) and why it is refused.
TEST_F(LocationPage, AFolderOnADriveSetupDoesNotInstallToSaysWhyAtOnce)
{
    SetFreeSpaceSource([this](const std::string& root, std::uint64_t& bytes) {
        measuredRoots.push_back(root);
        bytes = freeBytes;
        return root != "Q:\\" && root != "M:\\";
    });
    TfrmWnd3 page;
    freeBytes = 12345 * MiB;
    // A UNC path and drives of a refused type are still measured and show their free space. The
    // missing drive, the unavailable drive and a path without any drive show 0.
    const struct {
        const char* text;
        std::string status;
        const char* space;
    } rows[] = {
        {"\\\\server\\share\\Orbis", kNetworkPath, "12345"},
        {"N:\\Orbis", kNetwork, "12345"},
        {"E:\\Orbis", kRemovable, "12345"},
        {"Q:\\Orbis", kNoDrive, "0"},
        {"M:\\Orbis", kUnplugged, "0"},
        {"Orbis", std::string(kCannot) + " It is not on a drive.", "0"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        // Each row starts from a valid folder, so the red status and the disabled Next are seen to
        // follow the typed text alone, before Check Space is pressed.
        page.edFolder->setText("D:\\Orbis");
        ASSERT_TRUE(page.btnNext->isEnabled());
        ASSERT_EQ(Text(page.lbl3), kContinue);
        page.edFolder->setText(row.text);
        EXPECT_FALSE(page.btnNext->isEnabled());
        EXPECT_EQ(Text(page.lbl3), row.status);
        EXPECT_TRUE(IsRed(page.lbl3));
        EXPECT_EQ(Text(page.lblSpaceAvailable), std::string("Disk space available: ") + row.space + " MB");
        // Check Space then gives the same line as typing did, so the two paths cannot disagree.
        const std::string typed = Text(page.lbl3);
        page.btnRetry->click();
        EXPECT_EQ(Text(page.lbl3), typed) << "Check Space says the same";
    }
}

TEST_F(LocationPage, TypingNothingOnlyDisablesNext)
{
    TfrmWnd3 page;
    freeBytes = 12345 * MiB;
    page.edFolder->setText("D:\\Orbis");
    ASSERT_TRUE(page.btnNext->isEnabled());
    // Cleared so that any measurement made by the empty text would show up.
    measuredRoots.clear();
    page.edFolder->setText("");
    EXPECT_FALSE(page.btnNext->isEnabled());
    EXPECT_EQ(Text(page.lbl3), kContinue);
    EXPECT_EQ(Text(page.lblSpaceAvailable), "Disk space available: 12345 MB");
    page.btnRetry->click();  // an empty text: Check Space changes nothing
    EXPECT_TRUE(measuredRoots.empty());
    EXPECT_EQ(Text(page.lbl3), kContinue);
    // After the empty text and Check Space, the stored folder is empty, although the status and
    // space lines keep their earlier values.
    EXPECT_EQ(InstallDir, "");
}

TEST_F(LocationPage, NextCreatesEveryMissingLevel)
{
    // Only D:\A exists beforehand, so Next has to create both B and C below it.
    fs::create_directories(driveD / "A");
    TfrmWnd3 page;
    int result = RunModal<TfrmWnd3>(page, [](TfrmWnd3& p) {
        p.edFolder->setText("D:\\A\\B\\C");
        p.btnNext->click();
    });
    EXPECT_EQ(result, 2);
    EXPECT_TRUE(fs::is_directory(driveD / "A" / "B" / "C"));
    EXPECT_EQ(InstallDir, "D:\\A\\B\\C");
}

// There are three outcomes. Cancel at the warning leaves the page with PageResult 0 and keeps the
// old manifest. Ok goes on with result 2 and removes the manifest. An empty folder goes on without
// any question.
TEST_F(LocationPage, NextOnANonEmptyFolderAsksFirst)
{
    TempMachine::WriteHostFile(driveD / "Full" / "installed.ver", "old manifest");
    fs::create_directories(driveD / "Empty");
    {
        // The responder records the text of each message shown while it lives and answers it with
        // Cancel.
        RecordingResponder cancel(MsgAnswer::Cancel);
        TfrmWnd3 page;
        page.edFolder->setText("D:\\Full");
        // Clicked without exec(); the refusal is read from PageResult directly.
        page.btnNext->click();
        EXPECT_EQ(cancel.Texts(),
                  (Lines{"WARNING: The installation directory is not empty! Do you really want to install to this "
                         "location?"}));
        EXPECT_EQ(PageResult, 0);
        EXPECT_TRUE(fs::exists(driveD / "Full" / "installed.ver"));
    }
    {
        RecordingResponder ok(MsgAnswer::Ok);
        TfrmWnd3 page;
        int result = RunModal<TfrmWnd3>(page, [](TfrmWnd3& p) {
            p.edFolder->setText("D:\\Full");
            p.btnNext->click();
        });
        EXPECT_EQ(result, 2);
        EXPECT_EQ(ok.Texts().size(), 1u);
        EXPECT_FALSE(fs::exists(driveD / "Full" / "installed.ver")) << "a fresh install starts without a manifest";
    }
    {
        // A responder without an answer only records, so an empty record proves no message was
        // shown.
        RecordingResponder none;
        TfrmWnd3 page;
        int result = RunModal<TfrmWnd3>(page, [](TfrmWnd3& p) {
            p.edFolder->setText("D:\\Empty");
            p.btnNext->click();
        });
        EXPECT_EQ(result, 2);
        EXPECT_TRUE(none.Texts().empty());
    }
}

TEST_F(LocationPage, NextDeletesNoManifestOutsideTheFolder)
{
    TempMachine::WriteHostFile(driveD / "victim.ver", "not ours");
    // This manifest name climbs out of D:\Orbis to D:\victim.ver. The file there must keep its
    // content after Next.
    InstalledManifestName = "..\\victim.ver";
    TfrmWnd3 page;
    int result = RunModal<TfrmWnd3>(page, [](TfrmWnd3& p) {
        p.edFolder->setText("D:\\Orbis");
        p.btnNext->click();
    });
    EXPECT_EQ(result, 2);
    EXPECT_EQ(TempMachine::ReadHostFile(driveD / "victim.ver"), "not ours");
}

TEST_F(LocationPage, TreeShowsKeptDrivesAndFoldersAndPicksAFolder)
{
    fs::create_directories(driveD / "Games" / "Sub");
    fs::create_directories(driveD / ".hidden");
    fs::create_directories(driveD / "Marked hidden");
    fs::create_directories(driveD / "System");
    ASSERT_TRUE(win::SetFileAttributes("D:\\Marked hidden", win::FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(win::SetFileAttributes("D:\\System", win::FILE_ATTRIBUTE_SYSTEM));
    TempMachine::WriteHostFile(driveD / "file.txt", "a file");
    TfrmWnd3 page;
    // The single top item stands for the computer, and its children are the drives.
    QTreeWidgetItem* computer = page.ShellTreeView->topLevelItem(0);
    Lines drives;
    for (int i = 0; i < computer->childCount(); ++i)
        drives.push_back(TfrmWnd3::TreeItemPath(computer->child(i)));
    // Besides the network drive, the unavailable drive M and the RAM disk R are absent from the
    // expected list too. The removable E and the CD/DVD F are kept.
    EXPECT_EQ(drives, (Lines{"C:\\", "D:\\", "E:\\", "F:\\"})) << "the network drive is pruned";

    // Index 1 is D, following the C, D, E, F order checked above.
    QTreeWidgetItem* d = computer->child(1);
    EXPECT_EQ(d->text(0).toStdString(), "Games (D:)");
    EXPECT_EQ(d->childCount(), 0) << "read only when expanded";
    d->setExpanded(true);
    std::set<std::string> shown;
    for (int i = 0; i < d->childCount(); ++i)
        shown.insert(d->child(i)->text(0).toStdString());
    // The dotted name and the folder with the hidden attribute are left out, the system folder is
    // kept, and the file is not shown. Sub is not among these because only the direct children of
    // D are read.
    EXPECT_EQ(shown, (std::set<std::string>{"Games", "System"})) << "folders only, no hidden ones";
    // The test does not fix the order of the two folders, so it picks by text.
    QTreeWidgetItem* games = d->child(0)->text(0) == "Games" ? d->child(0) : d->child(1);

    page.btnBrowse->click();
    page.ShellTreeView->setCurrentItem(nullptr);
    page.btnFolderOk->click();
    EXPECT_TRUE(page.ShellTreeView->isVisibleTo(&page)) << "nothing picked: the tree stays";

    // Scrolling first puts the item inside the viewport, so its rectangle centre is a point the
    // click can hit.
    page.ShellTreeView->scrollToItem(games);
    QRect rect = page.ShellTreeView->visualItemRect(games);
    QTest::mouseClick(page.ShellTreeView->viewport(), Qt::RightButton, {}, rect.center());
    EXPECT_EQ(page.ShellTreeView->currentItem(), games) << "a right click selects";
    page.btnFolderOk->click();
    // Picking a folder appends the last part of the default folder, so Games becomes
    // D:\Games\Orbis 3-7. InstallDir follows at once, without Check Space.
    EXPECT_EQ(page.edFolder->text().toStdString(), "D:\\Games\\Orbis 3-7");
    EXPECT_EQ(InstallDir, "D:\\Games\\Orbis 3-7");
    EXPECT_TRUE(page.edFolder->isVisibleTo(&page));
    // After OK, lbl2 keeps the tree-mode wording, unlike after the tree's Cancel.
    EXPECT_EQ(Text(page.lbl2), "Please choose where the product files should be placed.");

    page.btnBrowse->click();
    page.ShellTreeView->setCurrentItem(d);
    page.btnFolderOk->click();
    // Picking a drive gives the folder directly under its root.
    EXPECT_EQ(page.edFolder->text().toStdString(), "D:\\Orbis 3-7");

    page.btnBrowse->click();
    // Index 2 is the removable drive E.
    page.ShellTreeView->setCurrentItem(computer->child(2));
    page.btnFolderOk->click();
    EXPECT_EQ(page.edFolder->text().toStdString(), "E:\\Orbis 3-7");
    EXPECT_FALSE(page.btnNext->isEnabled()) << "a removable drive can be picked but not installed to";
    EXPECT_EQ(Text(page.lbl3), kRemovable);
}

TEST_F(LocationPage, BackGoesToTheDefaultFolder)
{
    TfrmWnd3 page;
    int result = RunModal<TfrmWnd3>(page, [](TfrmWnd3& p) {
        // The folder was changed by typing, yet after Back InstallDir holds the value set in
        // SetUp.
        p.edFolder->setText("D:\\Elsewhere");
        p.btnBack->click();
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(InstallDir, "C:\\Orbis 3-7");
}

class OverviewPage : public InstallFixture {
protected:
    // Without items, the section gets one xvp item whose file name.xvp is written into dataDir, so
    // its file is found. AddSection takes isoptional after the items, unlike this helper.
    void Section(const std::string& name, const std::string& numversion, const std::string& ischecked,
                 const std::string& isinstalled, const std::string& isoptional = "true",
                 std::vector<ItemSpec> items = {})
    {
        if (items.empty()) {
            items = {{name, name + ".xvp", "xvp"}};
            TempMachine::WriteHostFile(dataDir / (name + ".xvp"), "archive");
        }
        AddSection(name, numversion, ischecked, isinstalled, items, isoptional);
    }
    // Renders the list one line at a time: 'x' is checked, '.' is unchecked, and a following '-'
    // marks a line that is not enabled. For example ".-x" is a disabled unchecked line, then an
    // enabled checked one.
    static std::string Checks(const TfrmWnd8& page)
    {
        std::string s;
        for (int i = 0; i < page.CheckListBox->count(); ++i) {
            QListWidgetItem* line = page.CheckListBox->item(i);
            s += line->checkState() == Qt::Checked ? 'x' : '.';
            if (!(line->flags() & Qt::ItemIsEnabled))
                s += '-';
        }
        return s;
    }
    // Making the line current before flipping its state matches a user's click, and the page
    // reacts to the changed state of that line.
    static void Toggle(TfrmWnd8& page, int line)
    {
        QListWidgetItem* item = page.CheckListBox->item(line);
        page.CheckListBox->setCurrentItem(item);
        item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    }
    // Reads each section's stored choice in the manifest's section order, in the same notation as
    // Checks but without '-'.
    std::string Stored(int count) const
    {
        std::string s;
        for (int i = 0; i < count; ++i)
            s += InstalledManifest->GetKey(InstalledManifest->data.section[i].name, "ischecked") == "true" ? 'x' : '.';
        return s;
    }
};

TEST_F(OverviewPage, SelectionRuleFollowsListOrderAndStrictNumbers)
{
    // Worked through: unchecking A (1000) unchecks the later B (1001) and C (1002). Checking C
    // checks the earlier A and B, whose numbers are smaller. Unchecking B then unchecks only C,
    // leaving "x..".
    Section("A", "1000", "true", "false");
    Section("B", "1001", "true", "false");
    Section("C", "1002", "true", "false");
    TfrmWnd8 page;
    EXPECT_EQ(Checks(page), "xxx");
    // No line is current at first, so nothing is preselected.
    EXPECT_EQ(page.CheckListBox->currentRow(), -1);
    Toggle(page, 0);
    EXPECT_EQ(Checks(page), "...");
    EXPECT_EQ(Stored(3), "...");
    EXPECT_FALSE(page.btnNext->isEnabled());
    Toggle(page, 2);
    EXPECT_EQ(Checks(page), "xxx");
    EXPECT_EQ(Stored(3), "xxx");
    EXPECT_TRUE(page.btnNext->isEnabled());
    Toggle(page, 1);
    EXPECT_EQ(Checks(page), "x..");
    EXPECT_EQ(Stored(3), "x..");
}

TEST_F(OverviewPage, ZeroVersionsMandatoryAndInstalledLines)
{
    Section("Installed", "999", "false", "true");
    Section("A", "1000", "true", "false");
    Section("Zero", "0", "true", "false");
    Section("Mandatory", "1002", "true", "false", "false");
    Section("Same", "1000", "true", "false");
    TfrmWnd8 page;
    // The lines are: Installed (disabled, unchecked), A, Zero, Mandatory (not optional, so
    // disabled but checked), and Same.
    EXPECT_EQ(Checks(page), ".-xxx-x");
    Toggle(page, 2);  // numversion 0 drags nothing along
    EXPECT_EQ(Checks(page), ".-x.x-x");
    Toggle(page, 1);  // unchecks the later mandatory line, not the equal one, not the zero one
    EXPECT_EQ(Checks(page), ".-...-x");
    Toggle(page, 1);  // checking again re-checks nothing below
    EXPECT_EQ(Checks(page), ".-x..-x");
    Toggle(page, 4);  // equal numversion 1000 above: not dragged along (strict)
    Toggle(page, 4);
    EXPECT_EQ(Checks(page), ".-x..-x");
    // Checking A leaves the installed section unchecked in the manifest too, although its 999 lies
    // below A's number.
    EXPECT_EQ(InstalledManifest->GetKey("Installed", "ischecked"), "false");
}

// A hidden program and a download may be missing without any message or any effect on Next.
TEST_F(OverviewPage, MissingFilesBlockNextExceptHiddenProgramsAndDownloads)
{
    Section("A", "1000", "true", "false");
    AddSection("Later", "1001", "false", "false",
               {{"Gone hidden", "gone.exe", "exehidden"}, {"Gone download", "gone.dat", "dl"}});
    {
        RecordingResponder answers;
        TfrmWnd8 page;
        EXPECT_TRUE(answers.Texts().empty());
        EXPECT_TRUE(page.btnNext->isEnabled());
    }
    // Broken is unchecked, yet its missing files are still reported, one message each, and they
    // disable both Next and the list.
    AddSection("Broken", "1002", "false", "false", {{"Gone", "gone.xvp", "xvp"}, {"Gone too", "gone.exe", "exe"}});
    RecordingResponder answers;
    TfrmWnd8 page;
    EXPECT_EQ(answers.Texts().size(), 2u) << "one message per missing file";
    EXPECT_FALSE(page.btnNext->isEnabled());
    EXPECT_FALSE(page.CheckListBox->isEnabled());
}

TEST_F(OverviewPage, ClickReChecksAvailabilityAndNothingCheckedDisablesTheList)
{
    Section("A", "1000", "true", "false");
    Section("B", "1001", "false", "false");
    TfrmWnd8 page;
    ASSERT_TRUE(page.btnNext->isEnabled());
    // The file vanishes while the page is open, so only a recheck made by a click can notice it.
    fs::remove(dataDir / "B.xvp");
    RecordingResponder answers;
    Toggle(page, 0);
    Toggle(page, 0);
    EXPECT_EQ(answers.Texts().size(), 2u) << "each click checks the files again";
    EXPECT_FALSE(page.btnNext->isEnabled());
    // A miss found by a click disables Next but keeps the list usable, unlike a miss found when
    // the page is built.
    EXPECT_TRUE(page.CheckListBox->isEnabled());

    // With A unchecked, nothing in the manifest is checked, and a new page disables both Next and
    // the list.
    InstalledManifest->SetKey("A", "ischecked", "false");
    TfrmWnd8 none;
    EXPECT_FALSE(none.btnNext->isEnabled());
    EXPECT_FALSE(none.CheckListBox->isEnabled());
}

TEST_F(OverviewPage, NumversionThatIsNoIntegerStopsTheClick)
{
    Section("Bad", "abc", "true", "false");
    Section("B", "1001", "true", "false");
    TfrmWnd8 page;
    RecordingResponder answers;
    Toggle(page, 0);
    EXPECT_EQ(answers.Texts(), (Lines{"'abc' is not a valid integer value"}));
    // The message quotes the offending value.
    EXPECT_EQ(InstalledManifest->GetKey("Bad", "ischecked"), "true") << "not even its own choice is stored";
    Toggle(page, 0);  // back to checked, again the error
    InstalledManifest->SetKey("Bad", "numversion", "5");
    InstalledManifest->SetKey("B", "numversion", "");
    Toggle(page, 0);
    EXPECT_EQ(answers.Texts().back(), "'' is not a valid integer value");
    // Once its own number parses, a section's choice is stored, even though the later section's
    // empty number fails on the same click.
    EXPECT_EQ(InstalledManifest->GetKey("Bad", "ischecked"), "false");
}

TEST_F(OverviewPage, BackReloadsTheManifestAndNextGoesOn)
{
    Section("A", "1000", "true", "false");
    {
        // The file on disk holds one installed section, while the manifest in memory holds A.
        TVersionIni onDisk(TempMachine::Win(install / "installed.ver"));
        onDisk.LoadToMem(true);
        AddSection(onDisk, "On disk", "900", "false", "true", {{"x", "x.xvp", "xvp"}});
        onDisk.WriteFromMem(TempMachine::Win(install / "installed.ver"), true);
    }
    TfrmWnd8 page;
    EXPECT_EQ(RunModal<TfrmWnd8>(page, [](TfrmWnd8& p) { p.btnBack->click(); }), 2);
    // After Back, the manifest in memory is what the file on disk holds, so A is gone.
    ASSERT_EQ(InstalledManifest->data.section.size(), 1u);
    EXPECT_EQ(InstalledManifest->data.section[0].name, "On disk");
    TfrmWnd8 again;
    bool stayed = false;
    // The only section left is already installed, so Next does nothing and the page stays open.
    // Cancel then ends it with 0.
    EXPECT_EQ(RunModal<TfrmWnd8>(again,
                                 [&stayed](TfrmWnd8& p) {
                                     p.btnNext->click();
                                     stayed = p.isVisible();
                                     p.btnCancel->click();
                                 }),
              0);
    EXPECT_TRUE(stayed) << "nothing left to install: Next is off";
}

class InstallingPages : public InstallFixture {};

TEST_F(InstallingPages, EveryControlHasItsPlaceTextAndState)
{
    const QRect back(380, 447, 75, 25), next(465, 447, 75, 25), cancel(550, 447, 75, 25);
    {
        TfrmWnd5 page;
        // The timer is stopped so the page stays in its first state while it is inspected. Its
        // 2000 ms interval matches the wait of at least 1900 ms checked in the next test.
        page.Timer->stop();
        ExpectControls(page, {
            {"lbl1", {40, 100, 0, 0}, "Installing", true, true},
            {"lbl2", {40, 132, 0, 0}, "Please wait while the product is being installed.", true, true},
            {"lblFile", {40, 193, 560, 14}, "", true, true},
            {"ProgressBar1", {40, 216, 560, 17}, nullptr, true, true},
            {"Memo", {40, 254, 560, 178}, nullptr, true, false},
            {"btnBack", back, "< Back", false, true},
            {"btnNext", next, "Next >", false, true},
            {"btnCancel", cancel, "Cancel", false, true},
        });
        EXPECT_EQ(page.Timer->interval(), 2000);
    }
    {
        TfrmWnd7 page;
        ExpectControls(page, {
            {"lbl1", {100, 140, 0, 0}, "Additional Actions", true, true},
            {"lbl2", {100, 180, 0, 0}, "Please select additional actions to be performed.", true, true},
            {"cbDesktop", {180, 225, 14, 14}, "", true, true},
            {"lblcbDesktop", {200, 224, 0, 0}, "Create shortcut on desktop.", true, true},
            {"cbProgramGroup", {180, 280, 14, 14}, "", true, true},
            {"lblcbProgramGroup", {200, 279, 0, 0}, "Create program group in start menu.", true, true},
            {"lbl4", {100, 376, 0, 0}, "Click Next to continue.", true, true},
            {"btnBack", back, "< Back", false, true},
            {"btnNext", next, "Next >", true, true},
            {"btnCancel", cancel, "Cancel", false, true},
        });
    }
    {
        TfrmWnd6 page;
        ExpectControls(page, {
            {"lbl1", {100, 140, 0, 0}, "Completing the Setup Wizard", true, true},
            {"lbl2", {100, 196, 0, 0}, "The product has been installed or updated.", true, true},
            {"CBRun", {180, 256, 14, 14}, "", true, true},
            {"lblchb1", {204, 256, 0, 0}, "Start the program.", true, true},
            {"lbl3", {100, 376, 0, 0}, "Click Finish to close this wizard.", true, true},
            {"btnBack", back, "< Back", false, true},
            {"btnNext", next, "Finish", true, true},
            {"btnCancel", cancel, "Cancel", false, true},
        });
    }
    {
        // The overview page needs a section to list. A download item may be missing, so Next stays
        // enabled.
        AddSection("Update", "1001", "true", "false", {{"Notes", "notes.txt", "dl"}});
        TfrmWnd8 page;
        ExpectControls(page, {
            {"lbl1", {40, 100, 0, 0}, "Installation Overview", true, true},
            {"lbl2", {40, 132, 0, 0}, "Check or uncheck items to be installed.", true, true},
            {"CheckListBox", {40, 160, 560, 238}, nullptr, true, true},
            {"lbl3", {40, 410, 0, 0}, "Press Next to begin the installation process.", true, true},
            {"btnBack", back, "< Back", true, true},
            {"btnNext", next, "Next >", true, true},
            {"btnCancel", cancel, "Cancel", true, true},
        });
    }
}

TEST_F(InstallingPages, InstallingPageRunsTheEngineAndMovesOnByItself)
{
    TempMachine::WriteHostFile(dataDir / "notes.txt", "n");
    AddSection("Base", "1000", "true", "false", {{"Notes", "notes.txt", "dl"}});
    TfrmWnd5 page;
    // The window has no close button. The close request, Escape and Alt+F4 below are all ignored
    // while the engine runs.
    EXPECT_FALSE(page.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(page.btnNext->isEnabled());
    EXPECT_FALSE(page.btnBack->isEnabled());
    EXPECT_FALSE(page.btnCancel->isEnabled());
    EXPECT_FALSE(page.Memo->isVisibleTo(&page));
    EXPECT_EQ(page.ProgressBar1->geometry(), QRect(40, 216, 560, 17));
    bool stillOpen = false;
    auto start = std::chrono::steady_clock::now();
    int result = RunModal<TfrmWnd5>(page, [&stillOpen](TfrmWnd5& p) {
        p.close();  // the window manager's close request
        QTest::keyClick(&p, Qt::Key_Escape);
        QTest::keyClick(&p, Qt::Key_F4, Qt::AltModifier);
        stillOpen = p.isVisible();
    });
    EXPECT_TRUE(stillOpen);
    // The page moves on by itself with 2, after the timer's delay, with no button pressed.
    EXPECT_EQ(result, 2);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900));
    EXPECT_EQ(Text(page.lblFile), "Done.");
    // When done, the bar is back at 0. The log holds the one line the engine wrote for the single
    // section.
    EXPECT_EQ(page.ProgressBar1->value(), 0);
    EXPECT_EQ(page.Memo->toPlainText().toStdString(), "++ Installing section 0 with 1 items");
    EXPECT_EQ(InstalledManifest->GetKey("Base", "isinstalled"), "true");
}

// With nothing to install the bar has a maximum of 0: it shows empty, not Qt's busy animation.
TEST_F(InstallingPages, ABarWithNothingToDoIsEmpty)
{
    // Renders a bar at value 0 with the given maximum, so two maxima can be compared as pictures.
    auto picture = [](QProgressBar& bar, int maximum) {
        bar.setRange(0, maximum);
        bar.setValue(0);
        return bar.grab().toImage();
    };
    QProgressBar plain;
    plain.resize(560, 17);
    // With the percentage text hidden, only the bar's drawing can make two pictures differ.
    plain.setTextVisible(false);
    EXPECT_NE(picture(plain, 0), picture(plain, 1)) << "Qt's own bar draws its busy animation";

    TfrmWnd5 page;
    const QImage empty = picture(*page.ProgressBar1, 1);
    // The page keeps the maximum at 0, but its bar must draw exactly like an empty bar with
    // maximum 1.
    page.SetProgressMax(0);
    EXPECT_EQ(page.ProgressBar1->maximum(), 0);
    EXPECT_EQ(page.ProgressBar1->grab().toImage(), empty);
}

TEST_F(InstallingPages, ALongLogLineShowsItsBeginning)
{
    // A section name of a megabyte in the engine's line would be laid out whole in the log.
    const std::string line = "++ Installing section " + std::string(1 << 20, 's');
    TfrmWnd5 page;
    page.Timer->stop();
    page.Log(line);
    page.Log("-- short");
    EXPECT_EQ(page.Memo->toPlainText().toStdString(),
              line.substr(0, WizardPage::LogLineLimit) + "...\n-- short");
}

// After an early end the page says that the install stopped and why, and Cancel closes it.
TEST_F(InstallingPages, AfterAnEarlyEndThePageSaysItStoppedAndCancelEndsTheProgram)
{
    const std::string manifest = InstallDir + "\\installed.ver";
    struct Row {
        const char* what;
        std::function<void()> prepare;
        std::string reason;
    };
    // Each row prepares one way for the manifest write to fail. The text of that failure appears
    // both in the message box and in the stopped status line.
    const Row rows[] = {
        {"the manifest folder cannot be made", [] { InstalledManifestName = "missing\\sub\\installed.ver"; },
         "Unable to create directory: " + InstallDir + "\\missing\\sub\\"},
        {"the manifest cannot be written",
         [&] {
             TempMachine::WriteHostFile(install / "installed.ver", "old");
             // Marking the existing manifest read-only makes writing it fail with access denied.
             ASSERT_TRUE(win::SetFileAttributes(manifest, win::FILE_ATTRIBUTE_READONLY));
         },
         "Cannot create file \"" + manifest + "\". Access is denied."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Reset for each row, because the first row changes the manifest name.
        InstalledManifestName = "installed.ver";
        row.prepare();
        // Each row gets its own manifest object, so sections added in the previous row do not
        // carry over.
        delete InstalledManifest;
        InstalledManifest = new TVersionIni(InstallDir + "\\none.ver");
        AddSection("Base", "1000", "true", "false", {{"Notes", "notes.txt", "dl"}});
        RecordingResponder answers;
        TfrmWnd5 page;
        std::string status, item;
        QTimer poll;
        // Cancel is disabled while the engine runs, so the first tick that finds it enabled comes
        // after the stop. That tick reads the two lines, then ends exec() through Cancel.
        QObject::connect(&poll, &QTimer::timeout, &page, [&] {
            if (!page.btnCancel->isEnabled())
                return;
            status = Text(page.lbl2);
            item = Text(page.lblFile);
            page.btnCancel->click();
        });
        poll.start(50);
        page.exec();
        EXPECT_EQ(PageResult, 0);
        EXPECT_EQ(answers.Texts(), Lines{row.reason});
        // A period is added only when the reason lacks one. The folder reason ends in a backslash
        // and gets one; the access reason already ends in '.'.
        EXPECT_EQ(status, "The installation has stopped: " + row.reason + (row.reason.back() == '.' ? "" : ".") +
                              " Click Cancel to close Setup.");
        EXPECT_EQ(item, "Stopped.");
        // The label is tall enough for all wrapped lines of the long status at its width.
        EXPECT_GE(page.lbl2->height(), page.lbl2->heightForWidth(page.lbl2->width())) << "the whole text shows";
        EXPECT_FALSE(page.btnNext->isEnabled());
        // Clearing the read-only flag lets later writes to the same file succeed.
        win::SetFileAttributes(manifest, win::FILE_ATTRIBUTE_NORMAL);
    }
}

// A run in which sections were not installed says so on the installing page's last line and
// on the completion page; a run without failures keeps the completion page's own text.
TEST_F(InstallingPages, ARunWithSectionsNotInstalledSaysSoToTheEnd)
{
    TfrmWnd5 installing;
    installing.Timer->stop();
    // 1000 sections gives the longest count tested. Both the installing line and the completion
    // text must still fit their places.
    for (int n : {1, 2, 1000}) {
        SCOPED_TRACE(n);
        installing.ShowFile(NotInstalledCompletelyLine(n));
        // The check measures the text's pixel width in the label's own font against the label
        // width, so a cut or elided text would still pass only if it fits.
        EXPECT_LE(installing.lblFile->fontMetrics().horizontalAdvance(installing.lblFile->text()),
                  installing.lblFile->width())
            << "the last line fits its label";
        // The completion page reads SectionsNotInstalled when it is built, so it is set before
        // each page.
        SectionsNotInstalled = n;
        TfrmWnd6 page;
        EXPECT_EQ(Text(page.lbl2), NotInstalledCompletelyText(n));
        EXPECT_LE(page.lbl2->y() + page.lbl2->height(), page.CBRun->y()) << "above the check box";
        EXPECT_GE(page.lbl2->height(), page.lbl2->heightForWidth(page.lbl2->width()));
    }
    EXPECT_EQ(NotInstalledCompletelyText(1),
              "The product was not installed completely: 1 section was not installed. Starting Setup again offers it "
              "again.");
    EXPECT_EQ(NotInstalledCompletelyText(3),
              "The product was not installed completely: 3 sections were not installed. Starting Setup again offers "
              "them again.");
    EXPECT_EQ(NotInstalledCompletelyLine(3),
              "Not installed completely: 3 sections were not installed; starting Setup again offers them again.");
    // With no failed sections, the completion page keeps its default text.
    SectionsNotInstalled = 0;
    TfrmWnd6 page;
    EXPECT_EQ(Text(page.lbl2), "The product has been installed or updated.");
}

TEST_F(InstallingPages, AdditionalActionsMakeBothShortcuts)
{
    TfrmWnd7 page;
    EXPECT_TRUE(page.cbDesktop->isChecked());
    EXPECT_TRUE(page.cbProgramGroup->isChecked());
    // Clicking the caption label toggles the box beside it, just as clicking the box does.
    QTest::mouseClick(page.lblcbDesktop, Qt::LeftButton);
    EXPECT_FALSE(page.cbDesktop->isChecked()) << "the caption toggles its box";
    QTest::mouseClick(page.lblcbDesktop, Qt::LeftButton);
    EXPECT_TRUE(page.cbDesktop->isChecked());
    // On this page Next ends with 1, not the 2 the location page gives.
    EXPECT_EQ(RunModal<TfrmWnd7>(page, [](TfrmWnd7& p) { p.btnNext->click(); }), 1);

    // The desktop shortcut goes to the public desktop. The program group is a folder named after
    // the vendor under the shared start menu programs, and both links are named after the product.
    fs::path desktop = machine.DriveC() / "users" / "Public" / "Desktop" / "Orbis 3-7.lnk";
    fs::path group = machine.DriveC() / "ProgramData" / "Microsoft" / "Windows" / "Start Menu" / "Programs" /
                     "V7Eridu" / "Orbis 3-7.lnk";
    ASSERT_TRUE(fs::exists(desktop));
    ASSERT_TRUE(fs::exists(group));
    // Reading link fields needs the lnkinfo tool. Without it, only the existence of the two links
    // is checked.
    if (!HaveLnkinfo())
        GTEST_SKIP() << "lnkinfo is not installed";
    for (const fs::path& link : {desktop, group}) {
        auto f = Lnkinfo(link);
        EXPECT_EQ(f["Local path"], InstallDir + "\\bin\\orbis.exe") << link;
        EXPECT_EQ(f["Working directory"], InstallDir + "\\bin\\") << link;
        // The icon is the product's own file, also when it lies in a subfolder.
        EXPECT_EQ(f["Icon location"], InstallDir + "\\bin\\orbis.exe") << link;
    }
}

TEST_F(InstallingPages, ShortcutNamesFromSetupCfgThatLeadOutMakeNoShortcut)
{
    // The product and vendor names come from setup.cfg in the setup folder: a name that climbs
    // out of the desktop or the start menu, or holds a drive, makes no shortcut and no folder.
    const fs::path desktop = machine.DriveC() / "users" / "Public" / "Desktop";
    // sub folders exist under both roots, so a name like "sub\escaped" would find its folder ready
    // if it were accepted.
    const fs::path programs = machine.DriveC() / "ProgramData" / "Microsoft" / "Windows" / "Start Menu" / "Programs";
    fs::create_directories(desktop / "sub");
    fs::create_directories(programs / "sub");
    struct Names {
        std::string vendor, product;
        bool desktopShortcut;  // a plain product name still gets its desktop shortcut
    };
    for (const Names& n :
         {Names{"V7Eridu", "..\\..\\escaped", false}, Names{"V7Eridu", "sub\\escaped", false},
          Names{"V7Eridu", "", false}, Names{"..\\..", "escaped", true}, Names{"C:", "escaped", true}}) {
        SCOPED_TRACE(n.vendor + " / " + n.product);
        VendorName = n.vendor;
        ProductName = n.product;
        // Removed before the snapshot so a desktop link from an earlier row does not hide a new
        // one.
        fs::remove(desktop / "escaped.lnk");
        auto before = ContentSnapshot(machine.root, install);
        CreateProductShortcuts(true, true);
        std::vector<std::string> made;
        // Only names that appear after the call are collected, so files made by setup count and
        // files already there do not.
        for (const auto& [name, what] : ContentSnapshot(machine.root, install))
            if (!before.count(name))
                made.push_back(name);
        EXPECT_EQ(made, n.desktopShortcut ? std::vector<std::string>{"drive_c/users/Public/Desktop/escaped.lnk"}
                                          : std::vector<std::string>{});
    }
}

TEST_F(InstallingPages, OnAnUpdateNoShortcutIsOfferedAtFirst)
{
    // On an update, both boxes start unchecked, and Next with them unchecked makes no link.
    ExistingInstall = true;
    TfrmWnd7 page;
    EXPECT_FALSE(page.cbDesktop->isChecked());
    EXPECT_FALSE(page.cbProgramGroup->isChecked());
    EXPECT_EQ(RunModal<TfrmWnd7>(page, [](TfrmWnd7& p) { p.btnNext->click(); }), 1);
    EXPECT_FALSE(fs::exists(machine.DriveC() / "users" / "Public" / "Desktop" / "Orbis 3-7.lnk"));
}

TEST_F(InstallingPages, FinishStartsTheProductOnlyWhenTicked)
{
    // The fake program records each start, which ProgramRuns reads back.
    MakeProgram(install / "bin" / "orbis.exe");
    {
        TfrmWnd6 page;
        EXPECT_FALSE(page.CBRun->isChecked());
        EXPECT_EQ(RunModal<TfrmWnd6>(page, [](TfrmWnd6& p) { p.btnNext->click(); }), 1);
    }
    // The wait gives a wrongly started program time to leave its record.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(ProgramRuns().empty());
    TfrmWnd6 page;
    EXPECT_EQ(page.btnNext->text(), "Finish");
    QTest::mouseClick(page.lblchb1, Qt::LeftButton);
    EXPECT_TRUE(page.CBRun->isChecked());
    EXPECT_EQ(RunModal<TfrmWnd6>(page, [](TfrmWnd6& p) { p.btnNext->click(); }), 1);
    // The run is polled for up to 100 rounds of 50 ms, which is 5 seconds.
    for (int i = 0; i < 100 && ProgramRuns().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The recorded start names the program and the install folder as its directory.
    EXPECT_EQ(ProgramRuns(), (Lines{"orbis.exe|" + install.string() + "|"}));

    MainExePath = "..\\outside.exe";  // from setup.cfg: never started outside the install folder
    MakeProgram(install.parent_path() / "outside.exe");
    TfrmWnd6 outside;
    outside.CBRun->setChecked(true);
    EXPECT_EQ(RunModal<TfrmWnd6>(outside, [](TfrmWnd6& p) { p.btnNext->click(); }), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Still one recorded start, the one from before: the path that climbs out of the install
    // folder started nothing.
    EXPECT_EQ(ProgramRuns().size(), 1u);

    // A folder of the install folder that another user turned into a link is not followed.
    MainExePath = "bin\\orbis.exe";
    // The real bin folder is moved out of the install folder and replaced by a directory link to
    // it. The program stays reachable through the link but must not be started.
    fs::rename(install / "bin", install.parent_path() / "elsewhere");
    fs::create_directory_symlink(install.parent_path() / "elsewhere", install / "bin");
    TfrmWnd6 linked;
    linked.CBRun->setChecked(true);
    EXPECT_EQ(RunModal<TfrmWnd6>(linked, [](TfrmWnd6& p) { p.btnNext->click(); }), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(ProgramRuns().size(), 1u);
}

}  // namespace
