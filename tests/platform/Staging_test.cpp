// The staging folder: what an extractor leaves in it is judged there and moved into the folder
// it fills through descriptors; nothing outside that folder changes, whatever was staged or
// swapped in meanwhile.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include "LastError.h"
#include "OtherUser.h"
#include "Pinned.h"
#include "Staging.h"
#include "TempMachine.h"
#include "TreeSnapshot.h"

namespace fs = std::filesystem;

namespace {

class Staging : public ::testing::Test {
protected:
    void SetUp() override
    {
        install = machine.DriveC() / "Games" / "Orbis";
        outside = machine.DriveC() / "Outside";
        fs::create_directories(install);
        TempMachine::WriteHostFile(outside / "victim", "secret");
        TempMachine::WriteHostFile(outside / "dir" / "kept", "kept");
        installWin = TempMachine::Win(install);
    }
    void TearDown() override
    {
        win::SetPinnedStepHook(nullptr);
        win::SetStagingNameSource(nullptr);
    }

    // The names of everything in the staging folder's parent that looks like a staging folder.
    std::vector<std::string> StagingEntries() const
    {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(install))
            if (win::StagingFolder::IsStagingName(e.path().filename().string()))
                out.push_back(e.path().filename().string());
        return out;
    }

    TempMachine machine;
    fs::path install, outside;
    std::string installWin;
};

// A rule that refuses what the tests name so, and records what it was asked.
struct Rule {
    std::vector<std::string> asked;
    bool operator()(const std::string& name)
    {
        asked.push_back(name);
        return name.find("refused") == std::string::npos;
    }
};

TEST_F(Staging, IsPrivateInsideTheFolderAndGoneAfterwards)
{
    fs::path host;
    {
        win::StagingFolder staging(installWin);
        ASSERT_TRUE(staging.Ready());
        ASSERT_EQ(StagingEntries().size(), 1u);
        host = install / StagingEntries()[0];
        struct stat st {};
        ASSERT_EQ(::lstat(host.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(fs::canonical(staging.PathHere()), fs::canonical(host));
        // The staging folder's name is no name an entry may have (the rule never sees it), and
        // its random part cannot be guessed: not the process id, another at each time.
        const std::string name = host.filename().string();
        ASSERT_EQ(name.rfind(".setup-staging:", 0), 0u);
        EXPECT_EQ(name.size(), std::string(".setup-staging:").size() + 16);
        EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 15), std::string::npos) << name;
        win::StagingFolder second(installWin);
        ASSERT_TRUE(second.Ready());
        EXPECT_EQ(StagingEntries().size(), 2u);
        TempMachine::WriteHostFile(fs::path(staging.PathHere()) / "left" / "behind", "x");
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(host)));
    EXPECT_TRUE(fs::is_empty(install));
}

TEST_F(Staging, ItsPathFollowsTheFolderWhereverItIsMoved)
{
    win::StagingFolder staging(installWin);
    ASSERT_TRUE(staging.Ready());
    const fs::path host = install / StagingEntries()[0];
    // Another user renames it and puts a link to a folder outside in its place.
    fs::rename(host, install / "moved");
    fs::create_directory_symlink(outside / "dir", host);
    TempMachine::WriteHostFile(fs::path(staging.PathHere()) / "new", "x");
    EXPECT_TRUE(fs::exists(install / "moved" / "new"));
    EXPECT_EQ(TempMachine::ReadHostFile(outside / "dir" / "kept"), "kept");
    EXPECT_FALSE(fs::exists(outside / "dir" / "new"));
}

