// The page chain: every row of the navigation table, the manifest resets and the end.
#include <QCoreApplication>
#include <QTimer>
#include <gtest/gtest.h>

#include "MessageBox.h"
#include "PageChain.h"
#include "ScriptedPages.h"
#include "SetupState.h"
#include "TempMachine.h"
#include "UfrmMain.h"
#include "Uversionini.h"

namespace {

using P = PageId;

// Each test starts with the setup state and the quit request cleared, a new form, and a manifest
// with one section installed as InstalledManifest, so each visit's recorded section count shows
// whether the manifest was emptied before it.
class Chain : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetSetupState();
        ResetQuitRequest();
        form = std::make_unique<TfrmMain>(false);
        // A manifest with one section, to see the resets.
        manifest = std::make_unique<TVersionIni>(TempMachine::Win(machine.DriveC() / "none.ver"));
        manifest->AddKey("Release 1", "version", "1.0");
        InstalledManifest = manifest.get();
    }
    void TearDown() override
    {
        // InstalledManifest points at the fixture's own manifest, which is destroyed after
        // TearDown, so the pointer is cleared here first.
        InstalledManifest = nullptr;
        ResetSetupState();
    }
    TempMachine machine;
    std::unique_ptr<TfrmMain> form;
    std::unique_ptr<TVersionIni> manifest;
    PageScript script;
};

// One row per (page, result): the page that follows (none: the program ends) and whether
// the installed-updates manifest is emptied on the way.
struct Row {
    P page;
    int result;
    // The value given to ExistingInstall for this row; it decides only the rows for Wnd4, Wnd9 and
    // Wnd11.
    bool existing;
    std::optional<P> next;
    bool reset;
};

// Result 0 ends the chain from every page, and Wnd6 ends it on every result; Wnd4 with result 1
// goes back to Wnd3 and empties the manifest on a fresh install, but goes to Wnd11 without
// emptying it when an install exists.
const Row kTable[] = {
    {P::Wnd1, 0, false, std::nullopt, false},  {P::Wnd1, 1, false, P::Wnd2, false},
    {P::Wnd2, 0, false, std::nullopt, false},  {P::Wnd2, 1, false, P::Wnd1, false},
    {P::Wnd2, 2, false, P::Wnd3, false},       {P::Wnd3, 0, false, std::nullopt, false},
    {P::Wnd3, 1, false, P::Wnd2, false},       {P::Wnd3, 2, false, P::Wnd4, false},
    {P::Wnd4, 0, false, std::nullopt, false},  {P::Wnd4, 1, false, P::Wnd3, true},
    {P::Wnd4, 1, true, P::Wnd11, false},       {P::Wnd4, 2, false, P::Wnd8, false},
    {P::Wnd4, 3, true, P::Wnd11, true},        {P::Wnd8, 0, false, std::nullopt, false},
    {P::Wnd8, 1, false, P::Wnd5, false},       {P::Wnd8, 2, false, P::Wnd4, false},
    {P::Wnd5, 0, false, std::nullopt, false},  {P::Wnd5, 2, false, P::Wnd7, false},
    {P::Wnd7, 0, false, std::nullopt, false},  {P::Wnd7, 1, false, P::Wnd6, false},
    {P::Wnd6, 0, false, std::nullopt, false},  {P::Wnd6, 1, false, std::nullopt, false},
    {P::Wnd6, 2, false, std::nullopt, false},  {P::Wnd6, 3, false, std::nullopt, false},
    {P::Wnd9, 0, false, std::nullopt, false},  {P::Wnd9, 1, false, std::nullopt, false},
    {P::Wnd9, 2, true, P::Wnd11, false},       {P::Wnd11, 0, true, std::nullopt, false},
    {P::Wnd11, 1, true, P::Wnd4, false},       {P::Wnd11, 2, true, P::Wnd9, false},
};

// Checks the navigation function alone against each row, without running any page.
TEST(NavigationTable, EveryRow)
{
    for (const auto& row : kTable) {
        PageStep step = NextPage(row.page, row.result, row.existing);
        EXPECT_EQ(step.next, row.next) << PageName(row.page) << " result " << row.result;
        EXPECT_EQ(step.resetInstalledManifest, row.reset) << PageName(row.page) << " result " << row.result;
    }
}

