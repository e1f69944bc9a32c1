// The page contract: window, banner, caption, position, page result, close and minimise.
#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QApplication>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <gtest/gtest.h>

#include "MessageBox.h"
#include "PageChain.h"
#include "SetupState.h"
#include "TempMachine.h"
#include "UfrmMain.h"
#include "WizardPage.h"

extern const unsigned char kBannerPng[];
extern const std::size_t kBannerPngSize;

namespace {

class Contract : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetSetupState();
        ResetQuitRequest();
        form = std::make_unique<TfrmMain>(false);
        SetupTitle = "Orbis 3-7 Setup";
        PageTop = 33;
        PageLeft = 44;
    }
    // ClearPages drops every registered page factory, so pages registered by one test are not
    // built by the next test's chain.
    void TearDown() override
    {
        ClearPages();
        ResetSetupState();
    }
    TempMachine machine;
    std::unique_ptr<TfrmMain> form;
};

// SetUp's PageLeft 44 and PageTop 33 come back as pos() (44, 33), because x is the left edge and y
// the top.
TEST_F(Contract, NewPageTakesBannerCaptionPositionAndResult)
{
    // PageResult is set to a nonzero value first, so the check below proves that constructing a
    // page resets it to 0.
    PageResult = 7;
    WizardPage page;
    EXPECT_EQ(PageResult, 0);
    EXPECT_EQ(page.windowTitle(), "Orbis 3-7 Setup");
    EXPECT_EQ(page.pos(), QPoint(44, 33));
    EXPECT_EQ(page.size(), QSize(640, 480));
    // Equal minimum and maximum sizes make the 640 by 480 window fixed, so it cannot be resized.
    EXPECT_EQ(page.minimumSize(), page.maximumSize());
    Qt::WindowFlags flags = page.windowFlags();
    EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
    EXPECT_EQ(page.parentWidget(), nullptr);  // a window of its own
    ASSERT_NE(page.Image, nullptr);
    EXPECT_EQ(page.Image->geometry(), QRect(0, 0, 640, 480));
    QPixmap banner = page.Image->pixmap();
    EXPECT_EQ(banner.size(), QSize(640, 75));
    EXPECT_TRUE(page.Image->alignment() & Qt::AlignTop);
    EXPECT_TRUE(page.Image->alignment() & Qt::AlignLeft);
    EXPECT_FALSE(page.Image->hasScaledContents());
    // Qt paints children in creation order, so the image must be the first child for every control
    // added later to draw over the banner.
    EXPECT_EQ(page.children().first(), page.Image);  // below every other control
}

TEST_F(Contract, BannerIsAnRgbaPngOf640By75)
{
    // The compiled-in bytes: PNG signature, then IHDR with width, height, depth 8, colour
    // type 6 (RGBA) and no interlace.
    ASSERT_GT(kBannerPngSize, 33u);
    const unsigned char* p = kBannerPng;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p + 1), 3), "PNG");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p + 12), 4), "IHDR");
    auto be32 = [](const unsigned char* q) { return (q[0] << 24) | (q[1] << 16) | (q[2] << 8) | q[3]; };
    EXPECT_EQ(be32(p + 16), 640);
    EXPECT_EQ(be32(p + 20), 75);
    EXPECT_EQ(p[24], 8);
    EXPECT_EQ(p[25], 6);
    EXPECT_EQ(p[28], 0);
    EXPECT_EQ(BannerPixmap().size(), QSize(640, 75));
}

// Mover moves itself to (210, 120) and closes with result 1. The chain must record that place in
// PageLeft and PageTop, and the Wnd2 factory must then see it as the new page's pos().
TEST_F(Contract, MovedPageHandsItsPlaceToTheNext)
{
    struct Mover : WizardPage {
        Mover()
        {
            // A zero-delay timer runs only once the event loop turns, so the move and close happen
            // while the page is open, not inside its constructor.
            QTimer::singleShot(0, this, [this] {
                move(210, 120);
                ClosePage(1);
            });
        }
    };
    QPoint seen;
    RegisterPage(PageId::Wnd1, [] { return std::make_unique<Mover>(); });
    RegisterPage(PageId::Wnd2, [&seen] {
        auto page = std::make_unique<WizardPage>();
        seen = page->pos();
        // Closing Wnd2 from its own timer ends the chain; without it, RunPageChain would keep
        // waiting on an open page.
        QTimer::singleShot(0, page.get(), [p = page.get()] { p->close(); });
        return page;
    });
    RunPageChain(PageId::Wnd1);
    EXPECT_EQ(seen, QPoint(210, 120));
    EXPECT_EQ(PageTop, 120);
    EXPECT_EQ(PageLeft, 210);
}