TEST_F(Staging, WhatAKilledRunLeftIsRemovedWithoutFollowingLinks)
{
    const auto outsideBefore = ContentSnapshot(outside);
    TempMachine::WriteHostFile(install / ".setup-staging:99999" / "deep" / "file", "left");
    ::chmod((install / ".setup-staging:99999" / "deep").c_str(), 0500);
    fs::create_directory_symlink(outside / "dir", install / ".setup-staging:12");
    fs::create_directory_symlink(outside / "dir", install / ".setup-staging:99999" / "link");
    // Another user's folder of such a name, with a link to a folder outside in it.
    const fs::path others = install / ".setup-staging:0123456789abcdef";
    TempMachine::WriteHostFile(others / "sub" / "file", "theirs");
    fs::create_directory_symlink(outside / "dir", others / "sub" / "link");
    for (const fs::path& p : {others, others / "sub", others / "sub" / "file", others / "sub" / "link"})
        ASSERT_EQ(::lchown(p.c_str(), 65534, 65534), 0);
    TempMachine::WriteHostFile(install / ".setup-staging:a file", "x");
    TempMachine::WriteHostFile(install / "product.txt", "kept");
    {
        win::StagingFolder staging(installWin);
        ASSERT_TRUE(staging.Ready());
        EXPECT_EQ(StagingEntries().size(), 1u);
    }
    EXPECT_EQ(StagingEntries(), std::vector<std::string>{});
    EXPECT_EQ(Snapshot(install), std::set<std::string>{"product.txt"});
    EXPECT_EQ(ContentSnapshot(outside), outsideBefore);
}

TEST_F(Staging, LeftoversGoThroughAPinAndALiveStagingFolderStays)
{
    TempMachine::WriteHostFile(install / ".setup-staging:killed" / "half", "x");
    // Without a pin nothing is removed: the folder is not known to be the one judged.
    win::StagingFolder::RemoveLeftovers(installWin);
    EXPECT_EQ(StagingEntries().size(), 1u);
    win::FolderPin pin(installWin);
    ASSERT_TRUE(pin.Pinned());
    win::StagingFolder live(installWin);
    ASSERT_TRUE(live.Ready());
    TempMachine::WriteHostFile(fs::path(live.PathHere()) / "being" / "extracted", "x");
    TempMachine::WriteHostFile(install / ".setup-staging:killed" / "half", "x");
    win::StagingFolder::RemoveLeftovers(installWin);
    ASSERT_EQ(StagingEntries().size(), 1u);
    EXPECT_EQ(TempMachine::ReadHostFile(fs::path(live.PathHere()) / "being" / "extracted"), "x");
    // A second staging folder leaves the live one alone too.
    win::StagingFolder second(installWin);
    ASSERT_TRUE(second.Ready());
    EXPECT_EQ(StagingEntries().size(), 2u);
}

