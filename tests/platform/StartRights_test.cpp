// Who a started program runs as, seen from outside: the started program writes its user, groups,
// folder and arguments into a folder any user may write. Setup runs as root here; uid 1000 is
// the user who started it through sudo (SUDO_UID) where a case says so.
#include "Handles.h"

#include <gtest/gtest.h>

#include <acl/libacl.h>
#include <algorithm>
#include <pwd.h>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "LastError.h"
#include "Pinned.h"
#include "StartProbe.h"
#include "TempMachine.h"
#include "Trust.h"
#include "programs/TestPrograms.h"

namespace fs = std::filesystem;
using namespace win;

namespace {

constexpr uid_t kUser = 1000;

enum class Kind { Native, Script };
const char* Name(Kind k) { return k == Kind::Native ? "native program" : "script"; }

void SetAcl(const fs::path& file, const char* text)
{
    acl_t acl = acl_from_text(text);
    ASSERT_NE(acl, nullptr) << text;
    ASSERT_EQ(acl_set_file(file.c_str(), ACL_TYPE_ACCESS, acl), 0) << text;
    acl_free(acl);
}

// The supplementary groups of uid 1000 as the group database gives them, " a b ".
std::string UserGroups()
{
    ScopedEnv sudo("SUDO_UID", "1000");
    std::string text = " ";
    const std::optional<InvokingUser> user = FindInvokingUser();
    for (gid_t g : user->groups)
        text += std::to_string(g) + " ";
    return text;
}

class StartRule : public ::testing::Test {
protected:
    void SetUp() override
    {
        install = m.DriveC() / "Games" / "Orbis";
        fs::create_directories(install / "bin");
        fs::create_directories(victim);
        ::chmod(install.c_str(), 0755);
        ::chmod((install / "bin").c_str(), 0755);
    }

    // The program at install\bin\<name>: the report_start program or a probe script, both
    // reporting to "run", root's and 0755 until a case changes it.
    fs::path Place(Kind kind, const std::string& name = "tool.exe")
    {
        fs::path file = install / "bin" / name;
        fs::remove(file);
        if (kind == Kind::Native)
            fs::copy_file(testprog::Program("report_start"), file);
        else
            TempMachine::WriteHostFile(file, reports.ProbeScript("run"));
        ::chmod(file.c_str(), 0755);
        return file;
    }

    struct Outcome {
        bool started = false;
        DWORD error = 0;
        DWORD exitCode = 0;
        ProgramStart start;
        std::optional<StartReport> report;
    };
    // Starts a program below the pinned install folder and waits for its end.
    Outcome Start(const std::string& program, ProgramStart start = {}, const std::string& folder = "bin\\",
                  const std::string& args = " one \"two words\"")
    {
        FolderPin pin(TempMachine::Win(install));
        EXPECT_TRUE(pin.Pinned());
        Outcome o;
        STARTUPINFO si;
        PROCESS_INFORMATION info;
        const std::string dir = TempMachine::Win(install) + "\\" + folder;
        SetLastError(0);
        o.started = CreateProcess("\"" + dir + program + "\"" + args, 0, dir, si, info, start);
        o.error = GetLastError();
        if (o.started) {
            EXPECT_EQ(WaitForSingleObject(info.hProcess, 30000), WAIT_OBJECT_0);
            GetExitCodeProcess(info.hProcess, o.exitCode);
            CloseHandle(info.hProcess);
            CloseHandle(info.hThread);
        } else {
            EXPECT_EQ(info.hProcess, nullptr);
        }
        o.start = start;
        o.report = reports.Take("run");
        return o;
    }

