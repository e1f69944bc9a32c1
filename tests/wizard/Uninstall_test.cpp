// Uninstall page: what goes and what stays on real trees, the refusal rule, the page's states.
#include <QApplication>
#include <QLabel>
#include "LogMemo.h"
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <tuple>

#include "Attributes.h"
#include "Files.h"
#include "MessageBox.h"
#include "OtherUser.h"
#include "PageDriver.h"
#include "Registry.h"
#include "Staging.h"
#include "SetupState.h"
#include "TempMachine.h"
#include "TreeSnapshot.h"
#include "VictimSnapshot.h"
#include "UShortcut.h"
#include "UinstallFolder.h"
#include "UfrmMain.h"
#include "UfrmWnd9.h"

namespace fs = std::filesystem;

namespace {

using Paths = std::set<std::string>;
using Lines = std::vector<std::string>;

// Records what the uninstall reports instead of showing it.
struct Recorder : UninstallProgress {
    // Paths in the order Deleting reported them, including the notes the folder pass adds.
    Lines lines;
    // Starts at -1 so that no FilesListed call can be told apart from a count of zero.
    int files = -1;
    // Every bar position reported, in order.
    std::vector<int> positions;
    // Counts the event passes the deletion asked for while it worked.
    int pumps = 0;
    void Deleting(const std::string& path) override { lines.push_back(path); }
    void FilesListed(int count) override { files = count; }
    void BarPosition(int position) override { positions.push_back(position); }
    void ProcessMessages() override { ++pumps; }
};

const char* const kMakerKey = "SOFTWARE\\Eridu Works";
const char* const kProductKey = "SOFTWARE\\Eridu Works\\Orbis 3-7";

// Maps drive C, drive D labelled GAMES, and drive Z onto the host root. Because Z maps to /, any
// host path p can also be reached as Z: followed by p with backslashes. HOME is moved to a
// non-empty folder on drive D, so the home-folder refusal is checked on a place the uninstall
// could reach; TearDown restores HOME.
class Uninstall : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetSetupState();
        form = std::make_unique<TfrmMain>(false);
        VendorName = "Eridu Works";
        ProductName = "Orbis 3-7";
        SetupTitle = "Orbis 3-7 Setup";
        SetupCfgName = "setup.cfg";
        InstalledManifestName = "installed.ver";
        driveD = m.root / "drive_d";
        fs::create_directories(driveD);
        ASSERT_TRUE(win::WriteDrives({{'C', m.DriveC(), win::DRIVE_FIXED, ""},
                                      {'D', driveD, win::DRIVE_FIXED, "GAMES"},
                                      {'Z', "/", win::DRIVE_FIXED, ""}}));
        // The user's home on a drive of the machine, so that refusing it is seen to spare it.
        if (const char* h = std::getenv("HOME"))
            oldHome = h;
        home = driveD / "home" / "pilot";
        File(home / "notes.txt");
        ::setenv("HOME", home.c_str(), 1);
    }
    void TearDown() override
    {
        ::setenv("HOME", oldHome.c_str(), 1);
        ResetSetupState();
    }

    // Creates the file and any missing parent folders, using the file's own name as its content,
    // then sets the Unix mode. 0444 makes the file read-only.
    static void File(const fs::path& p, unsigned mode = 0644)
    {
        TempMachine::WriteHostFile(p, p.filename().string());
        ::chmod(p.c_str(), mode);
    }
    static void Attr(const fs::path& p, win::DWORD attrs)
    {
        // Sets Windows attributes through the file's Windows name, failing the test if this does
        // not succeed.
        ASSERT_TRUE(win::SetFileAttributes(TempMachine::Win(p), attrs)) << p;
    }
    // Returns the Windows path GetShellFolder gives for the kind. The refusal table below pairs 6
    // with the common desktop and 7 with the common programs folder.
    static std::string ShellFolder(ShortcutKind kind)
    {
        std::string path;
        GetShellFolder(kind, path);
        return path;
    }
    // The path must map to a host path, because the optional is dereferenced without a check.
    static fs::path Host(const std::string& windowsPath) { return *win::ToHostPath(windowsPath); }

    // What the run took away from the machine root, and anything it added.
    Paths Removed(const Paths& before) const
    {
        // Snapshot entries are relative to m.root, and folders end in a slash. Any entry not
        // present in before fails the test, so every check also proves that the run created
        // nothing.
        Paths after = Snapshot(m.root), gone;
        for (const auto& p : before)
            if (!after.count(p))
                gone.insert(p);
        for (const auto& p : after)
            EXPECT_TRUE(before.count(p)) << "appeared: " << p;
        return gone;
    }
    // The entries of a snapshot at and below a host folder.
    Paths Below(const Paths& snapshot, const fs::path& folder) const
    {
        // For the folder driveD/Games this gives the prefix "drive_d/Games/". That prefix matches
        // the folder's own entry and everything under it, but not a sibling such as
        // "drive_d/GamesX".
        std::string rel = folder.lexically_relative(m.root).string() + "/";
        Paths out;
        for (const auto& p : snapshot)
            if (p.compare(0, rel.size(), rel) == 0)
                out.insert(p);
        return out;
    }
    static void WriteKey(const std::string& path, const std::string& value)
    {
        win::Registry reg;
        reg.RootKey = win::HKEY_LOCAL_MACHINE;
        ASSERT_TRUE(reg.OpenKey(path, true));
        reg.WriteString("baseDir", value);
    }
    static bool KeyExists(const std::string& path)
    {
        win::Registry reg;
        reg.RootKey = win::HKEY_LOCAL_MACHINE;
        return reg.KeyExists(path);
    }

    TempMachine m;
    std::unique_ptr<TfrmMain> form;
    fs::path driveD;
    fs::path home;
    std::string oldHome;
};

