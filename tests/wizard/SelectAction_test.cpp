// Select setup action page: layout, the option labels, what Next loads, and the second start
// of Setup on an installed machine through to the uninstall's end.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>

#include "MessageBox.h"
#include "PageDriver.h"
#include "PageChain.h"
#include "PageControls.h"
#include "Registry.h"
#include "SetupState.h"
#include "TempMachine.h"
#include "UfrmMain.h"
#include "UfrmWnd11.h"
#include "UfrmWnd9.h"
#include "Uversionini.h"
#include "WizardPages.h"

namespace fs = std::filesystem;

namespace {

// Each test resets the shared setup state and quit request, then builds a main form. It names a
// product whose install folder exists on the temporary machine's C drive, with InstallDir giving
// that folder in Windows form and ExistingInstall set, so the page sees an installed product.
class SelectAction : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetSetupState();
        ResetQuitRequest();
        form = std::make_unique<TfrmMain>(false);
        VendorName = "Eridu Works";
        ProductName = "Orbis 3-7";
        SetupTitle = "Orbis 3-7 Setup";
        InstalledManifestName = "installed.ver";
        SetupCfgName = "setup.cfg";
        // install is the host folder that InstallDir names; the chain test checks that the
        // uninstall removes this very folder.
        install = machine.DriveC() / "Games" / "Orbis 3-7";
        fs::create_directories(install);
        InstallDir = "C:\\Games\\Orbis 3-7";
        ExistingInstall = true;
    }
    void TearDown() override
    {
        // Pages registered by the chain test are cleared first. InstalledManifest is a global that
        // the page sets on Next, so whatever a test left there is freed here before the state is
        // reset.
        ClearPages();
        delete InstalledManifest;
        ResetSetupState();
    }
    TempMachine machine;
    fs::path install;
    std::unique_ptr<TfrmMain> form;
};

// Geometry is checked in fixed pixels. The radio buttons carry no text of their own: their
// captions are separate labels at x 204, 24 pixels right of the buttons at 180, and the
// installation folder's path is shown in pnlQ7Dir.
TEST_F(SelectAction, Layout)
{
    TfrmWnd11 page;
    EXPECT_EQ(page.lblText1->text(), "Select Setup Action");
    EXPECT_TRUE(page.lblText1->font().bold());
    EXPECT_EQ(page.lblText2->text(),
              "Setup has detected that the product is already installed. What would you like to do?");
    EXPECT_EQ(page.lblText1->pos(), QPoint(100, 100));
    EXPECT_EQ(page.lblText2->geometry().topLeft(), QPoint(100, 132));
    EXPECT_EQ(page.lblText2->width(), 440);
    EXPECT_EQ(page.lblText2->height(), page.lblFolder->height()) << "the question fits on one line";
    EXPECT_EQ(page.Panel1->geometry(), QRect(0, 184, 640, 129));
    EXPECT_EQ(page.rBtnOnlineUpdate->parentWidget(), page.Panel1);
    EXPECT_EQ(page.rBtnOnlineUpdate->pos(), QPoint(180, 25));
    EXPECT_EQ(page.rBtnUninstall->pos(), QPoint(180, 61));
    EXPECT_TRUE(page.rBtnOnlineUpdate->text().isEmpty());
    EXPECT_TRUE(page.rBtnUninstall->text().isEmpty());
    EXPECT_EQ(page.lblRadio1->text(), "Manage product updates.");
    EXPECT_EQ(page.lblRadio2->text(), "Remove the product from your computer.");
    EXPECT_EQ(page.lblRadio1->x(), 204);
    EXPECT_EQ(page.lblRadio2->x(), 204);
    EXPECT_EQ(page.lblFolder->text(), "Found installation folder:");
    EXPECT_EQ(page.lblFolder->pos(), QPoint(100, 378));
    EXPECT_EQ(page.pnlQ7Dir->geometry(), QRect(100, 392, 440, 21));
    EXPECT_EQ(page.pnlQ7Dir->text(), "C:\\Games\\Orbis 3-7");
    EXPECT_EQ(page.btnNext->text(), "Next >");
    EXPECT_EQ(page.btnNext->geometry(), QRect(465, 447, 75, 25));
    EXPECT_EQ(page.btnCancel->text(), "Cancel");
    EXPECT_EQ(page.btnCancel->geometry(), QRect(550, 447, 75, 25));
    // The page has no Back button, so a lookup by that object name finds nothing.
    EXPECT_EQ(page.findChild<QPushButton*>("btnBack"), nullptr);
    EXPECT_TRUE(page.rBtnOnlineUpdate->isChecked());
    EXPECT_FALSE(page.rBtnUninstall->isChecked());
    // Focus is checked only after the page is shown and one event pass has run, because focus is
    // assigned when the window appears.
    page.show();
    QApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), page.btnNext);
}