    TempMachine m;
    ReportFolder reports;
    fs::path install;
    fs::path victim = m.DriveC() / "Victim";
    ScopedEnv report{"REPORT_OUT", reports.File("run").c_str()};
    ScopedEnv noSudo{"SUDO_UID", nullptr};
    ScopedEnv noSudoGid{"SUDO_GID", nullptr};
    ScopedEnv noPkexec{"PKEXEC_UID", nullptr};
};

// Whether anyone but Setup's user could change the file decides, for native programs and scripts
// alike: Setup's rights when nobody could; else the rights of the user who started Setup through
// sudo; else no start at all.
TEST_F(StartRule, WhoCouldChangeTheFileDecidesItsRights)
{
    struct Row {
        const char* what;
        std::function<void(const fs::path&)> make;
        const char* why;  // empty: nobody else could change it
    } rows[] = {
        {"root's, 0755", [](const fs::path&) {}, ""},
        {"its group may write it (0775)", [](const fs::path& f) { ::chmod(f.c_str(), 0775); },
         "group 0 (root) may change it"},
        {"every user may write it (0757)", [](const fs::path& f) { ::chmod(f.c_str(), 0757); },
         "every user may change it"},
        {"an access-list entry gives another user write",
         [](const fs::path& f) { SetAcl(f, "u::rwx,u:65534:rwx,g::r-x,m::rwx,o::r-x"); },
         "user 65534 (nobody) may change it (access list)"},
        {"an access-list entry gives a group write",
         [](const fs::path& f) { SetAcl(f, "u::rwx,g::r-x,g:100:rw-,m::rwx,o::r-x"); }, "group 100"},
        {"the mask takes write away from an access-list entry",
         [](const fs::path& f) { SetAcl(f, "u::rwx,u:65534:rwx,g::r-x,m::r-x,o::r-x"); }, ""},
        {"it belongs to another user", [](const fs::path& f) { ASSERT_EQ(::chown(f.c_str(), kUser, kUser), 0); },
         "it belongs to user 1000"},
    };
    for (const Row& row : rows)
        for (Kind kind : {Kind::Native, Kind::Script})
            for (bool sudo : {false, true}) {
                SCOPED_TRACE(std::string(row.what) + ", " + Name(kind) + (sudo ? ", through sudo" : ", no sudo"));
                ScopedEnv env("SUDO_UID", sudo ? "1000" : nullptr);
                row.make(Place(kind));
                Outcome o = Start("tool.exe");
                const bool trusted = *row.why == 0;
                if (!trusted && !sudo) {
                    EXPECT_FALSE(o.started);
                    EXPECT_EQ(o.error, ERROR_ACCESS_DENIED);
                    EXPECT_TRUE(o.start.refused);
                    EXPECT_NE(o.start.reason.find(row.why), std::string::npos) << o.start.reason;
                    EXPECT_FALSE(o.report) << "a refused start runs nothing";
                    continue;
                }
                ASSERT_TRUE(o.started) << o.start.reason;
                ASSERT_TRUE(o.report);
                EXPECT_EQ(o.report->uid, trusted ? 0u : kUser);
                EXPECT_EQ(o.report->gid, trusted ? 0u : kUser);
                EXPECT_EQ(o.start.ranAsInvokingUser, !trusted);
                EXPECT_EQ(o.start.ranAsUid, trusted ? 0u : kUser);
                EXPECT_FALSE(o.start.refused);
                if (!trusted) {
                    EXPECT_NE(o.start.reason.find(row.why), std::string::npos) << o.start.reason;
                    // The user's own groups, not root's.
                    EXPECT_EQ(" " + o.report->groups + " ", UserGroups()) << o.report->groups;
                }
                EXPECT_EQ(o.report->folder, (install / "bin").string());
                ASSERT_GE(o.report->argv.size(), 3u);
                EXPECT_EQ(std::vector<std::string>(o.report->argv.end() - 2, o.report->argv.end()),
                          (std::vector<std::string>{"one", "two words"}));
            }
}

// A name with more than one link is the outside file itself: it is never started, with whatever
// rights, and the outside file keeps its mode (no execute bit is added) and its bytes.
TEST_F(StartRule, AHardLinkIsNeverStartedAndTheOutsideFileStaysAsItWas)
{
    for (Kind kind : {Kind::Native, Kind::Script})
        for (const char* sudo : {static_cast<const char*>(nullptr), "1000"})
            for (bool product : {false, true}) {
                SCOPED_TRACE(std::string(Name(kind)) + (sudo ? ", through sudo" : "") + (product ? ", the product" : ""));
                ScopedEnv env("SUDO_UID", sudo);
                fs::path outside = victim / "tool";
                fs::remove(outside);
                fs::copy_file(Place(kind), outside);
                ::chmod(outside.c_str(), 0644);
                fs::remove(install / "bin" / "tool.exe");
                fs::create_hard_link(outside, install / "bin" / "tool.exe");
                const std::string before = FileState(outside);
                ProgramStart start;
                start.asInvokingUser = product;
                Outcome o = Start("tool.exe", start);
                EXPECT_FALSE(o.started);
                EXPECT_EQ(o.error, ERROR_ACCESS_DENIED);
                EXPECT_TRUE(o.start.refused);
                EXPECT_NE(o.start.reason.find("2 names of the same file"), std::string::npos) << o.start.reason;
                EXPECT_FALSE(o.report);
                EXPECT_EQ(FileState(outside), before);
            }
}

// The owner's execute bit is added only to Setup's own file that runs with Setup's rights; a
// program of another user, or one that another user could change, keeps its mode and is refused.
TEST_F(StartRule, TheExecuteBitIsAddedOnlyToSetupsOwnFile)
{
    struct Row {
        const char* what;
        uid_t owner;
        mode_t mode;
        const char* sudo;
        bool runs;
        mode_t after;
        const char* why;
    } rows[] = {
        {"Setup's own", 0, 0644, nullptr, true, 0744, ""},
        {"another user's", kUser, 0644, nullptr, false, 0644, "it belongs to user 1000"},
        {"another user's, through sudo", kUser, 0644, "1000", false, 0644, "not marked executable"},
        {"writable by every user, through sudo", 0, 0646, "1000", false, 0646, "not marked executable"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ScopedEnv env("SUDO_UID", row.sudo);
        fs::path file = Place(Kind::Native);
        ASSERT_EQ(::chown(file.c_str(), row.owner, row.owner), 0);
        ::chmod(file.c_str(), row.mode);
        Outcome o = Start("tool.exe");
        EXPECT_EQ(o.started, row.runs) << o.start.reason;
        EXPECT_EQ(o.report.has_value(), row.runs);
        EXPECT_NE(o.start.reason.find(row.why), std::string::npos) << o.start.reason;
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, row.after);
        EXPECT_EQ(st.st_uid, row.owner);
    }
}

// The product the user starts at the end is the user's own start: it runs as the user who
// started Setup (sudo or pkexec), and only without one with Setup's rights, by the rule.
TEST_F(StartRule, TheProductRunsAsTheUserWhoStartedSetup)
{
    struct Row {
        const char* what;
        const char* sudoUid;
        const char* pkexecUid;
        uid_t owner;
        long long uid;  // -1: refused
    } rows[] = {
        {"through sudo", "1000", nullptr, 0, kUser},
        {"through pkexec", nullptr, "1000", 0, kUser},
        {"through sudo, another user's file", "1000", nullptr, 65534, kUser},
        {"root itself through sudo", "0", nullptr, 0, 0},
        {"no sudo", nullptr, nullptr, 0, 0},
        {"no sudo, another user's file", nullptr, nullptr, kUser, -1},
    };
    for (const Row& row : rows)
        for (Kind kind : {Kind::Native, Kind::Script}) {
            SCOPED_TRACE(std::string(row.what) + ", " + Name(kind));
            ScopedEnv sudo("SUDO_UID", row.sudoUid);
            ScopedEnv pkexec("PKEXEC_UID", row.pkexecUid);
            fs::path file = Place(kind, "orbis.exe");
            ASSERT_EQ(::chown(file.c_str(), row.owner, row.owner), 0);
            ProgramStart start;
            start.asInvokingUser = true;
            Outcome o = Start("orbis.exe", start, "bin\\", "");
            if (row.uid < 0) {
                EXPECT_FALSE(o.started);
                EXPECT_TRUE(o.start.refused);
                EXPECT_NE(o.start.reason.find("it belongs to user 1000"), std::string::npos) << o.start.reason;
                EXPECT_FALSE(o.report);
                continue;
            }
            ASSERT_TRUE(o.report) << o.start.reason;
            EXPECT_EQ(o.report->uid, static_cast<uid_t>(row.uid));
            EXPECT_EQ(o.report->folder, (install / "bin").string());
            EXPECT_EQ(o.start.ranAsInvokingUser, row.uid != 0);
        }
}

// The setup's own folders (the data folder): a file of the user who started Setup counts as
// Setup's own there, and only there.
TEST_F(StartRule, TheInvokingUsersFileCountsAsSetupsOwnOnlyWhereTheCallerSaysSo)
{
    for (bool setupsFolder : {false, true}) {
        SCOPED_TRACE(setupsFolder ? "the data folder" : "the install folder");
        ScopedEnv sudo("SUDO_UID", "1000");
        fs::path file = Place(Kind::Script);
        ASSERT_EQ(::chown(file.c_str(), kUser, kUser), 0);
        ProgramStart start;
        start.invokerFilesTrusted = setupsFolder;
        Outcome o = Start("tool.exe", start);
        ASSERT_TRUE(o.report);
        EXPECT_EQ(o.report->uid, setupsFolder ? 0u : kUser);
    }
}

// Another user swaps the program's folder for a link to theirs after Setup judged the program:
// the interpreter still reads the judged file and the program starts in the judged folder.
TEST_F(StartRule, AScriptWhoseFolderIsSwappedAfterTheJudgementStillRunsTheJudgedFile)
{
    const fs::path theirs = m.DriveC() / "Theirs";
    TempMachine::WriteHostFile(theirs / "tool.exe", "#!/bin/sh\ntouch '" + reports.File("evil").string() + "'\n");
    ::chmod((theirs / "tool.exe").c_str(), 0755);
    // The interpreter swaps the folder before it reads the script it was handed.
    const fs::path swapper = m.root / "swap-then-sh";
    TempMachine::WriteHostFile(swapper, "#!/bin/sh\nmv '" + (install / "bin").string() + "' '" +
                                            (install / "bin.aside").string() + "' && ln -s '" + theirs.string() +
                                            "' '" + (install / "bin").string() + "' && exec /bin/sh \"$@\"\n");
    ::chmod(swapper.c_str(), 0755);
    TempMachine::WriteHostFile(install / "bin" / "tool.exe", "#!" + swapper.string() + "\n" + reports.ProbeScript("run"));
    ::chmod((install / "bin" / "tool.exe").c_str(), 0755);

    Outcome o = Start("tool.exe");
    ASSERT_TRUE(o.started);
    EXPECT_TRUE(fs::is_symlink(install / "bin")) << "the swap happened";
    EXPECT_FALSE(fs::exists(reports.File("evil")));
    ASSERT_TRUE(o.report);
    EXPECT_EQ(o.report->uid, 0u);
    EXPECT_EQ(o.report->folder, (install / "bin.aside").string());
    EXPECT_EQ(o.report->argv[0].rfind("/proc/self/fd/", 0), 0u) << o.report->argv[0];
}

// No descriptor of Setup's reaches the program, whatever its rights.
TEST_F(StartRule, TheProgramGetsNoDescriptorOfSetups)
{
    UniqueFd inherited(::open("/dev/null", O_RDONLY));  // no close-on-exec
    ASSERT_TRUE(inherited.Valid());
    for (const char* sudo : {static_cast<const char*>(nullptr), "1000"}) {
        SCOPED_TRACE(sudo ? "through sudo" : "no sudo");
        ScopedEnv env("SUDO_UID", sudo);
        fs::path file = Place(Kind::Native);
        if (sudo)
            ::chmod(file.c_str(), 0757);
        Outcome o = Start("tool.exe");
        ASSERT_TRUE(o.report);
        EXPECT_EQ(o.report->uid, sudo ? kUser : 0u);
        EXPECT_EQ(o.report->descriptors, "0 1 2");
    }
}

// A child that cannot be set up with the invoking user's rights (a folder or a file that user
// may not reach) is no start: -1 with the reason, and nothing ran.
TEST_F(StartRule, AChildThatCannotBeSetUpIsNoStart)
{
    ScopedEnv sudo("SUDO_UID", "1000");
    struct Row {
        const char* what;
        Kind kind;
        mode_t mode;
        mode_t folderMode;
        DWORD error;
        const char* why;
    } rows[] = {
        {"a folder the user may not enter", Kind::Native, 0757, 0700, ERROR_DIRECTORY, "may not enter the folder"},
        {"a script the user may not read", Kind::Script, 0753, 0755, ERROR_ACCESS_DENIED, "may not read it"},
        {"a program the user may not run", Kind::Native, 0756, 0755, ERROR_ACCESS_DENIED, "may not run it"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fs::path file = Place(row.kind);
        ::chmod(file.c_str(), row.mode);
        ::chmod((install / "bin").c_str(), row.folderMode);
        Outcome o = Start("tool.exe");
        ::chmod((install / "bin").c_str(), 0755);
        EXPECT_FALSE(o.started);
        EXPECT_EQ(o.error, row.error);
        EXPECT_TRUE(o.start.refused);
        EXPECT_NE(o.start.reason.find("user 1000"), std::string::npos) << o.start.reason;
        EXPECT_NE(o.start.reason.find(row.why), std::string::npos) << o.start.reason;
        EXPECT_FALSE(o.report);
    }
}

// The caller's check sees the very file that will run, after the judgement; when it refuses,
// nothing starts and nothing is changed (not even the execute bit).
TEST_F(StartRule, TheCallersCheckSeesTheJudgedFileAndCanStopTheStart)
{
    fs::path file = Place(Kind::Native);
    ::chmod(file.c_str(), 0644);
    struct stat judged {};
    ASSERT_EQ(::stat(file.c_str(), &judged), 0);
    int calls = 0;
    ProgramStart start;
    start.check = [&](int fd) {
        ++calls;
        struct stat seen {};
        EXPECT_EQ(::fstat(fd, &seen), 0);
        EXPECT_EQ(seen.st_ino, judged.st_ino);
        return std::string("its MD5 does not match");
    };
    Outcome o = Start("tool.exe", start);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(o.started);
    EXPECT_EQ(o.error, ERROR_ACCESS_DENIED);
    EXPECT_TRUE(o.start.refused);
    EXPECT_EQ(o.start.reason, "its MD5 does not match");
    EXPECT_FALSE(o.report);
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0644u);

    // A refused program is not judged further: the check does not run for it.
    ::chmod(file.c_str(), 0757);
    calls = 0;
    o = Start("tool.exe", start);
    EXPECT_EQ(calls, 0);
    EXPECT_NE(o.start.reason.find("every user may change it"), std::string::npos) << o.start.reason;

    start.check = [](int) { return std::string(); };
    ::chmod(file.c_str(), 0755);
    o = Start("tool.exe", start);
    EXPECT_TRUE(o.started);
    EXPECT_TRUE(o.report);
}

// A Windows program is judged like any other, and wine reads the judged file by its
// descriptor's path, with the rights the rule gives.
TEST_F(StartRule, AWindowsProgramFollowsTheSameRuleThroughWine)
{
    // wine on PATH: a probe that also keeps what it was handed to read.
    const fs::path bin = reports.dir / "bin";
    TempMachine::WriteHostFile(bin / "wine", reports.ProbeScript("run") + "cat \"$1\" > '" +
                                                 reports.File("read").string() + "'\n");
    ::chmod(bin.c_str(), 0755);
    ::chmod((bin / "wine").c_str(), 0755);
    ScopedEnv path("PATH", (bin.string() + ":/usr/bin:/bin").c_str());
    for (const char* sudo : {static_cast<const char*>(nullptr), "1000"})
        for (mode_t mode : {0644, 0646}) {
            SCOPED_TRACE(std::string(sudo ? "through sudo" : "no sudo") + (mode == 0646 ? ", writable by all" : ""));
            ScopedEnv env("SUDO_UID", sudo);
            TempMachine::WriteHostFile(install / "bin" / "setup.exe", "MZ judged program");
            ::chmod((install / "bin" / "setup.exe").c_str(), mode);
            Outcome o = Start("setup.exe");
            if (mode == 0646 && !sudo) {
                EXPECT_FALSE(o.started);
                EXPECT_NE(o.start.reason.find("every user may change it"), std::string::npos) << o.start.reason;
                EXPECT_FALSE(o.report);
                continue;
            }
            ASSERT_TRUE(o.report) << o.start.reason;
            EXPECT_EQ(o.report->uid, mode == 0646 ? kUser : 0u);
            ASSERT_GE(o.report->argv.size(), 2u);
            EXPECT_EQ(o.report->argv[1].rfind("/proc/self/fd/", 0), 0u) << o.report->argv[1];
            EXPECT_EQ(TempMachine::ReadHostFile(reports.File("read")), "MZ judged program");
        }
}

TEST(InvokingUser, FromSudoOrPkexecWithTheUsersOwnGroups)
{
    ScopedEnv pk("PKEXEC_UID", nullptr);
    ScopedEnv gid("SUDO_GID", nullptr);
    {
        ScopedEnv sudo("SUDO_UID", nullptr);
        EXPECT_FALSE(FindInvokingUser());
    }
    for (const char* bad : {"", "0", "12x", "-5", "99999999999999"}) {
        SCOPED_TRACE(bad);
        ScopedEnv sudo("SUDO_UID", bad);
        EXPECT_FALSE(FindInvokingUser());
    }
    {
        ScopedEnv sudo("SUDO_UID", "1000");
        auto user = FindInvokingUser();
        ASSERT_TRUE(user);
        EXPECT_EQ(user->uid, kUser);
        EXPECT_EQ(user->gid, getpwuid(kUser)->pw_gid);
        EXPECT_NE(std::find(user->groups.begin(), user->groups.end(), user->gid), user->groups.end());
        EXPECT_EQ(user->home, getpwuid(kUser)->pw_dir);
    }
    {
        // A user the passwd database does not know: SUDO_GID, no other groups; without it, nobody.
        ScopedEnv sudo("SUDO_UID", "54321");
        EXPECT_FALSE(FindInvokingUser());
        ScopedEnv withGid("SUDO_GID", "54322");
        auto user = FindInvokingUser();
        ASSERT_TRUE(user);
        EXPECT_EQ(user->gid, 54322u);
        EXPECT_EQ(user->groups, std::vector<gid_t>{54322});
    }
    ScopedEnv sudo("SUDO_UID", nullptr);
    ScopedEnv pkexec("PKEXEC_UID", "1000");
    ASSERT_TRUE(FindInvokingUser());
    EXPECT_EQ(FindInvokingUser()->uid, kUser);
}

}  // namespace