TEST_F(Uninstall, FilesThenFoldersDeepestFirstThenTheEmptiedParents)
{
    fs::path mod = driveD / "Games" / "Sim" / "Mod";
    File(mod / "a.txt");
    File(mod / "ro.txt", 0444);
    File(mod / "b" / "c.txt");
    File(mod / "b" / "d" / "e.txt", 0444);
    File(mod / "f" / "g.txt");
    Attr(mod / "f" / "g.txt", win::FILE_ATTRIBUTE_HIDDEN | win::FILE_ATTRIBUTE_SYSTEM);
    File(driveD / "other" / "keep.txt");
    Paths before = Snapshot(m.root);

    Recorder r;
    // The read-only files, the file marked hidden and system, and drive D's other folder make sure
    // the deletion covers every file in the tree but nothing outside it.
    DeleteInstallFolder("D:\\Games\\Sim\\Mod", r);

    const std::string M = "D:\\Games\\Sim\\Mod";
    // Files come first: those in Mod, then those in b and f, then the one in the deeper b\d.
    // Folders follow, deepest first, then Mod itself. Last come Sim and Games, which the removal
    // left empty.
    EXPECT_EQ(r.lines, (Lines{M + "\\a.txt", M + "\\ro.txt", M + "\\b\\c.txt", M + "\\f\\g.txt", M + "\\b\\d\\e.txt",
                              M + "\\b\\d", M + "\\f", M + "\\b", M, "D:\\Games\\Sim", "D:\\Games"}));
    EXPECT_EQ(Removed(before), Below(before, driveD / "Games"));
    // The climb stops at D:'s root, which also still holds other\keep.txt.
    EXPECT_TRUE(fs::is_directory(driveD));
    EXPECT_EQ(r.files, 5);
    // One position for each of the five files, 0 to 4, and then back to 0 at the end.
    EXPECT_EQ(r.positions, (std::vector<int>{0, 1, 2, 3, 4, 0}));
    EXPECT_GE(r.pumps, 11);  // after every file, folder and parent at least
}