TEST_F(Staging, AnotherUserMakingNamesStopsNoExtraction)
{
    // The other user may write the install folder, and keeps making a staging folder's name
    // for this process's id there, and removing and making it again.
    fs::permissions(install, fs::perms::all);
    const std::string name = ".setup-staging:" + std::to_string(::getpid());
    const char* const taken = name.c_str();
    win::UniqueFd folder(::open(install.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder.Valid());
    const int fd = folder.Get();
    OtherUserProcess other([fd, taken] {
        for (;;) {
            ::mkdirat(fd, taken, 0777);
            ::unlinkat(fd, taken, AT_REMOVEDIR);
            ::mkdirat(fd, taken, 0777);
        }
    });
    ASSERT_TRUE(other.Started());
    int made = 0;
    for (int i = 0; i < 200; ++i) {
        win::StagingFolder staging(installWin);
        made += staging.Ready() ? 1 : 0;
    }
    EXPECT_EQ(made, 200);
}

TEST_F(Staging, AFolderSwappedInBeforeItIsOpenedIsPassedOver)
{
    // Another user renames each new staging folder away and puts a folder in its place: an
    // empty one of theirs, then one of the program's user with a file in it. The third is the
    // program's own.
    std::set<std::string> swapped;
    win::SetPinnedStepHook([&] {
        for (const std::string& name : StagingEntries()) {
            if (swapped.size() == 2 || swapped.count(name))
                continue;
            fs::rename(install / name, install / ("aside" + std::to_string(swapped.size())));
            fs::create_directory(install / name);
            if (swapped.empty())
                ASSERT_EQ(::chown((install / name).c_str(), 65534, 65534), 0);
            else
                TempMachine::WriteHostFile(install / name / "planted", "x");
            swapped.insert(name);
        }
    });
    win::StagingFolder staging(installWin);
    win::SetPinnedStepHook(nullptr);
    ASSERT_TRUE(staging.Ready());
    EXPECT_EQ(swapped.size(), 2u);
    EXPECT_EQ(StagingEntries().size(), 3u);
    EXPECT_TRUE(fs::is_empty(staging.PathHere()));
}

TEST_F(Staging, ATakenNameIsPassedOverAndTriedAgain)
{
    std::vector<std::string> names = {"taken", "taken", "taken", "free"};
    std::size_t next = 0;
    win::SetStagingNameSource([&] { return names[std::min(next++, names.size() - 1)]; });
    win::StagingFolder first(installWin);
    ASSERT_TRUE(first.Ready());
    win::StagingFolder second(installWin);
    ASSERT_TRUE(second.Ready());
    EXPECT_EQ(next, 4u);
    EXPECT_EQ(fs::canonical(second.PathHere()), fs::canonical(install / ".setup-staging:free"));
    // When every name tried is taken, no staging folder is made and the error says why.
    win::SetStagingNameSource([] { return "taken"; });
    win::StagingFolder third(installWin);
    EXPECT_FALSE(third.Ready());
    EXPECT_EQ(win::GetLastError(), win::ERROR_ALREADY_EXISTS);
}

TEST_F(Staging, MakesTheFolderWhenItIsMissing)
{
    fs::remove_all(install);
    win::StagingFolder staging(installWin);
    ASSERT_TRUE(staging.Ready());
    TempMachine::WriteHostFile(fs::path(staging.PathHere()) / "a.txt", "a");
    Rule rule;
    EXPECT_TRUE(staging.MoveIn(std::ref(rule)));
    EXPECT_EQ(TempMachine::ReadHostFile(install / "a.txt"), "a");
}

// Each row lays out the folder as it was and what the extractor staged, moves in, and says
// what the folder then holds, or, when something is refused, which entries were: then nothing
// moves in and the folder stays exactly as it was. Links are written "name@target".
TEST_F(Staging, MovesInWholeOrRefusesAndMovesNothing)
{
    using Lay = std::function<void(const fs::path& folder, const fs::path& stage)>;
    struct Row {
        const char* what;
        Lay lay;
        std::set<std::string> after;       // Snapshot of the folder, when nothing is refused
        std::vector<std::string> refused;  // in any order
    };
    auto file = [](const fs::path& p, const std::string& bytes = "new") { TempMachine::WriteHostFile(p, bytes); };
    auto link = [](const fs::path& target, const fs::path& at) {
        fs::create_directories(at.parent_path());
        fs::create_symlink(target, at);
    };
    const std::string eight = "d1/d2/d3/d4/d5/d6/d7/d8";
    const Row rows[] = {
        {"files and folders merge into what is there; files are replaced",
         [&](const fs::path& f, const fs::path& s) {
             file(f / "bin" / "old.exe", "old");
             file(f / "bin" / "orbis.exe", "old");
             file(s / "bin" / "orbis.exe");
             file(s / "data" / "maps" / "m1.map");
             fs::create_directories(s / "empty");
         },
         {"bin/", "bin/old.exe", "bin/orbis.exe", "data/", "data/maps/", "data/maps/m1.map", "empty/"},
         {}},
        {"links that stay inside move in as links, also through a level still missing",
         [&](const fs::path&, const fs::path& s) {
             file(s / "d1" / "x");
             link("d1/x", s / "inside");
             link("d1", s / "folder");
             link("folder/../d1/x", s / "through");
             link("later/../d1", s / "missing-level");
             link("../d1/x", s / "d2" / "up");
         },
         {"d1/", "d1/x", "inside@", "folder@", "through@", "missing-level@", "d2/", "d2/up@"},
         {}},
        {"two links, each harmless alone, together lead out",
         [&](const fs::path&, const fs::path& s) {
             link("../../../../../../../..", s / eight / "l");
             link("l/../../../../../../../..", s / eight / "a");
         },
         {},
         {eight + "/a"}},
        {"absolute and climbing links",
         [&](const fs::path&, const fs::path& s) {
             file(s / "d1" / "x");
             link(outside / "victim", s / "absolute");
             link("..", s / "climb");
             link("../d1/../..", s / "d2" / "climb2");
         },
         {},
         {"absolute", "climb", "d2/climb2"}},
        {"a link through a link already in the folder that leads out",
         [&](const fs::path& f, const fs::path& s) {
             fs::create_directory_symlink(outside / "dir", f / "plant");
             link("plant/kept", s / "via");
             file(s / "ok");
         },
         {},
         {"via"}},
        {"what would land on or pass through a link in the folder",
         [&](const fs::path& f, const fs::path& s) {
             fs::create_directory_symlink(outside / "dir", f / "plant");
             fs::create_symlink(outside / "victim", f / "pfile");
             file(s / "plant" / "evil");
             file(s / "pfile");
             file(s / "ok");
         },
         {},
         {"plant", "pfile"}},
        {"a file where a folder is, a folder where a file is, deep down",
         [&](const fs::path& f, const fs::path& s) {
             file(f / "a" / "was-folder" / "inner", "old");
             file(f / "a" / "was-file", "old");
             file(s / "a" / "was-folder");
             file(s / "a" / "was-file" / "inner");
             file(s / "a" / "ok");
         },
         {},
         {"a/was-file", "a/was-folder"}},
        {"a link judged through a staged folder that a file of the folder keeps out",
         [&](const fs::path& f, const fs::path& s) {
             // Believed through the staged link "f/l", "a" stays inside; but "f" stays a file,
             // and once someone makes it a folder with a plain "l", "a" leads out.
             file(f / "f", "old");
             link("d/e", s / "f" / "l");
             link("f/l/../../..", s / "a");
         },
         {},
         {"f", "a"}},
        {"a link judged through a staged folder that is refused",
         [&](const fs::path&, const fs::path& s) {
             link("d/e", s / "refused-dir" / "l");
             link("refused-dir/l/../../..", s / "b");
         },
         {},
         {"refused-dir", "b"}},
        {"names the rule refuses, staging names and special files; a backslash would come in",
         [&](const fs::path&, const fs::path& s) {
             file(s / "refused.txt");
             file(s / "sub" / "refused" / "below");
             file(s / "sub" / "a\\b");
             file(s / ".setup-staging:1" / "x");
             ASSERT_EQ(::mkfifo((s / "fifo").c_str(), 0644), 0);
         },
         {},
         {".setup-staging:1", "fifo", "refused.txt", "sub/refused"}},
        {"a backslash in a name comes in",
         [&](const fs::path&, const fs::path& s) { file(s / "sub" / "a\\b"); },
         {"sub/", "sub/a\\b"},
         {}},
        {"a hard link to a file outside",
         [&](const fs::path&, const fs::path& s) {
             fs::create_directories(s);
             ASSERT_EQ(::link((outside / "victim").c_str(), (s / "shared").c_str()), 0);
             file(s / "one");
         },
         {},
         {"shared"}},
        {"two names of one staged file come in",
         [&](const fs::path&, const fs::path& s) {
             file(s / "one");
             ASSERT_EQ(::link((s / "one").c_str(), (s / "two").c_str()), 0);
         },
         {"one", "two"},
         {}},
    };
    const auto outsideBefore = ContentSnapshot(outside);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove_all(install);
        fs::create_directories(install);
        {
            win::StagingFolder staging(installWin);
            ASSERT_TRUE(staging.Ready());
            ASSERT_NO_FATAL_FAILURE(row.lay(install, staging.PathHere()));
            const auto before = ContentSnapshot(install, install / StagingEntries().at(0));
            Rule rule;
            EXPECT_EQ(staging.MoveIn(std::ref(rule)), row.refused.empty());
            EXPECT_EQ(staging.MoveError(), 0u);
            std::vector<std::string> refused = staging.Refused();
            std::sort(refused.begin(), refused.end());
            std::vector<std::string> expected = row.refused;
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(refused, expected);
            if (!row.refused.empty()) {
                EXPECT_EQ(ContentSnapshot(install, install / StagingEntries().at(0)), before);
            }
        }
        if (row.refused.empty()) {
            EXPECT_EQ(Snapshot(install), row.after);
        }
        EXPECT_EQ(StagingEntries(), std::vector<std::string>{});
        EXPECT_EQ(ContentSnapshot(outside), outsideBefore);
    }
}

