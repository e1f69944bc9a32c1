// Another user swaps the install folder's entries for links while Setup works in it: whatever
// is swapped at whichever step, nothing outside the install folder is deleted or written.
#include <csignal>
#include <filesystem>
#include <map>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "InstallFixture.h"
#include "MessageBox.h"
#include "Pinned.h"
#include "Registry.h"
#include "Staging.h"
#include "TreeSnapshot.h"
#include "VictimSnapshot.h"
#include "UfrmWnd9.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

struct QuietProgress : UninstallProgress {
    void Deleting(const std::string&) override {}
    void FilesListed(int) override {}
    void BarPosition(int) override {}
    void ProcessMessages() override {}
};

class LinkSwap : public InstallFixture {
protected:
    void SetUp() override
    {
        InstallFixture::SetUp();
        TempMachine::WriteHostFile(dataDir / "notes.txt", "notes");
        MakeSevenZip(dataDir / "update.xvp",
                     {{"bin/orbis.exe", "new program"}, {"data/maps/m3.map", "m3"}, {"new/deep/file.txt", "new"}});
        victim = machine.DriveC() / "Victim";
        for (const char* name : {"a.txt", "sub/b.txt", "sub/deep/c.txt"}) {
            TempMachine::WriteHostFile(victim / name, name);
            ::chmod((victim / name).c_str(), 0600);
        }
        {
            win::Registry reg;
            reg.RootKey = win::HKEY_LOCAL_MACHINE;
            ASSERT_TRUE(reg.OpenKey("SOFTWARE\\V7Eridu\\Orbis 3-7", true));
            reg.WriteString("baseDir", InstallDir);
        }
    }
    void TearDown() override
    {
        win::SetPinnedStepHook(nullptr);
        InstallFixture::TearDown();
    }

    // What an installed product leaves: files in folders at a few depths, the install's mark.
    void LayOutInstall()
    {
        fs::remove_all(machine.DriveC() / "Games");
        fs::remove_all(machine.root / "moved");
        for (const char* name : {"setup.cfg", "installed.ver", "bin/orbis.exe", "bin/lib/x.dll", "data/world.dat",
                                 "data/maps/m1.map", "data/maps/m2.map", "old/gone.txt"})
            TempMachine::WriteHostFile(install / name, name);
        TempMachine::WriteHostFile(install / "file.del", "old\r\ndata\\maps\\m1.map\r\n");
    }

    // The other user's move: every folder and file below the install folder (and every emptied
    // folder above it) is renamed aside and a link to the victim stands in its place.
    void SwapEverything()
    {
        std::vector<fs::path> entries;
        std::error_code ec;
        if (fs::is_directory(fs::symlink_status(install, ec)))
            for (auto it = fs::recursive_directory_iterator(install, ec); !ec && it != fs::recursive_directory_iterator();
                 it.increment(ec))
                if (!it->is_symlink() && it->path().filename().string().rfind(".aside", 0) != 0)
                    entries.push_back(it->path());
        std::sort(entries.begin(), entries.end(), std::greater<>());  // the deepest first
        fs::create_directories(machine.root / "moved");
        for (const fs::path& p : entries) {
            const bool folder = fs::is_directory(fs::symlink_status(p));
            fs::path aside = p.parent_path() / (".aside" + std::to_string(swaps++));
            fs::rename(p, aside, ec);
            if (!ec)
                fs::create_symlink(folder ? victim : victim / "a.txt", p, ec);
        }
        // A parent the climb would remove.
        const fs::path games = machine.DriveC() / "Games";
        if (!fs::exists(fs::symlink_status(install)) && fs::is_directory(fs::symlink_status(games)) &&
            fs::is_empty(games)) {
            fs::rename(games, machine.root / "moved" / ("games" + std::to_string(swaps++)), ec);
            fs::create_directory_symlink(victim, games, ec);
        }
    }

public:
    void Uninstall()
    {
        QuietProgress progress;
        UninstallProduct(InstallDir, progress);
    }
    void InstallWithFileDel()
    {
        delete InstalledManifest;
        InstalledManifest = new TVersionIni(InstallDir + "\\installed.ver");
        InstalledManifest->LoadToMem(true);
        AddSection("Update", "1001", "true", "false", {{"Notes", "notes.txt", "dl"}});
        ExistingInstall = true;
        RecordingResponder answers;
        RecordingView view;
        InstallSelected(view);
        lastLog = view.log;
    }

    void InstallWithArchive()
    {
        delete InstalledManifest;
        InstalledManifest = new TVersionIni(InstallDir + "\\installed.ver");
        InstalledManifest->LoadToMem(true);
        AddSection("Update", "1001", "true", "false", {{"Update", "update.xvp", "xvp"}});
        ExistingInstall = true;
        RecordingResponder answers;
        RecordingView view;
        InstallSelected(view);
    }

protected:
    fs::path victim;
    int swaps = 0;
    std::vector<std::string> lastLog;  // the engine's log of the last InstallWithFileDel
};

TEST_F(LinkSwap, NothingOutsideIsTouchedWhateverIsSwappedAtWhicheverStep)
{
    struct Row {
        const char* work;
        void (LinkSwap::*run)();
    };
    const Row rows[] = {
        {"the uninstall: file pass, folder pass, parent climb", &LinkSwap::Uninstall},
        {"an update: setup.cfg, file.del, the manifest, the access rights", &LinkSwap::InstallWithFileDel},
        {"an update with an archive: each move out of the staging folder", &LinkSwap::InstallWithArchive},
    };
    const auto victimBefore = ContentSnapshot(victim);
    const auto dataBefore = ContentSnapshot(dataDir);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.work);
        LayOutInstall();
        int steps = 0;
        win::SetPinnedStepHook([&steps] { ++steps; });
        (this->*row.run)();
        win::SetPinnedStepHook(nullptr);
        ASSERT_GT(steps, 5);
        for (int at = 0; at < steps; ++at) {
            SCOPED_TRACE("swapped before step " + std::to_string(at));
            LayOutInstall();
            int step = 0;
            win::SetPinnedStepHook([&] {
                if (step++ == at)
                    SwapEverything();
            });
            (this->*row.run)();
            win::SetPinnedStepHook(nullptr);
            ASSERT_EQ(ContentSnapshot(victim), victimBefore);
            ASSERT_EQ(ContentSnapshot(dataDir), dataBefore);
        }
    }
}