TEST_F(SelectAction, TheLabelsSelectTheirOptionsAsTheRadioButtonsDo)
{
    TfrmWnd11 page;
    page.show();
    // Clicks on a caption label must switch the exclusive pair just as a click on the radio button
    // itself does.
    QTest::mouseClick(page.lblRadio2, Qt::LeftButton);
    EXPECT_TRUE(page.rBtnUninstall->isChecked());
    EXPECT_FALSE(page.rBtnOnlineUpdate->isChecked());
    QTest::mouseClick(page.lblRadio1, Qt::LeftButton);
    EXPECT_TRUE(page.rBtnOnlineUpdate->isChecked());
    EXPECT_FALSE(page.rBtnUninstall->isChecked());
    QTest::mouseClick(page.rBtnUninstall, Qt::LeftButton);
    EXPECT_TRUE(page.rBtnUninstall->isChecked());
    EXPECT_FALSE(page.rBtnOnlineUpdate->isChecked());
}

TEST_F(SelectAction, APressOnALabelReleasedElsewhereSelectsNothing)
{
    TfrmWnd11 page;
    page.show();
    // The press is inside lblRadio2, but the release at y -40 is above the label's top. No click
    // results, so the default updates option stays checked.
    QTest::mousePress(page.lblRadio2, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseRelease(page.lblRadio2, Qt::LeftButton, {}, QPoint(5, -40));
    EXPECT_TRUE(page.rBtnOnlineUpdate->isChecked());
    EXPECT_FALSE(page.rBtnUninstall->isChecked());
}

TEST_F(SelectAction, TabReachesTheSelectedOptionAndEnterPressesNext)
{
    TfrmWnd11 page;
    page.show();
    // Key clicks go through the active window, so the test waits until the page is active before
    // tabbing.
    QApplication::setActiveWindow(&page);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
    // Focuses the starting widget, presses Tab the given number of times, and records each focus
    // widget's object name, or "none" when nothing has focus.
    auto walk = [](QWidget* from, int steps) {
        std::vector<std::string> names;
        QWidget* w = from;
        w->setFocus(Qt::OtherFocusReason);
        for (int i = 0; i < steps; ++i) {
            QTest::keyClick(w, Qt::Key_Tab);
            w = QApplication::focusWidget();
            names.push_back(w ? w->objectName().toStdString() : "none");
        }
        return names;
    };
    using Names = std::vector<std::string>;
    // Tab from Next reaches only the checked radio button, not both of them. It then goes to
    // Cancel and wraps back to Next.
    EXPECT_EQ(walk(page.btnNext, 3), (Names{"rBtnOnlineUpdate", "btnCancel", "btnNext"}));
    // Calling the label's click handler directly moves the tab stop to rBtnUninstall.
    page.lblRadio2Click();
    EXPECT_EQ(walk(page.btnNext, 3), (Names{"rBtnUninstall", "btnCancel", "btnNext"}));
    page.lblRadio1Click();
    // lblRadio1Click has restored the updates choice, so Return on Next ends the modal run with 1,
    // the updates result.
    EXPECT_EQ(RunModal<TfrmWnd11>(page, [](TfrmWnd11& p) { QTest::keyClick(p.btnNext, Qt::Key_Return); }), 1);
}

TEST_F(SelectAction, NextLoadsTheInstalledManifestOrGoesToTheUninstall)
{
    {
        // Writes a manifest with two sections under the name InstalledManifestName gives, so Next
        // has a file to load from InstallDir.
        TVersionIni written(TempMachine::Win(install / "unused.ver"));
        written.LoadToMem(true);
        written.AddKey("Orbis 3-7 1.0", "version", "1.0");
        written.AddKey("Orbis 3-7 1.1", "version", "1.1");
        written.WriteFromMem(TempMachine::Win(install / "installed.ver"), true);
    }
    // Without touching the options: updates, with the install folder's manifest.
    {
        TfrmWnd11 page;
        // Result 1 means updates. The manifest from the install folder is then loaded into
        // InstalledManifest, with both sections present.
        EXPECT_EQ(RunModal(page, [&](auto&) { page.btnNext->click(); }), 1);
        ASSERT_NE(InstalledManifest, nullptr);
        EXPECT_EQ(InstalledManifest->data.n, 2u);
        EXPECT_EQ(InstalledManifest->GetKey("Orbis 3-7 1.1", "version"), "1.1");
    }
    // A second showing replaces it; without the file there are no sections.
    fs::remove(install / "installed.ver");
    {
        TfrmWnd11 page;
        // The page still creates a manifest when the file is gone, but with zero sections, and it
        // replaces the one from the earlier showing.
        EXPECT_EQ(RunModal(page, [&](auto&) { page.btnNext->click(); }), 1);
        ASSERT_NE(InstalledManifest, nullptr);
        EXPECT_EQ(InstalledManifest->data.n, 0u);
    }
    // The uninstall choice loads nothing.
    TVersionIni* held = InstalledManifest;
    {
        TfrmWnd11 page;
        // Choosing uninstall through the label gives result 2 and leaves InstalledManifest
        // pointing at the same object as before.
        EXPECT_EQ(RunModal(page, [&](auto&) {
                      QTest::mouseClick(page.lblRadio2, Qt::LeftButton);
                      page.btnNext->click();
                  }),
                  2);
        EXPECT_EQ(InstalledManifest, held);
    }
    // Both Cancel and the close box give result 0, and neither loads a manifest.
    for (auto close : {std::function<void(TfrmWnd11&)>([](TfrmWnd11& p) { p.btnCancel->click(); }),
                       std::function<void(TfrmWnd11&)>([](TfrmWnd11& p) { p.close(); })}) {
        TfrmWnd11 page;
        EXPECT_EQ(RunModal(page, [&](auto&) { close(page); }), 0);
        EXPECT_EQ(InstalledManifest, held);
    }
}

// The wizard's chain as a second start runs it: select action, uninstall and back, select
// action again (with updates chosen afresh), uninstall, confirm, Finish.
TEST_F(SelectAction, SecondStartRemovesTheProductThroughTheChain)
{
    // The folder holds a program file and a setup.cfg, and the registry key under vendor and
    // product records baseDir. This gives the uninstall a folder to delete and a key to remove.
    TempMachine::WriteHostFile(install / "orbis.exe", "x");
    TempMachine::WriteHostFile(install / "setup.cfg", "config");
    {
        win::Registry reg;
        reg.RootKey = win::HKEY_LOCAL_MACHINE;
        ASSERT_TRUE(reg.OpenKey("SOFTWARE\\Eridu Works\\Orbis 3-7", true));
        reg.WriteString("baseDir", InstallDir);
    }
    // Lets the chain create the wizard pages by name; TearDown clears them through ClearPages.
    RegisterWizardPages();
    // Answers every message box with Ok, which accepts the uninstall confirmation.
    RecordingResponder answers(MsgAnswer::Ok);
    std::vector<std::string> seen;
    // One step for each page the chain shows, in order. Each step receives that page and acts on
    // it.
    std::vector<std::function<void(QWidget*)>> steps = {
        [&](QWidget* w) {
            auto* p = static_cast<TfrmWnd11*>(w);
            QTest::mouseClick(p->lblRadio2, Qt::LeftButton);
            p->btnNext->click();
        },
        [&](QWidget* w) { static_cast<TfrmWnd9*>(w)->btnBack->click(); },
        [&](QWidget* w) {
            auto* p = static_cast<TfrmWnd11*>(w);
            // Records which option is checked when the page shows again after Back. It then picks
            // uninstall through the radio button rather than its label.
            seen.push_back(p->rBtnOnlineUpdate->isChecked() ? "updates selected" : "uninstall selected");
            p->rBtnUninstall->click();
            p->btnNext->click();
        },
        [&](QWidget* w) {
            auto* p = static_cast<TfrmWnd9*>(w);
            // The first click runs the uninstall and relabels the button; the second click is
            // Finish, which requests the quit checked below.
            p->btnUninstall->click();
            seen.push_back(p->btnUninstall->text().toStdString());
            p->btnUninstall->click();
        },
    };
    // DrivePages starts the chain with ShowFrmWnd11 and returns the object name of each page it
    // shows.
    std::vector<std::string> pages = DrivePages([&] { form->ShowFrmWnd11(); }, steps);
    EXPECT_EQ(pages, (std::vector<std::string>{"frmWnd11", "frmWnd9", "frmWnd11", "frmWnd9"}));
    EXPECT_EQ(seen, (std::vector<std::string>{"updates selected", "Finish"}));
    EXPECT_TRUE(QuitRequested());
    EXPECT_FALSE(fs::exists(install));
    // The Games folder emptied by the removal goes too, not only the install folder.
    EXPECT_FALSE(fs::exists(install.parent_path()));
    win::Registry reg;
    reg.RootKey = win::HKEY_LOCAL_MACHINE;
    // The vendor key is removed along with the product key, because no other product remains under
    // it.
    EXPECT_FALSE(reg.KeyExists("SOFTWARE\\Eridu Works"));
    // After the chain ends, the page globals are back to null.
    EXPECT_EQ(frmWnd9, nullptr);
    EXPECT_EQ(frmWnd11, nullptr);
}

}  // namespace
