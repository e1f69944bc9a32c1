// Welcome and licence pages: texts, layout, the accept choice and the page results.
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "PageChain.h"
#include "PageDriver.h"
#include "SetupState.h"
#include "TempMachine.h"
#include "UfrmMain.h"
#include "UfrmWnd1.h"
#include "UfrmWnd2.h"
#include "WizardPages.h"

namespace fs = std::filesystem;

namespace {

// Each test starts from reset setup state, a new main form and a temporary machine whose data
// folder exists, with ProductName, SetupTitle and DataDir set first, because the pages read them
// when they are constructed.
class Pages : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Setup state and the quit request are reset so nothing from an earlier test leaks in; the
        // last test asserts QuitRequested().
        ResetSetupState();
        ResetQuitRequest();
        form = std::make_unique<TfrmMain>(false);
        ProductName = "Orbis 3-7";
        SetupTitle = "Orbis 3-7 Setup";
        // The data folder is created under the temporary drive C, and DataDir holds its Windows
        // form with a trailing backslash, so DataDir + "license.txt" is the path the
        // unreadable-licence messages quote.
        dataDir = machine.DriveC() / "setup" / "data";
        fs::create_directories(dataDir);
        DataDir = TempMachine::Win(dataDir) + "\\";
        // Start-up pins the data folder for the whole run.
        ASSERT_TRUE(PinDataFolder());
    }
    void TearDown() override
    {
        // Clears the pages so that pages registered by the chain test do not carry over into the
        // next test.
        ClearPages();
        ResetSetupState();
    }
    // Writes the bytes as they are to license.txt; each licence test calls it before constructing
    // TfrmWnd2, because the page already holds the text once it is constructed.
    void WriteLicence(const std::string& bytes) { TempMachine::WriteHostFile(dataDir / "license.txt", bytes); }

    // Members are destroyed in reverse order, so the form goes before dataDir and the machine.
    TempMachine machine;
    fs::path dataDir;
    std::unique_ptr<TfrmMain> form;
};

TEST_F(Pages, WelcomeTextsAndLayout)
{
    TfrmWnd1 page;
    EXPECT_EQ(page.lbl1->text(), "Welcome to the Orbis 3-7 Setup Wizard");
    EXPECT_TRUE(page.lbl1->font().bold());
    EXPECT_EQ(page.lbl1->font().pixelSize(), 13);
    EXPECT_EQ(page.lbl2->text(), "This wizard will guide you through the installation of this product.");
    EXPECT_EQ(page.lbl3->text(), "It is recommended that you close all other applications before continuing Setup.");
    EXPECT_EQ(page.lbl4->text(), "Click Next to continue.");
    EXPECT_EQ(page.lbl2->font().pixelSize(), 11);
    EXPECT_EQ(page.lbl2->font().family(), QFont("MS Sans Serif").family());
    // All four labels share x 100 and width 440 and differ only in y, e.g. lbl1 at 140 and lbl4 at
    // 376.
    for (auto [label, y] : {std::pair{page.lbl1, 140}, {page.lbl2, 180}, {page.lbl3, 216}, {page.lbl4, 376}}) {
        EXPECT_EQ(label->x(), 100);
        EXPECT_EQ(label->y(), y);
        EXPECT_EQ(label->width(), 440);
    }
    // Each text on one line, as the page was laid out: the page font is no wider than its own.
    EXPECT_EQ(page.lbl3->height(), page.lbl4->height());
    EXPECT_EQ(page.lbl2->height(), page.lbl4->height());
    EXPECT_EQ(page.btnNext->text(), "Next >");
    EXPECT_EQ(page.btnNext->geometry(), QRect(465, 447, 75, 25));
    EXPECT_EQ(page.btnCancel->text(), "Cancel");
    EXPECT_EQ(page.btnCancel->geometry(), QRect(550, 447, 75, 25));
    EXPECT_TRUE(page.btnNext->isEnabled());
    // The welcome page has no Back button at all, so looking it up by object name yields null.
    EXPECT_EQ(page.findChild<QPushButton*>("btnBack"), nullptr);
    EXPECT_EQ(page.focusWidget(), page.btnNext);
}