TEST_F(Chain, EveryRowRunsThroughTheRunners)
{
    for (const auto& row : kTable) {
        script.visits.clear();
        script.results = {row.result};  // the next page then closes its window
        ResetQuitRequest();
        // The manifest is rebuilt for each row because a resetting row leaves it empty for the
        // next one.
        manifest->Reset();
        manifest->AddKey("Release 1", "version", "1.0");
        ExistingInstall = row.existing;
        RunPageChain(row.page);
        std::vector<P> expected = {row.page};
        if (row.next)
            expected.push_back(*row.next);
        EXPECT_EQ(script.Pages(), expected) << PageName(row.page) << " result " << row.result;
        if (row.next) {
            // The count is taken when the second page runs: 0 after a resetting row, else the one
            // section added above.
            EXPECT_EQ(script.visits[1].manifestSections, row.reset ? 0 : 1) << PageName(row.page);
        }
        EXPECT_TRUE(QuitRequested());
        // Whichever row ran, once the chain ends PageResult reads -1 and a quit has been
        // requested.
        EXPECT_EQ(PageResult, -1);
    }
}

TEST_F(Chain, FreshInstallWalksEveryPageInOrder)
{
    // Traced through the table: Wnd1 1 to Wnd2, 2 to Wnd3, 2 to Wnd4, 2 to Wnd8, 1 to Wnd5, 2 to
    // Wnd7, 1 to Wnd6, and Wnd6 with 1 ends the chain.
    script.results = {1, 2, 2, 2, 1, 2, 1, 1};
    form->ShowFrmWnd1();
    EXPECT_EQ(script.Pages(), (std::vector<P>{P::Wnd1, P::Wnd2, P::Wnd3, P::Wnd4, P::Wnd8, P::Wnd5, P::Wnd7, P::Wnd6}));
    EXPECT_TRUE(QuitRequested());
}

TEST_F(Chain, BackAndForthKeepsTheOrder)
{
    // welcome, licence, Back, welcome, licence, Agree, location, Back, licence, Cancel
    script.results = {1, 1, 1, 2, 1, 0};
    form->ShowFrmWnd1();
    EXPECT_EQ(script.Pages(), (std::vector<P>{P::Wnd1, P::Wnd2, P::Wnd1, P::Wnd2, P::Wnd3, P::Wnd2}));
}

TEST_F(Chain, ExistingInstallUpdatesBackAndUninstallBack)
{
    ExistingInstall = true;
    // select action: updates; updates Back (3): manifest emptied; select action: uninstall;
    // uninstall Back; select action: Cancel.
    script.results = {1, 3, 2, 2, 0};
    form->ShowFrmWnd11();
    EXPECT_EQ(script.Pages(), (std::vector<P>{P::Wnd11, P::Wnd4, P::Wnd11, P::Wnd9, P::Wnd11}));
    // Wnd4 still sees the one section; the Wnd11 visit after its Back (result 3) sees none.
    EXPECT_EQ(script.visits[1].manifestSections, 1);
    EXPECT_EQ(script.visits[2].manifestSections, 0);
    EXPECT_TRUE(QuitRequested());
}

TEST_F(Chain, ManyTurnsDoNotDeepenAnything)
{
    // 500 turns of Wnd1 to Wnd2 and back give 1000 visits, and the closing 0 is given on one more
    // visit to Wnd1, so 1001 in all.
    for (int i = 0; i < 500; ++i) {
        script.results.push_back(1);
        script.results.push_back(1);
    }
    script.results.push_back(0);
    form->ShowFrmWnd1();
    EXPECT_EQ(script.visits.size(), 1001u);
}

TEST_F(Chain, MissingPageEndsWithAMessage)
{
    // With no page runners registered, Wnd3 has nothing to run; the responder collects the message
    // box text instead of showing it.
    ClearPages();
    RecordingResponder messages;
    RunPageChain(P::Wnd3);
    EXPECT_EQ(messages.Texts(), std::vector<std::string>{"The install location page is not part of this build."});
    EXPECT_TRUE(QuitRequested());
}

}  // namespace

namespace {

TEST(QuitRequest, EndsTheMessageLoopOnceItRuns)
{
    ResetQuitRequest();
    // QuitSetup only records the request; it takes effect once the message loop below starts.
    QuitSetup();
    EXPECT_TRUE(QuitRequested());
    // Without the pending request the watchdog would end the loop with 7.
    QTimer::singleShot(3000, [] { QCoreApplication::exit(7); });
    // exec returns 0 from the pending request well before the 3-second timer could end the loop
    // with 7.
    EXPECT_EQ(QCoreApplication::exec(), 0);
}

}  // namespace
