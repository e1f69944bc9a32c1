// The programs the install engine and the completion page start, seen from outside: each probe
// writes the user it ran as into a folder any user may write. Setup runs as root; uid 1000 is
// the user who started it through sudo where a case says so, and the user who planted a program.
#include <QCheckBox>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "InstallFixture.h"
#include "MessageBox.h"
#include "PageDriver.h"
#include "StartProbe.h"
#include "Trust.h"
#include "UfrmWnd5.h"
#include "UfrmWnd6.h"

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

namespace {

constexpr uid_t kUser = 1000;

enum class Which { ItemProgram, PostInstall, Builder };

struct Case {
    const char* what;
    Which which;
    uid_t owner;
    mode_t mode;
    bool sudo;
    long long uid;       // the user it runs as; -1: refused
    const char* reason;  // the reason named when it does not run with Setup's rights
};

std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.what; }

class EngineStarts : public InstallFixture, public ::testing::WithParamInterface<Case> {
protected:
    void SetUp() override
    {
        InstallFixture::SetUp();
        ::chmod(install.c_str(), 0755);
    }
    // A probe at file that reports to name, with the owner and mode given.
    void Probe(const fs::path& file, const std::string& name, uid_t owner, mode_t mode)
    {
        TempMachine::WriteHostFile(file, reports.ProbeScript(name));
        ASSERT_EQ(::chown(file.c_str(), owner, owner), 0);
        ::chmod(file.c_str(), mode);
    }
    ReportFolder reports;
    ScopedEnv noPkexec{"PKEXEC_UID", nullptr};
    RecordingView view;
};

TEST_P(EngineStarts, EachProgramRunsWithTheRightsTheRuleGives)
{
    const Case& c = GetParam();
    ScopedEnv sudo("SUDO_UID", c.sudo ? "1000" : nullptr);
    std::string name;
    switch (c.which) {
    case Which::ItemProgram:
        name = "tool.exe";
        Probe(dataDir / name, "run", c.owner, c.mode);
        AddSection("Update", "1001", "true", "false", {{"Tool", name, "exe"}});
        break;
    case Which::PostInstall:
        name = "post.sh";
        Probe(install / name, "run", c.owner, c.mode);
        AddSection("Update", "1001", "true", "false", {{"Notes", "notes.txt", "dl", "HDD", "none", name}});
        break;
    case Which::Builder:
        name = "3DDB_Builder.exe";
        Probe(install / name, "run", c.owner, c.mode);
        TempMachine::WriteHostFile(install / "FreeImage.dll", "dll");
        TempMachine::WriteHostFile(install / "3ddb.upd", "upd");
        fs::create_directories(install / "Parents");
        AddSection("Update", "1001", "true", "false", {{"Notes", "notes.txt", "dl"}});
        break;
    }
    RecordingResponder answers;
    EXPECT_TRUE(InstallSelected(view));
    std::optional<StartReport> report = reports.Take("run");

    const std::string why = c.reason + (std::string(c.reason) == "it belongs to " ? win::UserText(kUser) : "");
    if (c.uid < 0) {
        EXPECT_FALSE(report) << "refused, so nothing ran";
        std::string message = "Setup will not start " + name + ", because " + why + ".";
        if (c.which == Which::Builder)
            message += " The 3D database was not built; the builder and its files are removed.";
        EXPECT_EQ(answers.Texts(), Lines{message});
        if (c.which != Which::Builder) {
            EXPECT_EQ(std::count(view.log.begin(), view.log.end(), "-- " + message), 1);
            EXPECT_EQ(InstalledManifest->GetKey("Update", "isinstalled"), "false") << "a refused program fails its item";
        }
    } else {
        ASSERT_TRUE(report);
        EXPECT_EQ(report->uid, static_cast<uid_t>(c.uid));
        EXPECT_TRUE(answers.Texts().empty());
        EXPECT_EQ(InstalledManifest->GetKey("Update", "isinstalled"), "true");
        const std::string ranAs = "-- " + name + " ran with the rights of " + win::UserText(kUser) +
                                  ", who started Setup, because " + why + ".";
        if (c.which != Which::Builder)
            EXPECT_EQ(std::count(view.log.begin(), view.log.end(), ranAs), c.uid == kUser ? 1 : 0);
    }
    if (c.which == Which::Builder)
        for (const char* gone : {"3DDB_Builder.exe", "FreeImage.dll", "3ddb.upd", "Parents"})
            EXPECT_FALSE(fs::exists(install / gone)) << gone;
}

