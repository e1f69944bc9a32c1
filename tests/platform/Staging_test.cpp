// The staging folder: what an extractor leaves in it is judged there and moved into the folder
// it fills through descriptors; nothing outside that folder changes, whatever was staged or
// swapped in meanwhile.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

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
    void TearDown() override { win::SetPinnedStepHook(nullptr); }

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
        EXPECT_EQ(fs::canonical(staging.PathForChild()), fs::canonical(host));
        // The staging folder's name is no name an entry may have: the rule never sees it.
        EXPECT_EQ(host.filename().string().find(':') != std::string::npos, true);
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
// what the folder then holds and what stayed behind. Links are written "name@target".
TEST_F(Staging, MovesInWhatPassesAndRefusesTheRest)
{
    using Lay = std::function<void(const fs::path& folder, const fs::path& stage)>;
    struct Row {
        const char* what;
        Lay lay;
        std::set<std::string> after;       // Snapshot of the folder
        std::vector<std::string> refused;  // in the order met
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
        {"two links, each harmless alone, together lead out; the harmless one moves in",
         [&](const fs::path&, const fs::path& s) {
             link("../../../../../../../..", s / eight / "l");
             link("l/../../../../../../../..", s / eight / "a");
         },
         {"d1/", "d1/d2/", "d1/d2/d3/", "d1/d2/d3/d4/", "d1/d2/d3/d4/d5/", "d1/d2/d3/d4/d5/d6/",
          "d1/d2/d3/d4/d5/d6/d7/", "d1/d2/d3/d4/d5/d6/d7/d8/", "d1/d2/d3/d4/d5/d6/d7/d8/l@"},
         {eight + "/a"}},
        {"links that stay inside move in as links; absolute and climbing ones stay behind",
         [&](const fs::path&, const fs::path& s) {
             file(s / "d1" / "x");
             link("d1/x", s / "inside");
             link("d1", s / "folder");
             link("folder/../d1/x", s / "through");
             link(outside / "victim", s / "absolute");
             link("..", s / "climb");
             link("../d1/../..", s / "d2" / "climb2");
         },
         {"d1/", "d1/x", "inside@", "folder@", "through@", "d2/"},
         {"absolute", "climb", "d2/climb2"}},
        {"a link through a link already in the folder that leads out stays behind",
         [&](const fs::path& f, const fs::path& s) {
             fs::create_directory_symlink(outside / "dir", f / "plant");
             link("plant/kept", s / "via");
             link("plant2/../x", s / "missing-level");
         },
         {"plant@", "missing-level@"},
         {"via"}},
        {"what would land on or pass through a link in the folder stays behind",
         [&](const fs::path& f, const fs::path& s) {
             fs::create_directory_symlink(outside / "dir", f / "plant");
             fs::create_symlink(outside / "victim", f / "pfile");
             file(s / "plant" / "evil");
             file(s / "pfile");
             file(s / "ok");
         },
         {"plant@", "pfile@", "ok"},
         {"plant", "pfile"}},
        {"a file where a folder is, a folder where a file is",
         [&](const fs::path& f, const fs::path& s) {
             file(f / "was-folder" / "inner", "old");
             file(f / "was-file", "old");
             file(s / "was-folder");
             file(s / "was-file" / "inner");
         },
         {"was-folder/", "was-folder/inner", "was-file"},
         {"was-file", "was-folder"}},
        {"names the rule refuses, staging names and special files stay behind; a backslash comes in",
         [&](const fs::path&, const fs::path& s) {
             file(s / "refused.txt");
             file(s / "sub" / "refused" / "below");
             file(s / "sub" / "a\\b");
             file(s / ".setup-staging:1" / "x");
             ASSERT_EQ(::mkfifo((s / "fifo").c_str(), 0644), 0);
         },
         {"sub/", "sub/a\\b"},
         {".setup-staging:1", "fifo", "refused.txt", "sub/refused"}},
        {"a hard link to a file outside stays behind; two names of one staged file come in",
         [&](const fs::path&, const fs::path& s) {
             fs::create_directories(s);
             ASSERT_EQ(::link((outside / "victim").c_str(), (s / "shared").c_str()), 0);
             file(s / "one");
             ASSERT_EQ(::link((s / "one").c_str(), (s / "two").c_str()), 0);
         },
         {"one", "two"},
         {"shared"}},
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
            Rule rule;
            EXPECT_EQ(staging.MoveIn(std::ref(rule)), row.refused.empty());
            std::vector<std::string> refused = staging.Refused();
            std::sort(refused.begin(), refused.end());
            std::vector<std::string> expected = row.refused;
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(refused, expected);
        }
        EXPECT_EQ(Snapshot(install), row.after);
        EXPECT_EQ(ContentSnapshot(outside), outsideBefore);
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
        staging.MoveIn(std::ref(rule));
        win::SetPinnedStepHook(nullptr);
        EXPECT_EQ(ContentSnapshot(outside), outsideBefore);
    }
}

}  // namespace