// Any entry beside Mod keeps Sim, and so Games, in place: a dot name, a hidden file, an empty
// folder (hidden or not), or a link. None of these counts as empty.
TEST_F(Uninstall, WhatStopsTheClimb)
{
    struct Case {
        const char* name;
        std::function<void(const fs::path& sim)> make;  // lays out what stands beside "Mod"
    };
    Case cases[] = {
        {"a plain file", [](const fs::path& sim) { File(sim / "readme.txt"); }},
        {"a dot-named file", [](const fs::path& sim) { File(sim / ".settings"); }},
        {"a hidden file", [](const fs::path& sim) {
             File(sim / "thumbs.db");
             Attr(sim / "thumbs.db", win::FILE_ATTRIBUTE_HIDDEN);
         }},
        {"an empty folder", [](const fs::path& sim) { fs::create_directories(sim / "Other"); }},
        {"an empty hidden folder", [](const fs::path& sim) {
             fs::create_directories(sim / "h");
             Attr(sim / "h", win::FILE_ATTRIBUTE_HIDDEN);
         }},
        {"a link to a folder elsewhere", [this](const fs::path& sim) {
             fs::create_directories(driveD / "elsewhere");
             fs::create_directory_symlink(driveD / "elsewhere", sim / "link");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path sim = driveD / "Games" / "Sim";
        File(sim / "Mod" / "x.txt");
        c.make(sim);
        Paths before = Snapshot(m.root);

        Recorder r;
        DeleteInstallFolder("D:\\Games\\Sim\\Mod", r);
        EXPECT_EQ(r.lines, (Lines{"D:\\Games\\Sim\\Mod\\x.txt", "D:\\Games\\Sim\\Mod"}));
        EXPECT_EQ(Removed(before), Below(before, sim / "Mod"));
        // Clears the tree after each case so every case starts from the same layout.
        fs::remove_all(driveD / "Games");
        fs::remove_all(driveD / "elsewhere");
    }
}

TEST_F(Uninstall, AHiddenOrSystemSubfolderKeepsItsContentsAndEveryFolderAboveIt)
{
    for (win::DWORD attr : {win::FILE_ATTRIBUTE_HIDDEN, win::FILE_ATTRIBUTE_SYSTEM}) {
        SCOPED_TRACE(attr);
        fs::path mod = driveD / "Games" / "Mod";
        File(mod / "a.txt");
        File(mod / "data" / "cache" / "c.bin");
        File(mod / "data" / "d.bin");
        // The cache folder is marked, so it is listed among the files, and its delete fails,
        // leaving c.bin in place. data and Mod are still logged but remain because they are not
        // empty. D:\Games is never logged, because the climb only starts once the install folder
        // is gone.
        Attr(mod / "data" / "cache", attr);
        Paths before = Snapshot(m.root);

        Recorder r;
        DeleteInstallFolder("D:\\Games\\Mod", r);
        // The marked folder is listed like a file, and its delete fails.
        EXPECT_EQ(r.lines, (Lines{"D:\\Games\\Mod\\a.txt", "D:\\Games\\Mod\\data\\cache", "D:\\Games\\Mod\\data\\d.bin", "D:\\Games\\Mod\\data",
                                  "D:\\Games\\Mod"}));
        EXPECT_EQ(Removed(before), (Paths{"drive_d/Games/Mod/a.txt", "drive_d/Games/Mod/data/d.bin"}));
        fs::remove_all(driveD / "Games");
    }
}

TEST_F(Uninstall, TheClimbEndsAfterFiftyParents)
{
    fs::path deep = driveD;
    std::string path = "D:";
    // 53 levels, p0 to p52, with p52 as the install folder. The removal logs last.txt and p52,
    // then climbs 50 parents from p51 up to p2, giving 52 lines, and p1 stays.
    for (int i = 0; i < 53; ++i) {
        deep /= "p" + std::to_string(i);
        path += "\\p" + std::to_string(i);
    }
    File(deep / "last.txt");
    Recorder r;
    DeleteInstallFolder(path, r);
    // The file, the install folder, 50 parents: p2 and above stay.
    EXPECT_EQ(r.lines.size(), 52u);
    EXPECT_EQ(r.lines.back(), "D:\\p0\\p1\\p2");
    EXPECT_TRUE(fs::is_directory(driveD / "p0" / "p1"));
    EXPECT_FALSE(fs::exists(driveD / "p0" / "p1" / "p2"));
}

TEST_F(Uninstall, TheClimbStopsBelowAFolderItWouldRefuse)
{
    struct Case {
        std::string parent;  // empty once the install folder is gone, and yet refused
    };
    // Program Files, the shell folders 6, 7 and 0, and the home folder given as a Z: path, so that
    // a refused folder sits directly above the install folder.
    Case cases[] = {{"C:\\Program Files"}, {ShellFolder(6)}, {ShellFolder(7)}, {ShellFolder(0)},
                    {"Z:" + home.string()}};
    for (auto& c : cases) {
        // Shell folders and the home path may contain forward slashes; they are turned into
        // backslashes to form Windows paths.
        std::replace(c.parent.begin(), c.parent.end(), '/', '\\');
        SCOPED_TRACE(c.parent);
        fs::path parent = Host(c.parent);
        // Empties the parent first. Once Orbis is gone, only the refusal rule keeps the parent,
        // not leftover content.
        if (fs::exists(parent))
            for (const auto& e : fs::directory_iterator(parent))
                fs::remove_all(e.path());
        File(parent / "Orbis" / "a.txt");
        Paths before = Snapshot(m.root);

        Recorder r;
        DeleteInstallFolder(c.parent + "\\Orbis", r);
        EXPECT_EQ(r.lines, (Lines{c.parent + "\\Orbis\\a.txt", c.parent + "\\Orbis"}));
        EXPECT_EQ(Removed(before), Below(before, parent / "Orbis"));
    }
}

TEST_F(Uninstall, LinksGoAsLinksAndWhatTheyPointAtStays)
{
    fs::path mod = m.DriveC() / "Games" / "Orbis";
    fs::path outside = m.DriveC() / "Saves";
    File(outside / "pilot.sav");
    File(outside / "deep" / "log.txt", 0444);
    File(mod / "bin" / "orbis.exe");
    fs::create_directory_symlink(outside, mod / "saves");
    fs::create_directory_symlink(outside / "deep", mod / "bin" / "logs");
    fs::create_symlink(outside / "pilot.sav", mod / "current.sav");
    fs::create_symlink(mod / "gone", mod / "dangling");
    Paths before = Snapshot(m.root);

    Recorder r;
    DeleteInstallFolder("C:\\Games\\Orbis", r);
    // The links are logged with the files; nothing behind them is.
    EXPECT_EQ(r.lines, (Lines{"C:\\Games\\Orbis\\current.sav", "C:\\Games\\Orbis\\dangling", "C:\\Games\\Orbis\\saves",
                              "C:\\Games\\Orbis\\bin\\logs", "C:\\Games\\Orbis\\bin\\orbis.exe", "C:\\Games\\Orbis\\bin",
                              "C:\\Games\\Orbis", "C:\\Games"}));
    // Only Games and below go. Saves, including its read-only log, is left untouched.
    EXPECT_EQ(Removed(before), Below(before, m.DriveC() / "Games"));
    EXPECT_EQ(TempMachine::ReadHostFile(outside / "pilot.sav"), "pilot.sav");
}

TEST_F(Uninstall, ShortcutsGoAndTheProgramGroupOnlyWhenNothingElseIsInIt)
{
    // The desktop is shell folder 6, and the program group is a folder named after the vendor
    // under shell folder 7.
    fs::path desktop = Host(ShellFolder(6));
    fs::path group = Host(ShellFolder(7)) / "Eridu Works";
    struct Case {
        const char* name;
        std::function<void()> make;
        Paths kept;  // below the group
    };
    // "" stands for the group folder itself and is added only while that folder exists; the other
    // entries are Snapshot names relative to the group.
    Case cases[] = {
        {"only the shortcut", [] {}, {}},
        {"another product's shortcut", [&] { File(group / "Other.lnk"); }, {"", "Other.lnk"}},
        {"a subfolder with a shortcut", [&] { File(group / "Tools" / "t.lnk"); }, {"", "Tools/", "Tools/t.lnk"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        File(desktop / "Orbis 3-7.lnk");
        File(desktop / "Other.lnk");
        File(group / "Orbis 3-7.lnk");
        c.make();
        RemoveShortcuts(VendorName, ProductName);
        EXPECT_FALSE(fs::exists(desktop / "Orbis 3-7.lnk"));
        EXPECT_TRUE(fs::exists(desktop / "Other.lnk"));
        Paths kept;
        if (fs::exists(group))
            kept.insert("");
        for (const auto& p : Snapshot(group))
            kept.insert(p);
        EXPECT_EQ(kept, c.kept);
        // Removes the group so the next case builds it afresh.
        fs::remove_all(group);
    }
    // Nothing there to delete is no error; names that are no plain names touch nothing.
    Paths before = Snapshot(m.root);
    // A second call with nothing left to delete must not fail.
    RemoveShortcuts(VendorName, ProductName);
    // x.lnk gives the names below something they could reach by climbing out of the group. A name
    // with .. or an empty vendor must remove nothing at all.
    File(desktop / "x.lnk");
    before = Snapshot(m.root);
    RemoveShortcuts("..", "..\\Desktop\\x");
    RemoveShortcuts("", "Orbis 3-7");
    Paths gone = Removed(before);
    // The message is built only on failure, which is when gone has an entry to print.
    EXPECT_TRUE(gone.empty()) << *gone.begin();
}

// Read-only names that lead to files elsewhere (hard links, planted by root and by another
// user) and another user's read-only file: the folder pass deletes the names without giving any
// of them a write bit, and says so in the memo after the folder's line.
TEST_F(Uninstall, ReadOnlyHardLinksAndOtherUsersFilesLoseOnlyTheirNames)
{
    const fs::path mod = driveD / "Games" / "Mod";
    const fs::path victim = driveD / "victim";
    // outside.txt has mode 0464 and theirs.txt belongs to user 1000, so the folder's names lead to
    // files with different owners and modes.
    File(victim / "outside.txt", 0464);
    File(victim / "theirs.txt", 0444);
    ASSERT_EQ(::chown((victim / "theirs.txt").c_str(), 1000, 1000), 0);
    const auto before = VictimSnapshot(victim);
    File(mod / "a.txt");
    // planted.txt is a second name for outside.txt, placed inside the install folder.
    fs::create_hard_link(victim / "outside.txt", mod / "planted.txt");
    fs::create_directories(mod / "sub");
    // 0711 on the machine root and drive D lets user 1000 pass through to sub, and 0777 lets that
    // user write in it.
    for (const fs::path& p : {m.root, driveD})
        ::chmod(p.c_str(), 0711);
    ::chmod((mod / "sub").c_str(), 0777);
    // As user 1000, creates a read-only file of its own in sub and a hard link to theirs.txt, then
    // reports whether both steps succeeded.
    ASSERT_TRUE(AsOtherUser(1000, 1000, [&] {
        TempMachine::WriteHostFile(mod / "sub" / "mine.txt", "mine");
        return ::chmod((mod / "sub" / "mine.txt").c_str(), 0444) == 0 &&
               ::link((victim / "theirs.txt").c_str(), (mod / "sub" / "theirs.lnk").c_str()) == 0;
    }));

    Recorder r;
    DeleteInstallFolder("D:\\Games\\Mod", r);

    // The victim folder snapshot matches the one taken before the run, so removing the names left
    // what they point at as it was.
    EXPECT_EQ(VictimSnapshot(victim), before);
    EXPECT_FALSE(fs::exists(driveD / "Games"));
    const std::string M = "D:\\Games\\Mod", left = "Read-only attribute left unchanged on ";
    const std::string hardLink = ": it is a hard link (another name of a file elsewhere)";
    // Each note follows the line of the folder that held the name: sub's two notes come after sub,
    // and planted.txt's note after Mod. Games still goes, because every name was removed.
    EXPECT_EQ(r.lines, (Lines{M + "\\a.txt", M + "\\planted.txt", M + "\\sub\\mine.txt", M + "\\sub\\theirs.lnk",
                              M + "\\sub", left + M + "\\sub\\mine.txt: it belongs to another user",
                              left + M + "\\sub\\theirs.lnk" + hardLink, M, left + M + "\\planted.txt" + hardLink,
                              "D:\\Games"}));
}

// What an update killed during its extraction left in the install folder (its staging folder,
// here left by a staging folder that never got to remove it, full of what an archive brings:
// hidden folders, read-only files and folders, links out) goes with the install folder, as one
// entry of the memo, while the page keeps processing events. A folder of that name that another
// user made stays, and so does the install folder that holds it.
TEST_F(Uninstall, WhatAKilledExtractionLeftGoesWithTheInstallFolder)
{
    const fs::path victim = driveD / "victim";
    File(victim / "v.txt", 0600);
    const auto victimBefore = VictimSnapshot(victim);
    for (bool ours : {true, false}) {
        SCOPED_TRACE(ours ? "a staging leftover" : "another user's folder of that name");
        const fs::path mod = driveD / "Games" / "Mod";
        File(mod / "a.txt");
        fs::path leftover;
        if (ours) {
            // A run killed here never removes it.
            win::FolderPin pin("D:\\Games\\Mod");
            new win::StagingFolder("D:\\Games\\Mod");
            for (const auto& e : fs::directory_iterator(mod))
                if (win::StagingFolder::IsStagingName(e.path().filename().string()))
                    leftover = e.path();
            ASSERT_FALSE(leftover.empty());
            // 1000 files in 20 folders. Files where f % 7 is 0 (0, 7, 14 up to 49) are read-only,
            // which makes 8 in each folder.
            for (int d = 0; d < 20; ++d)
                for (int f = 0; f < 50; ++f)
                    File(leftover / ("d" + std::to_string(d)) / ("f" + std::to_string(f)), f % 7 ? 0644 : 0444);
            File(leftover / ".git" / "objects" / "x", 0444);
            File(leftover / "ro" / "inner.txt");
            ::chmod((leftover / "ro").c_str(), 0555);
            // Links out of the leftover, to a folder, a file and a hard-linked file in the victim
            // folder, must lose only their names.
            fs::create_directory_symlink(victim, leftover / "d3" / "out");
            fs::create_symlink(victim / "v.txt", leftover / "v.lnk");
            fs::create_hard_link(victim / "v.txt", leftover / "d4" / "v.hard");
        } else {
            // A folder with a staging-shaped name, owned together with its file by user 1000.
            leftover = mod / ".setup-staging:4242";
            File(leftover / "theirs.txt");
            for (const fs::path& p : {leftover, leftover / "theirs.txt"})
                ASSERT_EQ(::chown(p.c_str(), 1000, 1000), 0);
        }

        Recorder r;
        DeleteInstallFolder("D:\\Games\\Mod", r);

        EXPECT_EQ(VictimSnapshot(victim), victimBefore);
        // WindowsNameOf gives the name the memo shows. The leftover appears exactly once, not once
        // for each file inside it.
        const std::string line = "D:\\Games\\Mod\\" + win::WindowsNameOf(leftover.filename().string());
        EXPECT_EQ(std::count(r.lines.begin(), r.lines.end(), line), 1);
        if (ours) {
            EXPECT_FALSE(fs::exists(driveD / "Games"));
            EXPECT_EQ(r.lines.size(), 4u);  // a.txt, the leftover; the folder, its parent
            // More than 1000 event passes over more than 1000 files shows that events are still
            // processed while the leftover goes, even though it takes one line in the memo.
            EXPECT_GT(r.pumps, 1000);
        } else {
            // The other user's folder stays, and so does Mod around it; Games is kept as well.
            EXPECT_EQ(Snapshot(driveD / "Games"), (Paths{"Mod/", "Mod/.setup-staging:4242/",
                                                         "Mod/.setup-staging:4242/theirs.txt"}));
        }
        fs::remove_all(driveD / "Games");
    }
}

// The refusal table: each InstallDir here leaves the whole machine as it was.
TEST_F(Uninstall, RefusedInstallFoldersDeleteNothingAndLeaveThePageReady)
{
    // Unrelated files, a link, shortcuts, a product key and Setup's own folders are all in place,
    // so any deletion a refused case made would show in Removed.
    File(m.DriveC() / "Program Files" / "Other" / "other.exe");
    File(m.DriveC() / "Games" / "Real" / "real.txt");
    fs::create_directory_symlink(m.DriveC() / "Games" / "Real", m.DriveC() / "Games" / "Link");
    File(Host(ShellFolder(6)) / "desk.lnk");
    File(Host(ShellFolder(7)) / "prog.lnk");
    File(driveD / "d.txt");
    WriteKey(kProductKey, "C:\\");
    File(m.DriveC() / "Setup Files" / "data" / "setup.cfg");
    File(m.DriveC() / "Setup Files" / "data" / "updates" / "u.rar");
    // ExeDir and DataDir define Setup's own folder and data folder for the last refusal reasons.
    ExeDir = "C:\\Setup Files\\";
    DataDir = "C:\\Setup Files\\data\\";
    auto slashes = [](std::string p) {
        std::replace(p.begin(), p.end(), '/', '\\');
        return p;
    };
    auto parentOf = [](const std::string& p) { return p.substr(0, p.rfind('\\')); };
    struct Case {
        std::string installDir;
        const char* why;  // part of the reason shown
    };
    // Matching ignores case, as c:\PROGRAM FILES and setup files\DATA show. A parent of a
    // protected folder is refused too, as is a folder inside DataDir.
    const Case cases[] = {
        {"C:\\", "shorter than 4"},
        {"C:", "shorter than 4"},
        {"Z:\\", "shorter than 4"},
        {"", "shorter than 4"},
        {"Games\\Real", "not a plain full path"},
        {"\\\\server\\share\\Orbis", "not a plain full path"},
        {"C:\\Games\\..", "not a plain full path"},
        {"C:\\Games\\..\\Program Files", "not a plain full path"},
        {"C:\\Games\\\\Real", "not a plain full path"},
        {"C:\\Program Files.", "not a plain full path"},
        {"C:\\Games\\Link", "a link"},
        {"C:\\Program Files", "Program Files folder"},
        {"c:\\PROGRAM FILES", "Program Files folder"},
        {ShellFolder(6), "common desktop folder"},
        {parentOf(ShellFolder(6)), "common desktop folder"},
        {ShellFolder(7), "common programs folder"},
        {parentOf(parentOf(ShellFolder(7))), "common programs folder"},
        {ShellFolder(0), "desktop folder"},
        {slashes("Z:" + home.string()), "home folder"},
        {slashes("Z:" + home.parent_path().string()), "home folder"},
        {slashes("Z:" + driveD.string()), "drive's root folder"},
        {slashes("Z:" + m.root.string()), "drive's root folder"},
        {"Z:\\tmp\\..", "not a plain full path"},
        {"C:\\Setup Files", "Setup's own folder"},
        {"C:\\setup files\\DATA", "Setup's data folder"},
        {"C:\\Setup Files\\data\\updates", "Setup's data folder"},
    };
    Paths before = Snapshot(m.root);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.installDir);
        InstallDir = c.installDir;
        // The reason returned must contain the case's phrase; the full text is printed on failure.
        EXPECT_NE(ProtectedFolderRefusal(c.installDir).find(c.why), std::string::npos)
            << ProtectedFolderRefusal(c.installDir);

        Recorder r;
        // DeleteInstallFolder refuses on its own, without the page, and logs nothing.
        DeleteInstallFolder(c.installDir, r);
        EXPECT_TRUE(r.lines.empty());

        RecordingResponder answers(MsgAnswer::Ok);
        TfrmWnd9 page;
        page.show();
        page.btnUninstall->click();
        // The page shows only the refusal, with Ok alone, naming the folder after "from". No
        // confirmation follows.
        ASSERT_EQ(answers.messages.size(), 1u);  // the refusal, no confirmation
        EXPECT_EQ(answers.messages[0].buttons, MsgButtons::Ok);
        EXPECT_NE(answers.messages[0].text.find("from " + c.installDir + ","), std::string::npos)
            << answers.messages[0].text;
        // After a refusal the page stays usable as before: every button is enabled, Uninstall
        // keeps its label, the memo is empty and the page is still visible.
        EXPECT_TRUE(page.btnBack->isEnabled());
        EXPECT_TRUE(page.btnUninstall->isEnabled());
        EXPECT_TRUE(page.btnCancel->isEnabled());
        EXPECT_EQ(page.btnUninstall->text(), "Uninstall");
        EXPECT_TRUE(page.Memo->toPlainText().isEmpty());
        EXPECT_TRUE(page.isVisible());
        EXPECT_TRUE(Removed(before).empty());
        EXPECT_TRUE(KeyExists(kProductKey));
    }
    // And folders an uninstall may take.
    for (const char* ok : {"C:\\Games", "C:\\Program Files\\Orbis", "D:\\Games\\Sim\\Mod", "C:\\a b",
                           "C:\\Setup Files\\Game", "C:\\Setup Files\\database"})
        EXPECT_EQ(ProtectedFolderRefusal(ok), "") << ok;
}

// The page from confirmation to Finish, on an installation as the install makes it.
class UninstallPage : public Uninstall {
protected:
    // Builds the installation: a program, a data file and the manifest, both shortcuts, and the
    // product key recording baseDir. It then snapshots the whole machine.
    void SetUp() override
    {
        Uninstall::SetUp();
        install = m.DriveC() / "Games" / "Orbis 3-7";
        File(install / "orbis.exe");
        File(install / "data" / "world.dat");
        File(install / "installed.ver");
        desktopLink = Host(ShellFolder(6)) / "Orbis 3-7.lnk";
        groupLink = Host(ShellFolder(7)) / "Eridu Works" / "Orbis 3-7.lnk";
        File(desktopLink);
        File(groupLink);
        WriteKey(kProductKey, "C:\\Games\\Orbis 3-7");
        InstallDir = "C:\\Games\\Orbis 3-7";
        before = Snapshot(m.root);
    }
    fs::path install;
    fs::path desktopLink;
    fs::path groupLink;
    Paths before;
};

TEST_F(UninstallPage, DecliningTheConfirmationChangesNothing)
{
    RecordingResponder answers(MsgAnswer::Cancel);
    TfrmWnd9 page;
    page.show();
    page.btnUninstall->click();
    ASSERT_EQ(answers.messages.size(), 1u);
    // A confirmation offers Ok and Cancel. Cancel stops before anything is deleted or any button
    // is disabled.
    EXPECT_EQ(answers.messages[0].buttons, MsgButtons::OkCancel);
    EXPECT_EQ(answers.messages[0].text,
              "WARNING: This will delete ALL files located in C:\\Games\\Orbis 3-7! Make sure any important files from "
              "this location are backed up before continuing. Are you sure you want to uninstall the product now?");
    EXPECT_TRUE(Removed(before).empty());
    EXPECT_TRUE(KeyExists(kProductKey));
    EXPECT_TRUE(page.btnBack->isEnabled() && page.btnUninstall->isEnabled() && page.btnCancel->isEnabled());
    EXPECT_EQ(page.lblText2->text().toStdString(),
              "You are about to remove the product from your computer. This will delete ALL files from your "
              "installation directory. Press Uninstall to proceed.");
}

TEST_F(UninstallPage, UninstallTakesEverythingTheInstallMadeAndFinishEnds)
{
    {  // the maker's key with only values goes with the product's key
        win::Registry reg;
        reg.RootKey = win::HKEY_LOCAL_MACHINE;
        // The maker key already exists because SetUp wrote the product key under it. It gets a
        // value of its own here, and the product key gets a subkey, Sub.
        ASSERT_TRUE(reg.OpenKey(kMakerKey, false));
        reg.WriteString("note", "x");
        ASSERT_TRUE(reg.OpenKey(std::string("\\") + kProductKey + "\\Sub", true));
    }
    RecordingResponder answers(MsgAnswer::Ok);
    TfrmWnd9 page;
    std::vector<bool> enabledWhileWorking;
    int result = RunModal(page, [&](auto&) {
        // A zero-interval timer fires on each event pass the work makes and samples whether any
        // button is enabled.
        QTimer probe;
        QObject::connect(&probe, &QTimer::timeout, [&] {
            enabledWhileWorking.push_back(page.btnBack->isEnabled() || page.btnUninstall->isEnabled() ||
                                          page.btnCancel->isEnabled());
        });
        probe.start(0);
        page.btnUninstall->click();
        probe.stop();
        EXPECT_EQ(page.lblText2->text(), "Uninstall complete. Press finish to exit the Setup program.");
        EXPECT_EQ(page.btnUninstall->text(), "Finish");
        EXPECT_TRUE(page.btnUninstall->isEnabled());
        EXPECT_FALSE(page.btnBack->isEnabled());
        EXPECT_FALSE(page.btnCancel->isEnabled());
        // The bar is back at 0 once the work is done.
        EXPECT_EQ(page.ProgressBar->value(), 0);
        EXPECT_EQ(page.Memo->toPlainText().toStdString(),
                  "C:\\Games\\Orbis 3-7\\installed.ver\nC:\\Games\\Orbis 3-7\\orbis.exe\n"
                  "C:\\Games\\Orbis 3-7\\data\\world.dat\nC:\\Games\\Orbis 3-7\\data\nC:\\Games\\Orbis 3-7\n"
                  "C:\\Games");
        page.btnUninstall->click();  // Finish
    });
    // Finish ends the modal run with result 1.
    EXPECT_EQ(result, 1);
    EXPECT_FALSE(page.isVisible());
    EXPECT_FALSE(enabledWhileWorking.empty());
    EXPECT_EQ(std::count(enabledWhileWorking.begin(), enabledWhileWorking.end(), true), 0);
    // Expected removals: Games and everything under it, the desktop shortcut, and the vendor's
    // program group with its shortcut.
    Paths gone = Below(before, m.DriveC() / "Games");
    gone.insert(desktopLink.lexically_relative(m.root).string());
    for (const auto& p : Below(before, groupLink.parent_path()))
        gone.insert(p);
    EXPECT_EQ(Removed(before), gone);
    EXPECT_FALSE(KeyExists(kProductKey));
    EXPECT_FALSE(KeyExists(kMakerKey));
    // Keys unrelated to the product stay.
    EXPECT_TRUE(KeyExists("SOFTWARE\\Microsoft\\Windows\\CurrentVersion"));
}

TEST_F(UninstallPage, TheMakersKeyStaysWithAnotherProductAndACloseWaitsForTheEnd)
{
    WriteKey(std::string(kMakerKey) + "\\Other Product", "D:\\Other");
    RecordingResponder answers(MsgAnswer::Ok);
    TfrmWnd9 page;
    bool visibleAfterClose = false;
    int result = RunModal(page, [&](auto&) {
        // The close request arrives while the work processes messages.
        QTimer::singleShot(0, &page, [&] {
            page.close();
            visibleAfterClose = page.isVisible();
        });
        page.btnUninstall->click();
    });
    EXPECT_TRUE(visibleAfterClose);
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(page.isVisible());
    EXPECT_FALSE(fs::exists(install));
    EXPECT_FALSE(KeyExists(kProductKey));
    // A second product under the maker keeps the maker key.
    EXPECT_TRUE(KeyExists(std::string(kMakerKey) + "\\Other Product"));
}

TEST_F(UninstallPage, ButtonsAndTheCloseBoxGiveTheirResults)
{
    struct Case {
        const char* name;
        std::function<void(TfrmWnd9&)> act;
        int result;
    };
    const Case cases[] = {
        {"Back", [](TfrmWnd9& p) { p.btnBack->click(); }, 2},
        {"Cancel", [](TfrmWnd9& p) { p.btnCancel->click(); }, 1},
        {"close box", [](TfrmWnd9& p) { p.close(); }, 0},
        {"close box when done",
         [](TfrmWnd9& p) {
             // The responder lives only inside this case and accepts the confirmation before the
             // page is closed.
             RecordingResponder answers(MsgAnswer::Ok);
             p.btnUninstall->click();
             p.close();
         },
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TfrmWnd9 page;
        EXPECT_EQ(RunModal(page, [&](auto&) { c.act(page); }), c.result);
    }
    // The last case ran the uninstall, so the folder is gone by the end.
    EXPECT_FALSE(fs::exists(install));
}

TEST_F(UninstallPage, Layout)
{
    TfrmWnd9 page;
    EXPECT_EQ(page.lblText1->text(), "Uninstall");
    EXPECT_TRUE(page.lblText1->font().bold());
    EXPECT_EQ(page.lblText1->pos(), QPoint(40, 100));
    EXPECT_EQ(page.lblText2->pos(), QPoint(40, 132));
    // Dividing the height by the line spacing gives 2, so the text spans two lines.
    EXPECT_EQ(page.lblText2->height() / page.lblText2->fontMetrics().lineSpacing(), 2) << "a text of two lines";
    EXPECT_GE(page.Memo->y(), page.lblText2->geometry().bottom());
    EXPECT_GT(page.ProgressBar->y(), page.Memo->geometry().bottom());
    // The bar must end above y 438, clear of the buttons, which start at y 447.
    EXPECT_LT(page.ProgressBar->geometry().bottom(), 438);
    EXPECT_TRUE(page.Memo->isReadOnly());
    EXPECT_EQ(page.Memo->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(page.Memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(page.ProgressBar->value(), 0);
    for (auto [button, text, x] : {std::tuple{page.btnBack, "< Back", 380}, {page.btnUninstall, "Uninstall", 465},
                                   {page.btnCancel, "Cancel", 550}}) {
        EXPECT_EQ(button->text(), text);
        EXPECT_EQ(button->geometry(), QRect(x, 447, 75, 25));
        EXPECT_TRUE(button->isEnabled());
    }
}

}  // namespace