INSTANTIATE_TEST_SUITE_P(
    Programs, EngineStarts,
    ::testing::Values(
        // The data folder is what the user who started Setup brought: that user's files are
        // Setup's own there.
        Case{"the invoking user's item program in the data folder", Which::ItemProgram, kUser, 0755, true, 0, ""},
        Case{"another user's item program, no sudo", Which::ItemProgram, kUser, 0755, false, -1, "it belongs to "},
        Case{"an item program every user may change", Which::ItemProgram, 0, 0757, true, kUser,
             "every user may change it"},
        Case{"Setup's own post-install program", Which::PostInstall, 0, 0755, false, 0, ""},
        Case{"a post-install program another user put in", Which::PostInstall, kUser, 0755, true, kUser,
             "it belongs to "},
        Case{"a post-install program another user put in, no sudo", Which::PostInstall, kUser, 0755, false, -1,
             "it belongs to "},
        Case{"a planted builder set", Which::Builder, kUser, 0755, false, -1, "it belongs to "},
        Case{"an update's builder that the grant lets every user change", Which::Builder, 0, 0757, true, kUser,
             "every user may change it"},
        Case{"an update's builder that the grant lets every user change, no sudo", Which::Builder, 0, 0757, false,
             -1, "every user may change it"},
        Case{"Setup's own builder", Which::Builder, 0, 0755, false, 0, ""}));

// A builder that is a hard link to a file outside is refused; only its name is deleted, and the
// outside file keeps its mode, owner and bytes.
TEST_F(EngineStarts, ABuilderThatIsAHardLinkIsRefusedAndOnlyItsNameGoes)
{
    ScopedEnv sudo("SUDO_UID", "1000");
    const fs::path outside = machine.DriveC() / "Victim" / "tool";
    Probe(outside, "run", 0, 0644);
    fs::create_hard_link(outside, install / "3DDB_Builder.exe");
    TempMachine::WriteHostFile(install / "FreeImage.dll", "dll");
    TempMachine::WriteHostFile(install / "3ddb.upd", "upd");
    fs::create_directories(install / "LODs");
    AddSection("Update", "1001", "true", "false", {{"Notes", "notes.txt", "dl"}});
    struct stat st {};
    ASSERT_EQ(::stat(outside.c_str(), &st), 0);
    RecordingResponder answers;
    EXPECT_TRUE(InstallSelected(view));
    EXPECT_FALSE(reports.Take("run"));
    ASSERT_EQ(answers.Texts().size(), 1u);
    EXPECT_NE(answers.Texts()[0].find("Setup will not start 3DDB_Builder.exe, because it is one of 2 names"),
              std::string::npos)
        << answers.Texts()[0];
    EXPECT_FALSE(fs::exists(install / "3DDB_Builder.exe"));
    struct stat after {};
    ASSERT_EQ(::stat(outside.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, st.st_mode);
    EXPECT_EQ(after.st_uid, 0u);
    EXPECT_EQ(after.st_nlink, 1u);
    EXPECT_EQ(TempMachine::ReadHostFile(outside), reports.ProbeScript("run"));
}

// The completion page starts the product as the user who started Setup; without one, with
// Setup's rights by the rule, and a product that fails the rule is named with the reason.
TEST_F(EngineStarts, TheCompletionPageStartsTheProductAsTheUserWhoStartedSetup)
{
    struct Row {
        const char* what;
        bool sudo;
        uid_t owner;
        long long uid;  // -1: refused
    } rows[] = {
        {"through sudo", true, 0, kUser},
        {"through sudo, a product another user replaced", true, 65534, kUser},
        {"no sudo", false, 0, 0},
        {"no sudo, a product another user replaced", false, kUser, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ScopedEnv sudo("SUDO_UID", row.sudo ? "1000" : nullptr);
        Probe(install / "bin" / "orbis.exe", "product", row.owner, 0755);
        RecordingResponder answers;
        TfrmWnd6 page;
        page.CBRun->setChecked(true);
        EXPECT_EQ(RunModal<TfrmWnd6>(page, [](TfrmWnd6& p) { p.btnNext->click(); }), 1);
        std::optional<StartReport> report;
        for (int i = 0; i < 200 && row.uid >= 0 && !(report = reports.Take("product")); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        if (row.uid < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            EXPECT_FALSE(reports.Take("product"));
            EXPECT_EQ(answers.Texts(), Lines{"Setup will not start bin\\orbis.exe, because it belongs to " +
                                             win::UserText(kUser) + "."});
            continue;
        }
        ASSERT_TRUE(report);
        EXPECT_EQ(report->uid, static_cast<uid_t>(row.uid));
        EXPECT_EQ(report->folder, install.string());
        EXPECT_TRUE(answers.Texts().empty());
    }
}

}  // namespace