// A page closed through its close box, not ClosePage, must end the chain with a quit request.
TEST_F(Contract, ClosingTheWindowIsCancel)
{
    RegisterPage(PageId::Wnd2, [] {
        auto page = std::make_unique<WizardPage>();
        QTimer::singleShot(0, page.get(), [p = page.get()] { p->close(); });
        return page;
    });
    RunPageChain(PageId::Wnd2);
    EXPECT_TRUE(QuitRequested());
}

TEST_F(Contract, EscapeDoesNothingAltF4IsTheCloseBox)
{
    // A page that may refuse its close box, as a page in the middle of its work does.
    struct Page : WizardPage {
        bool refuse = false;
        void closeEvent(QCloseEvent* e) override
        {
            if (refuse)
                e->ignore();
            else
                WizardPage::closeEvent(e);
        }
    };
    // Both cases are checked. A page that allows closing ends on Alt+F4 with PageResult 0. A
    // refusing page stays open until ClosePage(2), so PageResult is 2.
    for (bool refuse : {false, true}) {
        SCOPED_TRACE(refuse ? "page refuses closing" : "page may close");
        Page page;
        page.refuse = refuse;
        auto* button = new QPushButton("x", &page);
        bool openAfterEscape = false;
        bool openAfterAltF4 = false;
        QTimer::singleShot(0, &page, [&] {
            button->setFocus();
            // Escape goes to the focused button and then to the page itself, so neither route may
            // close the dialog.
            QTest::keyClick(button, Qt::Key_Escape);
            QTest::keyClick(&page, Qt::Key_Escape);
            openAfterEscape = page.isVisible();
            page.move(150, 90);
            // The page is expected to route Alt+F4 into closeEvent, where a refusing page ignores
            // it.
            QTest::keyClick(button, Qt::Key_F4, Qt::AltModifier);
            openAfterAltF4 = page.isVisible();
            if (page.isVisible()) {
                page.refuse = false;
                page.ClosePage(2);
            }
        });
        // exec starts the modal loop, and the queued lambda runs inside it with the page already
        // shown.
        page.exec();
        EXPECT_TRUE(openAfterEscape);
        EXPECT_EQ(openAfterAltF4, refuse);
        EXPECT_EQ(PageResult, refuse ? 2 : 0);
        // Both closing routes must store the page's last place (150, 90), not the fixture's (44,
        // 33).
        EXPECT_EQ(QPoint(PageLeft, PageTop), QPoint(150, 90));  // closed through the close handler
    }
}

// The four expected presses are "2" and "1" for the focused buttons, nothing while the edit has
// focus and no default exists, then "1" for the default. The last "1" also comes from the default,
// because the focused second button is disabled.
TEST_F(Contract, EnterPressesTheFocusedButtonOrTheDefaultOne)
{
    WizardPage page;
    auto* first = page.AddButton("1", 380);
    auto* second = page.AddButton("2", 465);
    auto* edit = new QLineEdit(&page);
    std::vector<std::string> pressed;
    for (QPushButton* b : {first, second})
        QObject::connect(b, &QPushButton::clicked, [&pressed, b] { pressed.push_back(b->text().toStdString()); });
    page.show();
    second->setFocus();
    QTest::keyClick(second, Qt::Key_Return);
    first->setFocus();
    QTest::keyClick(first, Qt::Key_Enter, Qt::KeypadModifier);
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_Return);  // no default button: nothing
    first->setDefault(true);
    QTest::keyClick(edit, Qt::Key_Return);
    second->setFocus();
    second->setEnabled(false);
    QTest::keyClick(&page, Qt::Key_Return);  // a disabled button is never pressed
    EXPECT_EQ(pressed, (std::vector<std::string>{"2", "1", "1", "1"}));
}

// The text holds markup, a comment tag and a backslash. Plain text format must show all of it
// verbatim, and the Cancel click must come back as MsgAnswer::Cancel.
TEST_F(Contract, MessageBoxesShowTheirTextAsWritten)
{
    ClearMessageResponder();
    const std::string text = "WARNING: This will delete ALL files located in C:\\<b>a</b><!-- x -->!";
    std::string shown;
    Qt::TextFormat format = Qt::AutoText;
    // This timer has no receiver object. It fires inside the box's own modal loop, where the box
    // is the active modal widget.
    QTimer::singleShot(0, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            shown = box->text().toStdString();
            format = box->textFormat();
            box->button(QMessageBox::Cancel)->click();
        }
    });
    EXPECT_EQ(AskMessage(text, MsgButtons::OkCancel), MsgAnswer::Cancel);
    EXPECT_EQ(shown, text);
    EXPECT_EQ(format, Qt::PlainText);
}

