/*
 * Tests the folder removal helpers on a temporary drive C:. The fixture places a neighbour file
 * beside the tree and an outside folder that links point into, and it snapshots both before each
 * test. ExpectNothingLostOutside then checks that every entry beside the tree survived and that
 * the outside folder is exactly as it was. Snapshots are sets of paths relative to the snapshotted
 * folder, with folders ending in "/" and links in "@". The cases cover read-only, hidden and
 * system entries, links and link loops, bad paths, drive roots, odd host names, non-recursive
 * removal, keep lists, listings and NameInList.
 */
#include "UremoveFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "Attributes.h"
#include "Files.h"
#include "TempMachine.h"
#include "TreeSnapshot.h"

namespace fs = std::filesystem;

namespace {

using Names = std::vector<std::string>;
using Paths = std::set<std::string>;

class RemoveFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        tree = m.DriveC() / "Games" / "Orbis";
        outside = m.DriveC() / "elsewhere";
        // Something beside the tree and something the links point at: neither may lose anything.
        File(m.DriveC() / "Games" / "neighbour.txt");
        File(outside / "target.txt");
        File(outside / "ro.txt", 0444);
        File(outside / "sub" / "deep.txt");
        // The tree has not been made yet, so erasing "Orbis/" only ensures the tree's own entry
        // never takes part in the comparison, whether a test removes the tree or leaves it.
        beside = Snapshot(m.DriveC() / "Games");
        beside.erase("Orbis/");
        away = Snapshot(outside);
    }

    // Everything outside the tree is as it was.
    void ExpectNothingLostOutside()
    {
        Paths now = Snapshot(m.DriveC() / "Games");
        // Checks only that old entries remain. New entries beside the tree are allowed, since some
        // tests leave the tree in place.
        for (const auto& p : beside)
            EXPECT_TRUE(now.count(p)) << "lost beside the tree: " << p;
        // The outside folder must match exactly, because links into it must never lead the removal
        // there.
        EXPECT_EQ(Snapshot(outside), away);
    }

    // The file's content is its own file name, which later checks read back (for example
    // "target.txt"). The mode is applied after writing, so read-only files can still be created.
    static void File(const fs::path& p, unsigned mode = 0644)
    {
        TempMachine::WriteHostFile(p, p.filename().string());
        ::chmod(p.c_str(), mode);
    }
    // Sets the Windows attributes through the Windows API on the file's Windows path, so the unit
    // under test sees them as it would on Windows.
    static void Attr(const fs::path& p, win::DWORD attrs)
    {
        ASSERT_TRUE(win::SetFileAttributes(TempMachine::Win(p), attrs)) << p;
    }
    std::string Tree() const { return TempMachine::Win(tree); }

    TempMachine m;
    fs::path tree;
    fs::path outside;
    Paths beside;
    Paths away;
};

}  // namespace

// Read-only files and folders, a dot-named file, and hidden and system attributes must not stop a
// recursive removal. Empty folders at any depth go too, and so does the tree itself.
TEST_F(RemoveFolderTest, RemovesATreeWithReadOnlyHiddenAndSystemFiles)
{
    File(tree / "a.txt");
    File(tree / "ro.txt", 0444);
    File(tree / ".dotfile");
    File(tree / "hidden.dat");
    File(tree / "system.dat");
    File(tree / "bin" / "prog.exe", 0555);
    File(tree / "bin" / "lib" / "x.dll", 0444);
    File(tree / "data" / "empty" / "last.bin");
    fs::create_directories(tree / "data" / "nothing");
    Attr(tree / "hidden.dat", win::FILE_ATTRIBUTE_HIDDEN);
    Attr(tree / "system.dat", win::FILE_ATTRIBUTE_SYSTEM | win::FILE_ATTRIBUTE_ARCHIVE);

    RemoveFolder(Tree(), true);
    EXPECT_FALSE(fs::exists(tree));
    ExpectNothingLostOutside();
}