// A tree of many folders is read by several threads, and past a point folder by folder as it
// is met: every entry is judged either way, a refused one deep down keeps all out.
TEST_F(Staging, ATreeOfManyFoldersIsJudgedWhole)
{
    for (bool withRefused : {true, false}) {
        SCOPED_TRACE(withRefused ? "one entry refused" : "all pass");
        fs::remove_all(install);
        TempMachine::WriteHostFile(install / "f17" / "g" / "old", "old");
        const auto before = ContentSnapshot(install);
        std::set<std::string> expected = {"f17/g/old"};
        {
            win::StagingFolder staging(installWin);
            ASSERT_TRUE(staging.Ready());
            const fs::path s = staging.PathHere();
            for (int f = 0; f < 600; ++f) {
                const std::string top = "f" + std::to_string(f);
                TempMachine::WriteHostFile(s / top / "g" / "h" / "file", top);
                for (const std::string& name : {top + "/", top + "/g/", top + "/g/h/", top + "/g/h/file"})
                    expected.insert(name);
            }
            if (withRefused)
                TempMachine::WriteHostFile(s / "f587" / "g" / "refused", "x");
            Rule rule;
            EXPECT_EQ(staging.MoveIn(std::ref(rule)), !withRefused);
            EXPECT_EQ(staging.Refused(), withRefused ? std::vector<std::string>{"f587/g/refused"}
                                                     : std::vector<std::string>{});
        }
        if (withRefused) {
            EXPECT_EQ(ContentSnapshot(install), before);
        } else {
            EXPECT_EQ(Snapshot(install), expected);
        }
    }
}