TEST_F(Pages, WelcomeTitleCarriesTheNameAsItIs)
{
    // The name goes in unchanged: "  X  " keeps its spaces, giving three spaces on each side, and
    // an empty name leaves two spaces in a row.
    EXPECT_EQ(WelcomeTitle("  X  "), "Welcome to the   X   Setup Wizard");
    EXPECT_EQ(WelcomeTitle(""), "Welcome to the  Setup Wizard");
    // A name that looks like markup is shown as it is written.
    ProductName = "<b>Orbis</b> <img src=x>";
    TfrmWnd1 page;
    EXPECT_EQ(page.lbl1->text(), "Welcome to the <b>Orbis</b> <img src=x> Setup Wizard");
    // Plain-text format is what keeps <b> and <img> from being rendered as markup.
    EXPECT_EQ(page.lbl1->textFormat(), Qt::PlainText);
}

TEST_F(Pages, WelcomeResults)
{
    TfrmWnd1 next;
    // RunModal shows the page modally, applies the action and returns the page result: 1 for Next,
    // and 0 for Cancel or for closing the window.
    EXPECT_EQ(RunModal<TfrmWnd1>(next, [](TfrmWnd1& p) { p.btnNext->click(); }), 1);
    TfrmWnd1 cancel;
    EXPECT_EQ(RunModal<TfrmWnd1>(cancel, [](TfrmWnd1& p) { p.btnCancel->click(); }), 0);
    TfrmWnd1 closed;
    EXPECT_EQ(RunModal<TfrmWnd1>(closed, [](TfrmWnd1& p) { p.close(); }), 0);
}