TEST_F(RemoveFolderTest, WhatCannotBeDeletedStaysWithEveryFolderAboveIt)
{
    struct Case {
        const char* name;
        // Each case lays out one entry the removal must keep under deep/x. The expected set is
        // that entry plus every folder above it; everything else goes.
        std::function<void(const fs::path&)> make;  // lays out "deep/x/stuck" and its kind
        Paths left;
    };
    auto hiddenReadOnly = [](const fs::path& p) {
        File(p, 0444);
        Attr(p, win::FILE_ATTRIBUTE_HIDDEN | win::FILE_ATTRIBUTE_READONLY);
    };
    auto systemReadOnly = [](const fs::path& p) {
        File(p, 0444);
        Attr(p, win::FILE_ATTRIBUTE_SYSTEM | win::FILE_ATTRIBUTE_READONLY);
    };
    // Ignores the given name and makes ".stuck", so its expected set differs from fileLeft.
    auto dotReadOnly = [](const fs::path& p) { File(p.parent_path() / ".stuck", 0444); };
    // Only these remain: top.txt, other/, deep/sibling.txt and the read-only deep/x/plain.txt are
    // all expected to go.
    const Paths fileLeft = {"deep/", "deep/x/", "deep/x/stuck"};
    Case cases[] = {
        {"hidden and read-only file", hiddenReadOnly, fileLeft},
        {"system and read-only file", systemReadOnly, fileLeft},
        {"dot-named read-only file", dotReadOnly, {"deep/", "deep/x/", "deep/x/.stuck"}},
        {"hidden folder", [](const fs::path& p) { File(p.parent_path() / ".cache" / "c.txt"); },
         {"deep/", "deep/x/", "deep/x/.cache/", "deep/x/.cache/c.txt"}},
        {"folder with hidden attribute",
         [](const fs::path& p) {
             File(p.parent_path() / "h" / "c.txt");
             Attr(p.parent_path() / "h", win::FILE_ATTRIBUTE_HIDDEN);
         },
         {"deep/", "deep/x/", "deep/x/h/", "deep/x/h/c.txt"}},
        {"system folder",
         [](const fs::path& p) {
             fs::create_directories(p.parent_path() / "s" / "inner");
             Attr(p.parent_path() / "s", win::FILE_ATTRIBUTE_SYSTEM);
         },
         {"deep/", "deep/x/", "deep/x/s/", "deep/x/s/inner/"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The layout is rebuilt on every pass, because the cleanup at the end of the loop removes
        // the whole tree.
        File(tree / "top.txt");
        File(tree / "other" / "o.txt", 0444);
        File(tree / "deep" / "sibling.txt");
        File(tree / "deep" / "x" / "plain.txt", 0444);
        c.make(tree / "deep" / "x" / "stuck");

        RemoveFolder(Tree(), true);
        Paths left = Snapshot(tree);
        EXPECT_EQ(left, c.left);
        // The tree itself stays, because an entry under it stays.
        EXPECT_TRUE(fs::exists(tree));
        ExpectNothingLostOutside();
        // Clean up for the next case (the test's own means, not the unit under test).
        for (auto& p : fs::recursive_directory_iterator(tree))
            if (!p.is_symlink())
                fs::permissions(p.path(), fs::perms::owner_write, fs::perm_options::add);
        fs::remove_all(tree);
    }
}

// Links to folders outside, a link to a file, a dangling link and a link to a folder of the same
// tree are each removed as links. Nothing they point at outside the tree is touched.
TEST_F(RemoveFolderTest, FolderLinksGoAsLinksAndTheirTargetsKeepEverything)
{
    File(tree / "a.txt");
    fs::create_directories(tree / "sub");
    fs::create_directory_symlink(outside, tree / "sub" / "to-outside");
    fs::create_directory_symlink(outside / "sub", tree / "to-outside-sub");
    fs::create_symlink(outside / "target.txt", tree / "file-link.txt");
    fs::create_symlink(tree / "gone", tree / "dangling");
    // A link inside the tree to a folder of the same tree.
    File(tree / "inner" / "i.txt");
    fs::create_directory_symlink(tree / "inner", tree / "sub" / "to-inner");

    RemoveFolder(Tree(), true);
    // symlink_status does not follow links, so even a link left at the tree's path would count as
    // still existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    ExpectNothingLostOutside();
    // The file link's target keeps its content, which File set to its own name.
    EXPECT_EQ(TempMachine::ReadHostFile(outside / "target.txt"), "target.txt");
}

// Links back to the same folder, to the tree's top and to themselves must not make the removal
// loop forever or fail. The tree must still be gone afterwards.
TEST_F(RemoveFolderTest, LinkLoopsInsideTheTreeEnd)
{
    File(tree / "a" / "f.txt");
    fs::create_directory_symlink(tree / "a", tree / "a" / "loop1");
    fs::create_directory_symlink(tree / "a", tree / "a" / "loop2");
    fs::create_directory_symlink(tree, tree / "a" / "up");
    // Resolving this link fails, since it names only itself. The removal must still take it as an
    // ordinary entry.
    fs::create_directory_symlink(tree / "a" / "b", tree / "a" / "b");  // a link to itself

    RemoveFolder(Tree(), true);
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    ExpectNothingLostOutside();
}

// Each bad path, whether a drive root, a path climbing up to the root, a missing folder, an
// unknown drive, a wildcard or an invalid character, must leave all of C: unchanged. Both
// RemoveFolder and DeleteFolderFiles are tried on each.
TEST_F(RemoveFolderTest, BadPathsDoNothing)
{
    File(tree / "a.txt");
    File(m.DriveC() / "root.txt");
    // An empty path would be the root of the current drive: put the current folder on C:.
    fs::path cwd = fs::current_path();
    // With the current folder inside C:, a drive-relative path would resolve onto the temporary
    // drive, so a wrongful removal would show in the snapshot.
    fs::current_path(tree);
    Paths cBefore = Snapshot(m.DriveC());
    for (const char* bad : {"", "\\", "C:", "C:\\", "C:\\Games\\Orbis\\..\\..", "C:\\no such folder",
                            "Q:\\Games\\Orbis", "C:\\Games\\Or|bis", "C:\\Games\\Orbis?", "C:\\Games\\Orbis\\*"}) {
        SCOPED_TRACE(bad);
        RemoveFolder(bad, true);
        DeleteFolderFiles(bad, true);
        EXPECT_EQ(Snapshot(m.DriveC()), cBefore);
    }
    // EXPECT failures do not end the test, so this line always restores the working folder for
    // later tests.
    fs::current_path(cwd);
}

// A folder that is another drive's root is that drive's root under any name, also when the
// drives file writes its folder with a trailing separator.
TEST_F(RemoveFolderTest, AnotherDrivesRootIsNoFolderToRemove)
{
    File(tree / "a.txt");
    TempMachine::WriteHostFile(m.root / "drives", "C: fixed \"\" drive_c\n"
                                                  "D: fixed \"\" drive_c/Games/Orbis/\n");
    Paths before = Snapshot(tree);
    for (const char* path : {"C:\\Games\\Orbis", "c:\\games\\orbis\\", "D:\\"}) {
        SCOPED_TRACE(path);
        RemoveFolder(path, true);
        DeleteFolderFiles(path, true);
        EXPECT_EQ(Snapshot(tree), before);
    }
}

// A trailing backslash must give the same result as the bare path, including for a read-only file
// in a subfolder.
TEST_F(RemoveFolderTest, TrailingBackslashRemovesTheSameTree)
{
    File(tree / "a.txt");
    File(tree / "s" / "b.txt", 0444);
    RemoveFolder(Tree() + "\\", true);
    EXPECT_FALSE(fs::exists(tree));
    ExpectNothingLostOutside();
}

// Host names that a Windows name cannot hold are listed under names that lead back to them:
// the removal takes every entry it finds, and nothing a name seems to point at elsewhere.
TEST_F(RemoveFolderTest, EveryEntryGoesWhateverItsHostNameHolds)
{
    for (const char* n : {"a*b", "q?", "x:y", "<in>", "pipe|", "quote\"", "back\\slash", "dots...", "blank ",
                          "ctl\x01"}) {
        File(tree / "odd" / n);
        File(tree / (std::string("dir ") + n) / "inside.txt");
    }
    File(tree / "odd" / "normal.txt");
    File(tree / "fine" / "f.txt");
    // A name that would climb out of the folder if it were taken as a path.
    File(tree / "odd" / "..\\..\\..\\neighbour.txt");
    File(tree.parent_path() / "neighbour.txt");
    RemoveFolder(Tree(), true);
    EXPECT_FALSE(fs::exists(tree));
    EXPECT_TRUE(fs::exists(tree.parent_path() / "neighbour.txt"));
    ExpectNothingLostOutside();
}

// With recursion off, the folder's own files go, read-only ones included. The subfolder and its
// file stay, and so the folder stays too.
TEST_F(RemoveFolderTest, WithoutRecursionOnlyTheFolderItsFilesGo)
{
    File(tree / "a.txt");
    File(tree / "ro.txt", 0444);
    File(tree / "sub" / "b.txt");
    RemoveFolder(Tree(), false);
    EXPECT_EQ(Snapshot(tree), (Paths{"sub/", "sub/b.txt"}));
    ExpectNothingLostOutside();
}

// Passing false as the third argument keeps the root folder, while every subfolder and file below
// it goes, including a read-only file in a subfolder.
TEST_F(RemoveFolderTest, KeepingTheRootStillRemovesItsSubfolders)
{
    File(tree / "a.txt");
    File(tree / "sub" / "b.txt", 0444);
    File(tree / "sub" / "deeper" / "c.txt");
    RemoveFolderTree(Tree(), true, false, nullptr);
    EXPECT_TRUE(fs::is_directory(tree));
    EXPECT_EQ(Snapshot(tree), Paths{});
}

// With the keep list, a bare name spares files in the first pass only. The second pass removes
// them and then the now-empty folders, so the whole tree goes.
TEST_F(RemoveFolderTest, KeepListProtectsOnlyInTheFirstPass)
{
    File(tree / "keep.txt");
    File(tree / "sub" / "keep.txt");
    File(tree / "sub" / "go.txt");
    Names keep{"keep.txt"};
    // The second pass has no list: the kept files go there, and the folders after them.
    RemoveFolderTree(Tree(), true, true, &keep);
    EXPECT_FALSE(fs::exists(tree));

    File(tree / "keep.txt");
    File(tree / "go.txt", 0444);
    Names keepFull{Tree() + "\\keep.txt"};
    // DeleteFilesInFolder matches kept entries by full Windows path. The read-only go.txt is
    // deleted while keep.txt stays.
    DeleteFilesInFolder(Tree(), true, &keepFull);
    EXPECT_EQ(Snapshot(tree), (Paths{"keep.txt"}));
    Names bareName{"keep.txt"};
    DeleteFilesInFolder(Tree(), true, &bareName);  // the full path is what counts here
    // Once the bare name fails to match, keep.txt goes too, and the folder, now empty, is removed
    // as well.
    EXPECT_FALSE(fs::exists(tree));
}

// DeleteFolderFiles removes plain and read-only files and file links. It keeps subfolders, folder
// links and dot-named files, and it removes the folder itself only once nothing is left in it.
TEST_F(RemoveFolderTest, DeleteFolderFilesLeavesSubfoldersAndHiddenFiles)
{
    File(tree / "a.txt");
    File(tree / "ro.txt", 0444);
    File(tree / "sub" / "b.txt");
    fs::create_symlink(outside / "target.txt", tree / "file-link");
    fs::create_directory_symlink(outside, tree / "dir-link");
    DeleteFolderFiles(Tree(), true);
    // The folder link stays, reported as "dir-link@", and its target outside is untouched.
    EXPECT_EQ(Snapshot(tree), (Paths{"sub/", "sub/b.txt", "dir-link@"}));
    ExpectNothingLostOutside();

    fs::remove_all(tree);
    File(tree / ".hidden");
    File(tree / "plain");
    DeleteFolderFiles(Tree(), true);
    EXPECT_EQ(Snapshot(tree), (Paths{".hidden"}));

    fs::remove(tree / ".hidden");
    DeleteFolderFiles(Tree(), true);
    EXPECT_FALSE(fs::exists(tree));
}

TEST_F(RemoveFolderTest, Listings)
{
    File(tree / "b.txt");
    File(tree / "A.txt", 0444);
    File(tree / ".hid");
    File(tree / "sys.txt");
    Attr(tree / "sys.txt", win::FILE_ATTRIBUTE_SYSTEM);
    File(tree / "one" / "two" / "f");
    File(tree / "zwei" / "f");
    File(tree / ".hiddir" / "inner" / "f");
    File(tree / "sysdir" / "inner" / "f");
    Attr(tree / "sysdir", win::FILE_ATTRIBUTE_SYSTEM);
    File(tree / "rodir" / "f");
    fs::create_directory_symlink(outside, tree / "link");
    ::chmod((tree / "rodir").c_str(), 0555);

    Names files;
    // Names come back in byte order, dot-names first and capitals before lower case. Plain folders
    // are left out, while folders marked hidden (dot-named), system, read-only or being a link are
    // included.
    ListFilesInDir(Tree() + "\\", files);
    // Plain folders and the dot entries are left out; folders with a further attribute are in.
    EXPECT_EQ(files, (Names{".hid", ".hiddir", "A.txt", "b.txt", "link", "rodir", "sys.txt", "sysdir"}));

    Names dirs{"before"};
    // Results are appended after what the vector already holds, as full Windows paths, one level
    // at a time (one, rodir, zwei before one\two). Hidden, system and link folders are not
    // entered.
    ListSubDirsRecursive(Tree(), dirs);
    const std::string t = Tree();
    EXPECT_EQ(dirs, (Names{"before", t + "\\one", t + "\\rodir", t + "\\zwei", t + "\\one\\two"}));

    // The patterns return only visible, non-system files, so .hid and sys.txt are absent. An empty
    // folder and a missing folder give an empty list rather than an error.
    EXPECT_EQ(FindFileNames(t + "\\*.*"), (Names{"A.txt", "b.txt"}));
    EXPECT_EQ(FindFileNames(t + "\\*.txt"), (Names{"A.txt", "b.txt"}));
    EXPECT_EQ(FindFileNames(t + "\\one\\*.*"), Names{});
    EXPECT_EQ(FindFileNames("C:\\no such\\*.*"), Names{});

    Names missing;
    ListFilesInDir("C:\\no such\\", missing);
    ListSubDirsRecursive("C:\\no such", missing);
    EXPECT_TRUE(missing.empty());
}

// Matching is exact and case-sensitive. A null list and an empty list both mean no match.
TEST(NameInList, ExactAndOnlyWhenTheListIsThere)
{
    Names list{"Keep.txt", "C:\\x\\a"};
    EXPECT_TRUE(NameInList("Keep.txt", &list));
    EXPECT_FALSE(NameInList("keep.txt", &list));
    EXPECT_TRUE(NameInList("C:\\x\\a", &list));
    EXPECT_FALSE(NameInList("Keep.txt", nullptr));
    Names empty;
    EXPECT_FALSE(NameInList("", &empty));
}