// The expected cut keeps at most 3000 characters of the text and adds the 4-character "\n...",
// which gives the 3004 bound. For example, a million 'x' shows no more than 3000 of them before
// the marker.
TEST_F(Contract, ATextLongerThanAScreenIsCutInTheBox)
{
    // A maintenance notice of a megabyte, in one line or in many: the box would be laid out at
    // its full height, far below the screen with its button.
    std::string lines;
    for (int i = 0; i < 20000; ++i)
        lines += "line " + std::to_string(i) + "\r\n";
    for (const std::string& text : {std::string(1000000, 'x'), lines}) {
        ClearMessageResponder();
        std::string shown;
        QSize size;
        QTimer::singleShot(0, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                shown = box->text().toStdString();
                size = box->size();
                box->button(QMessageBox::Ok)->click();
            }
        });
        ShowMessage(text);
        ASSERT_GT(shown.size(), 4u);
        EXPECT_LE(shown.size(), 3004u);
        // Only the shown text without its "\n..." suffix is compared, against the same number of
        // leading characters of the original.
        EXPECT_EQ(text.compare(0, shown.size() - 4, shown, 0, shown.size() - 4), 0);
        EXPECT_EQ(shown.substr(shown.size() - 4), "\n...");
        EXPECT_LE(size.height(), QApplication::primaryScreen()->availableGeometry().height());
    }
    // A text that fits is shown whole.
    const std::string fits = "Down for maintenance.\nBack tomorrow.";
    std::string shown;
    QTimer::singleShot(0, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            shown = box->text().toStdString();
            box->button(QMessageBox::Ok)->click();
        }
    });
    ShowMessage(fits);
    EXPECT_EQ(shown, fits);
}

// The list line cuts at 260 characters and the log line at LogLineLimit. For example, 261
// characters show as the first 260 plus "..." in the list but whole in the log. That row assumes
// LogLineLimit is at least 261.
TEST_F(Contract, ListAndLogLinesShowTheBeginningOfALongText)
{
    const std::size_t log = WizardPage::LogLineLimit;
    const struct {
        std::size_t length;
        std::size_t listShown, logShown;  // characters of the text before "..."; whole: its length
    } rows[] = {
        {0, 0, 0}, {260, 260, 260}, {261, 260, 261}, {log, 260, log}, {log + 1, 260, log}, {1 << 20, 260, log},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.length);
        std::string text;
        // The letters cycle from a to z, so a cut at the wrong offset changes the compared text.
        for (std::size_t i = 0; i < row.length; ++i)
            text += static_cast<char>('a' + i % 26);
        auto expected = [&](std::size_t shown) {
            return shown == row.length ? text : text.substr(0, shown) + "...";
        };
        EXPECT_EQ(WizardPage::ListLineText(text).toStdString(), expected(row.listShown));
        EXPECT_EQ(WizardPage::LogLineText(text).toStdString(), expected(row.logShown));
    }
}

TEST_F(Contract, MinimiseAndRestore)
{
    WizardPage page;
    page.show();
    page.showMinimized();
    EXPECT_TRUE(page.windowState() & Qt::WindowMinimized);
    page.showNormal();
    EXPECT_FALSE(page.windowState() & Qt::WindowMinimized);
    // Restoring from minimised must give back the fixed 640 by 480 size.
    EXPECT_EQ(page.size(), QSize(640, 480));
}

TEST_F(Contract, MainFormIsNeverShownAndKeepsOffTheTaskbar)
{
    RegisterPage(PageId::Wnd1, [] {
        auto page = std::make_unique<WizardPage>();
        QTimer::singleShot(0, page.get(), [p = page.get()] { p->close(); });
        return page;
    });
    // ShowFrmWnd1 runs the chain from Wnd1, whose page closes at once. The main form must stay
    // hidden, carry the Tool flag that keeps it off the taskbar, and be titled "Setup".
    form->ShowFrmWnd1();
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(form->windowFlags() & Qt::Tool);
    EXPECT_EQ(form->windowTitle(), "Setup");
}

}  // namespace