TEST_F(Staging, TheRuleSeesWindowsNamesRelativeToTheFolder)
{
    win::StagingFolder staging(installWin);
    ASSERT_TRUE(staging.Ready());
    TempMachine::WriteHostFile(fs::path(staging.PathHere()) / "sub" / "a\\b:c", "x");
    Rule rule;
    EXPECT_TRUE(staging.MoveIn(std::ref(rule)));
    EXPECT_EQ(rule.asked, (std::vector<std::string>{"sub", "sub\\" + win::WindowsNameOf("a\\b:c")}));
    EXPECT_NE(win::WindowsNameOf("a\\b:c").find('\\'), 0u);
    EXPECT_EQ(win::WindowsNameOf("a\\b:c").find('\\'), std::string::npos);
}

// Before each move another user replaces every folder and file of the folder with a link to a
// folder outside: nothing outside changes, whichever move it comes before.
TEST_F(Staging, SwapsBeforeEachMoveReachNothingOutside)
{
    const auto outsideBefore = ContentSnapshot(outside);
    auto swapAll = [&] {
        std::vector<fs::path> entries;
        for (auto it = fs::recursive_directory_iterator(install); it != fs::recursive_directory_iterator(); ++it) {
            std::string top = fs::relative(it->path(), install).begin()->string();
            if (win::StagingFolder::IsStagingName(top)) {
                it.disable_recursion_pending();
                continue;
            }
            if (!it->is_symlink())
                entries.push_back(it->path());
        }
        std::sort(entries.begin(), entries.end(), std::greater<>());
        int n = 0;
        for (const fs::path& p : entries) {
            const bool folder = fs::is_directory(fs::symlink_status(p));
            fs::rename(p, p.parent_path() / ("aside" + std::to_string(n++)));
            fs::create_symlink(folder ? outside / "dir" : outside / "victim", p);
        }
    };
    for (int at = 0; at < 6; ++at) {
        SCOPED_TRACE("swapped before move " + std::to_string(at));
        fs::remove_all(install);
        TempMachine::WriteHostFile(install / "bin" / "orbis.exe", "old");
        TempMachine::WriteHostFile(install / "data" / "world.dat", "old");
        win::StagingFolder staging(installWin);
        ASSERT_TRUE(staging.Ready());
        const fs::path s = staging.PathHere();
        TempMachine::WriteHostFile(s / "bin" / "orbis.exe", "new");
        TempMachine::WriteHostFile(s / "bin" / "lib" / "x.dll", "new");
        TempMachine::WriteHostFile(s / "data" / "world.dat", "new");
        TempMachine::WriteHostFile(s / "readme.txt", "new");
        int step = 0;
        win::SetPinnedStepHook([&] {
            if (step++ == at)
                swapAll();
        });
        Rule rule;
        const bool moved = staging.MoveIn(std::ref(rule));
        win::SetPinnedStepHook(nullptr);
        EXPECT_EQ(ContentSnapshot(outside), outsideBefore);
        // An entry kept out by a swap is a failure, and says so.
        EXPECT_EQ(moved, staging.MoveError() == 0);
        EXPECT_EQ(moved, staging.Refused().empty());
    }
}

}  // namespace