// A hard link planted in the install folder is another name of a file outside: the update's
// access grant leaves that file as it was, and the log names what it left.
TEST_F(LinkSwap, TheAccessGrantLeavesAPlantedHardLinkAsItWasAndLogsIt)
{
    LayOutInstall();
    ::chmod((victim / "sub" / "b.txt").c_str(), 0660);
    fs::create_hard_link(victim / "sub" / "b.txt", install / "bin" / "planted.dll");
    const auto before = VictimSnapshot(victim);
    InstallWithFileDel();
    EXPECT_EQ(VictimSnapshot(victim), before);
    const std::string line = "-- Access rights left unchanged on " + InstallDir +
                             "\\bin\\planted.dll: it is a hard link (another name of a file elsewhere)";
    EXPECT_EQ(std::count(lastLog.begin(), lastLog.end(), line), 1) << ::testing::PrintToString(lastLog);
}

// An update killed (SIGKILL) once its archive has come out into the staging folder, before
// anything moved in, leaves that folder behind; removing the product then takes it too, and
// the install folder goes.
TEST_F(LinkSwap, AnUpdateKilledDuringItsExtractionLeavesNothingAfterTheUninstall)
{
    LayOutInstall();
    std::map<std::string, std::string> files;
    for (int i = 0; i < 600; ++i)
        files["data/d" + std::to_string(i % 30) + "/f" + std::to_string(i) + ".bin"] = std::string(500, 'x');
    MakeSevenZip(dataDir / "update.xvp", files);
    const fs::path folder = install;
    auto staged = [folder] {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(folder, ec))
            if (win::StagingFolder::IsStagingName(e.path().filename().string()))
                return e.path();
        return fs::path();
    };
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        win::SetPinnedStepHook([&staged] {
            if (!staged().empty() && fs::exists(staged() / "data"))
                ::kill(::getpid(), SIGKILL);
        });
        InstallWithArchive();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    ASSERT_FALSE(staged().empty());
    ASSERT_TRUE(fs::exists(staged() / "data" / "d0" / "f0.bin"));

    Uninstall();
    EXPECT_FALSE(fs::exists(install));
}

// Names with a backslash come out of an archive as host names holding it; the uninstall removes
// them like any other.
TEST_F(LinkSwap, AnUpdateWithBackslashNamesLeavesNothingAfterTheUninstall)
{
    LayOutInstall();
    MakeSevenZip(dataDir / "update.xvp", {{"a\\b.txt", "x"}, {"sub\\dir/c\\d", "y"}, {"..\\up.txt", "z"}});
    InstallWithArchive();
    EXPECT_EQ(TempMachine::ReadHostFile(install / "a\\b.txt"), "x");
    EXPECT_EQ(TempMachine::ReadHostFile(install / "sub\\dir" / "c\\d"), "y");
    EXPECT_EQ(TempMachine::ReadHostFile(install / "..\\up.txt"), "z");
    EXPECT_EQ(InstalledManifest->GetKey("Update", "isinstalled"), "true");
    const auto victimBefore = ContentSnapshot(victim);
    Uninstall();
    EXPECT_TRUE(!fs::exists(install) || fs::is_empty(install));
    EXPECT_EQ(ContentSnapshot(victim), victimBefore);
}

// A real second process replaces every folder of the install folder that the uninstall empties
// with a link to a folder outside, as fast as it can, while the uninstall runs.
TEST_F(LinkSwap, ARacingProcessCannotTurnTheUninstallElsewhere)
{
    fs::remove_all(install);
    TempMachine::WriteHostFile(install / "setup.cfg", "config");
    for (int d = 0; d < 60; ++d)
        for (int f = 0; f < 25; ++f)
            TempMachine::WriteHostFile(install / ("d" + std::to_string(d)) / ("s" + std::to_string(d % 5)) /
                                           ("f" + std::to_string(f) + ".txt"),
                                       "x");
    const auto victimBefore = ContentSnapshot(victim);
    const std::string script = "cd '" + install.string() + "' || exit 1; while :; do "
                               "for d in $(find . -mindepth 1 -type d -empty 2>/dev/null); do "
                               "mv \"$d\" \"$d.aside$$\" 2>/dev/null && ln -s '" + victim.string() +
                               "' \"$d\"; done; done";
    const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
    pid_t racer = 0;
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    ASSERT_EQ(posix_spawn(&racer, "/bin/sh", nullptr, &attr, const_cast<char**>(argv), environ), 0);
    posix_spawnattr_destroy(&attr);
    ::usleep(100 * 1000);  // the racer is under way

    Uninstall();

    ::kill(-racer, SIGKILL);
    int status = 0;
    ::waitpid(racer, &status, 0);
    EXPECT_EQ(ContentSnapshot(victim), victimBefore);
    // Whatever the racer made last is no file of the product: every file the install had is gone.
    // The folder itself is gone when the racer left nothing behind in it.
    if (fs::exists(install))
        for (auto it = fs::recursive_directory_iterator(install, fs::directory_options::none);
             it != fs::recursive_directory_iterator(); ++it)
            EXPECT_FALSE(it->is_regular_file()) << it->path();
}

}  // namespace