TEST_F(Pages, LicenceTextsLayoutAndStartState)
{
    // Mixes CRLF and LF endings; the last check of this test expects both as a bare "\n".
    WriteLicence("Line one\r\nLine two\n");
    TfrmWnd2 page;
    EXPECT_EQ(page.lbl1->text(), "License Agreement");
    EXPECT_TRUE(page.lbl1->font().bold());
    EXPECT_EQ(page.lbl2->text(), "Please review the license terms before installing this product.");
    EXPECT_EQ(page.lbl3->text(), "Scroll down to see the rest of the agreement.");
    EXPECT_EQ(page.lbl1->geometry().topLeft(), QPoint(40, 100));
    EXPECT_EQ(page.lbl2->geometry().topLeft(), QPoint(40, 132));
    EXPECT_EQ(page.lbl3->geometry().topLeft(), QPoint(40, 147));
    // The licence box is 560 by 208 at (40, 176), ending at y 384, just above the radio buttons at
    // 392 and 414.
    EXPECT_EQ(page.reLicense->geometry(), QRect(40, 176, 560, 208));
    EXPECT_TRUE(page.reLicense->isReadOnly());
    EXPECT_EQ(page.reLicense->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(page.rbtn1->text(), "I accept the above License Agreement in its entirety.");
    EXPECT_EQ(page.rbtn2->text(), "I do not accept the License Agreement.");
    EXPECT_EQ(page.rbtn1->y(), 392);
    EXPECT_EQ(page.rbtn2->y(), 414);
    // The page opens on "do not accept", so Accept starts disabled.
    EXPECT_FALSE(page.rbtn1->isChecked());
    EXPECT_TRUE(page.rbtn2->isChecked());
    EXPECT_EQ(page.btnBack->text(), "< Back");
    EXPECT_EQ(page.btnBack->geometry(), QRect(380, 447, 75, 25));
    EXPECT_EQ(page.btnAgree->text(), "Accept");
    EXPECT_EQ(page.btnAgree->geometry(), QRect(465, 447, 75, 25));
    EXPECT_FALSE(page.btnAgree->isEnabled());
    EXPECT_EQ(page.btnCancel->geometry(), QRect(550, 447, 75, 25));
    // Initial focus is on the licence text, not on a button.
    EXPECT_EQ(page.focusWidget(), page.reLicense);
    EXPECT_EQ(page.reLicense->toPlainText(), "Line one\nLine two\n");
}

TEST_F(Pages, AcceptFollowsTheChoice)
{
    WriteLicence("terms");
    TfrmWnd2 page;
    page.show();
    page.rbtn1->click();
    EXPECT_TRUE(page.btnAgree->isEnabled());
    // A second click on the already checked button does not uncheck it, and Accept stays enabled.
    page.rbtn1->click();
    EXPECT_TRUE(page.btnAgree->isEnabled());
    EXPECT_TRUE(page.rbtn1->isChecked());
    // Accept is enabled exactly when rbtn1 is checked.
    page.rbtn2->click();
    EXPECT_FALSE(page.btnAgree->isEnabled());
    EXPECT_FALSE(page.rbtn1->isChecked());
    page.rbtn1->click();
    EXPECT_FALSE(page.rbtn2->isChecked());
    EXPECT_TRUE(page.btnAgree->isEnabled());
}

TEST_F(Pages, ClickAnywhereOnARadioButtonSelectsIt)
{
    WriteLicence("terms");
    TfrmWnd2 page;
    page.show();
    // Both buttons span the full 560-pixel row and are 17 high, so every point in the table lies
    // on the control.
    for (QRadioButton* b : {page.rbtn1, page.rbtn2})
        EXPECT_EQ(b->geometry().size(), QSize(560, 17)) << b->objectName().toStdString();
    // Points well beyond the indicator and the text, on the control.
    struct Click {
        QRadioButton* target;
        QPoint at;
        bool agree;
    } clicks[] = {
        {page.rbtn1, {550, 8}, true},
        {page.rbtn2, {400, 2}, false},
        {page.rbtn1, {330, 15}, true},
        {page.rbtn1, {559, 0}, true},
        {page.rbtn2, {559, 16}, false},
    };
    for (const Click& c : clicks) {
        SCOPED_TRACE(c.target->objectName().toStdString() + " at " + std::to_string(c.at.x()));
        // Guards that the click lands past the button's preferred width under the current font, so
        // it hits the empty part of the row.
        ASSERT_GT(c.at.x(), c.target->sizeHint().width());
        QTest::mouseClick(c.target, Qt::LeftButton, {}, c.at);
        EXPECT_TRUE(c.target->isChecked());
        EXPECT_EQ(page.btnAgree->isEnabled(), c.agree);
        // After every click exactly one of the two buttons is checked.
        EXPECT_NE(page.rbtn1->isChecked(), page.rbtn2->isChecked());
    }
}

TEST_F(Pages, TabReachesTheSelectedRadioButton)
{
    WriteLicence("terms");
    TfrmWnd2 page;
    page.show();
    // Key clicks only move focus in an active window, so the test waits for activation first.
    QApplication::setActiveWindow(&page);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
    // Focuses from, presses key steps times, and after each press records the focused widget's
    // object name, or "none" if nothing has focus.
    auto walk = [](QWidget* from, Qt::Key key, int steps) {
        std::vector<std::string> names;
        QWidget* w = from;
        w->setFocus(Qt::OtherFocusReason);
        for (int i = 0; i < steps; ++i) {
            QTest::keyClick(w, key, key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
            w = QApplication::focusWidget();
            names.push_back(w ? w->objectName().toStdString() : "none");
        }
        return names;
    };
    using Names = std::vector<std::string>;
    // Tab reaches only the checked radio button (rbtn2), skips the disabled Accept, and wraps from
    // Cancel back to the licence text.
    EXPECT_EQ(walk(page.reLicense, Qt::Key_Tab, 4), (Names{"rbtn2", "btnBack", "btnCancel", "reLicense"}));
    // Backtab from Back goes to the checked radio button and then to the licence text.
    EXPECT_EQ(walk(page.btnBack, Qt::Key_Backtab, 2), (Names{"rbtn2", "reLicense"}));

    // The arrow keys move the choice within the group; Tab follows it.
    page.rbtn2->setFocus(Qt::TabFocusReason);
    QTest::keyClick(page.rbtn2, Qt::Key_Up);
    EXPECT_TRUE(page.rbtn1->isChecked());
    EXPECT_TRUE(page.btnAgree->isEnabled());
    // With rbtn1 checked, Accept is enabled and joins the cycle, so the round takes five steps
    // instead of four.
    EXPECT_EQ(walk(page.reLicense, Qt::Key_Tab, 5),
              (Names{"rbtn1", "btnBack", "btnAgree", "btnCancel", "reLicense"}));
    // Backtab from Back now lands on rbtn1, the newly checked button.
    EXPECT_EQ(walk(page.btnBack, Qt::Key_Backtab, 1), (Names{"rbtn1"}));
}

TEST_F(Pages, LicenceResults)
{
    WriteLicence("terms");
    TfrmWnd2 agree;
    // Licence results: 2 for Accept, 1 for Back, 0 for Cancel, and 0 for closing even after the
    // accept choice.
    EXPECT_EQ(RunModal<TfrmWnd2>(agree,
                                 [](TfrmWnd2& p) {
                                     p.rbtn1->click();
                                     p.btnAgree->click();
                                 }),
              2);
    TfrmWnd2 back;
    EXPECT_EQ(RunModal<TfrmWnd2>(back, [](TfrmWnd2& p) { p.btnBack->click(); }), 1);
    TfrmWnd2 cancel;
    EXPECT_EQ(RunModal<TfrmWnd2>(cancel, [](TfrmWnd2& p) { p.btnCancel->click(); }), 0);
    TfrmWnd2 closed;
    EXPECT_EQ(RunModal<TfrmWnd2>(closed,
                                 [](TfrmWnd2& p) {
                                     p.rbtn1->click();
                                     p.close();
                                 }),
              0);
}

TEST_F(Pages, EscapeLeavesThePagesOpenAltF4Cancels)
{
    WriteLicence("terms");
    bool open = false;
    TfrmWnd1 welcome;
    EXPECT_EQ(RunModal<TfrmWnd1>(welcome,
                                 [&](TfrmWnd1& p) {
                                     // Escape must leave the welcome page visible; visibility is
                                     // recorded before Next is clicked so that RunModal returns.
                                     QTest::keyClick(p.btnNext, Qt::Key_Escape);
                                     open = p.isVisible();
                                     p.btnNext->click();
                                 }),
              1);
    EXPECT_TRUE(open);
    TfrmWnd2 licence;
    open = false;
    EXPECT_EQ(RunModal<TfrmWnd2>(licence,
                                 [&](TfrmWnd2& p) {
                                     // Escape on the licence text must not close the page either;
                                     // accepting afterwards ends it with 2.
                                     QTest::keyClick(p.reLicense, Qt::Key_Escape);
                                     open = p.isVisible();
                                     p.rbtn1->click();
                                     p.btnAgree->click();
                                 }),
              2);
    EXPECT_TRUE(open);
    TfrmWnd2 altF4;
    EXPECT_EQ(RunModal<TfrmWnd2>(altF4,
                                 [](TfrmWnd2& p) {
                                     p.rbtn1->click();
                                     // Alt+F4 must end the page with 0 even though the accept
                                     // choice is checked.
                                     QTest::keyClick(p.reLicense, Qt::Key_F4, Qt::AltModifier);
                                     if (p.isVisible())
                                         p.btnBack->click();  // still open: the test fails, not hangs
                                 }),
              0);
    // After Alt+F4 the page is hidden.
    EXPECT_FALSE(altF4.isVisible());
}

TEST_F(Pages, RtfLicenceShowsFormatted)
{
    // A small RTF licence with a bold run, a plain run and a paragraph break.
    WriteLicence("{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0 {\\b Bold} plain\\par second}");
    TfrmWnd2 page;
    QTextDocument* doc = page.reLicense->document();
    // The RTF control words are not shown, and \par becomes a newline.
    EXPECT_EQ(page.reLicense->toPlainText(), "Bold plain\nsecond");
    QTextBlock first = doc->firstBlock();
    QTextFragment fragment = first.begin().fragment();
    EXPECT_EQ(fragment.text(), "Bold");
    // The first fragment keeps its bold weight, so formatting survives and not just the text.
    EXPECT_EQ(fragment.charFormat().fontWeight(), QFont::Bold);
}

TEST_F(Pages, UnreadableLicenceSaysSoAndThePageStillWorks)
{
    // Each row names a case, prepares license.txt in a bad state, and gives the ending its message
    // should carry.
    struct Row {
        const char* name;
        std::function<void()> prepare;
        const char* why;  // what the line says of the file
    } rows[] = {
        {"missing", [] {}, ": it is missing."},
        {"a folder", [this] { fs::create_directories(dataDir / "license.txt"); }, ": it is a folder, not a plain file."},
        {"a pipe", [this] { ASSERT_EQ(::mkfifo((dataDir / "license.txt").c_str(), 0600), 0); },
         ": it is a pipe (FIFO), not a plain file."},
        // In the pinned data folder a link is never followed.
        {"a link to a device", [this] { fs::create_symlink("/dev/zero", dataDir / "license.txt"); },
         ": it is a link, not a plain file."},
        // 4 GiB that cost no disk, but would cost that much memory in the box.
        {"huge", [this] {
             // Creates an empty file, then extends it to 4 << 30 = 4,294,967,296 bytes.
             std::ofstream(dataDir / "license.txt").close();
             fs::resize_file(dataDir / "license.txt", std::uintmax_t(4) << 30);
         }, ""},
    };
    for (const auto& row : rows) {
        // Removes whatever the previous row left (folder, pipe, link or file) so each row starts
        // from nothing.
        fs::remove_all(dataDir / "license.txt");
        row.prepare();
        TfrmWnd2 page;
        QString text = page.reLicense->toPlainText();
        // The message is a single line.
        EXPECT_FALSE(text.contains('\n')) << row.name;
        const std::string path = DataDir + "license.txt";
        // The huge case has its own "too large to show" wording with no reason suffix; every other
        // case says "could not be read from" plus the path and the row's reason.
        EXPECT_EQ(text.toStdString(), std::string(row.name) == "huge"
                                          ? "The license agreement in " + path + " is too large to show."
                                          : "The license agreement could not be read from " + path + row.why)
            << row.name;
        // Accept stays disabled, and the page can still be closed, with result 0.
        EXPECT_FALSE(page.btnAgree->isEnabled());
        EXPECT_EQ(RunModal<TfrmWnd2>(page, [](TfrmWnd2& p) { p.close(); }), 0);
    }
}

// Drives the real chain: each step acts on the page that is shown.
TEST_F(Pages, BackShowsANewWelcomePageAndANewLicencePage)
{
    WriteLicence("terms");
    // Registers the real wizard pages so that DrivePages follows the actual page chain.
    RegisterWizardPages();
    std::vector<std::string> seen;
    // Steps run in order, one for each page shown: Next, accept then Back, Next again, then
    // inspect and Cancel.
    std::vector<std::function<void(QWidget*)>> steps = {
        [&](QWidget* w) { static_cast<TfrmWnd1*>(w)->btnNext->click(); },
        [&](QWidget* w) {
            auto* p = static_cast<TfrmWnd2*>(w);
            p->rbtn1->click();
            p->btnBack->click();
        },
        [&](QWidget* w) { static_cast<TfrmWnd1*>(w)->btnNext->click(); },
        [&](QWidget* w) {
            auto* p = static_cast<TfrmWnd2*>(w);
            // Records "fresh" when the second licence page starts unaccepted with Accept disabled,
            // showing that Back did not keep the earlier choice.
            seen.push_back(p->rbtn2->isChecked() && !p->btnAgree->isEnabled() ? "fresh" : "remembered");
            p->btnCancel->click();
        },
    };
    // Starts the chain from ShowFrmWnd1 and returns the object names of the pages in the order
    // they were shown.
    std::vector<std::string> pages = DrivePages([&] { form->ShowFrmWnd1(); }, steps);
    EXPECT_EQ(pages, (std::vector<std::string>{"frmWnd1", "frmWnd2", "frmWnd1", "frmWnd2"}));
    EXPECT_EQ(seen, (std::vector<std::string>{"fresh"}));
    // Cancelling on the licence page requests quit and leaves both page pointers null.
    EXPECT_TRUE(QuitRequested());
    EXPECT_EQ(frmWnd1, nullptr);
    EXPECT_EQ(frmWnd2, nullptr);
}

}  // namespace
