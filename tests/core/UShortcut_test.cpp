/*
 * Tests the shell-folder lookup and shortcut creation on a temporary machine whose registry and
 * drive C: are built fresh by each TempMachine. GetShellFolder is checked by giving every kind its
 * own registry value, planting decoys of the same names under the other root, and then scanning
 * kinds -1 to 9 to see which value each kind reads and which kinds leave the output string alone.
 * The CreateShortcut tests save a real .lnk, read it back through Lnkinfo and compare its fields.
 * The fixture skips these tests when the lnkinfo tool is absent.
 */
#include "Lnkinfo.h"
#include "UShortcut.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "Registry.h"
#include "TempMachine.h"

namespace fs = std::filesystem;

namespace {

// Key paths relative to a root key, written with a leading backslash. The tests set both roots'
// Shell Folders values and the current user's MapGroups value.
const char* const kShellFolders = "\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
const char* const kMapGroups = "\\Software\\Microsoft\\Windows\\CurrentVersion\\GrpConv\\MapGroups";


// ASSERT_TRUE in a void helper ends only this helper on failure, not the calling test, so later
// lookups would then run against a value that was never written.
void WriteValue(win::HKEY root, const std::string& key, const std::string& name, const std::string& value)
{
    win::Registry reg;
    reg.RootKey = root;
    ASSERT_TRUE(reg.OpenKey(key, true));
    reg.WriteString(name, value);
}

// Dereferences ToHostPath's result unchecked, so it is only called with C: paths that map onto the
// temporary drive.
fs::path Host(const std::string& win) { return *win::ToHostPath(win); }

}  // namespace

TEST(GetShellFolder, ReadsEachKindFromItsValue)
{
    TempMachine m;
    // Distinct values, so that a kind reading the wrong value shows.
    struct Value {
        win::HKEY root;
        const char* key;
        const char* name;
    } values[] = {
        {win::HKEY_CURRENT_USER, kShellFolders, "Desktop"},
        {win::HKEY_CURRENT_USER, kMapGroups, "Quick Launch"},
        {win::HKEY_CURRENT_USER, kShellFolders, "SendTo"},
        {win::HKEY_CURRENT_USER, kShellFolders, "Start Menu"},
        {win::HKEY_CURRENT_USER, kShellFolders, "Programs"},
        {win::HKEY_LOCAL_MACHINE, kShellFolders, "Common Desktop"},
        {win::HKEY_LOCAL_MACHINE, kShellFolders, "Common Programs"},
    };
    // Each value is "C:\f\" followed by its own name, for example "C:\f\Quick Launch", so a kind
    // that reads the wrong value yields a visibly wrong path.
    for (const auto& v : values)
        WriteValue(v.root, v.key, v.name, std::string("C:\\f\\") + v.name);
    // Same names under the other root must not be read.
    WriteValue(win::HKEY_LOCAL_MACHINE, kShellFolders, "Desktop", "C:\\wrong");
    WriteValue(win::HKEY_CURRENT_USER, kShellFolders, "Common Desktop", "C:\\wrong");

    // Kinds 4 and 8 and the out-of-range ends -1 and 9 are not in the map, so the loop expects
    // them to leave "unchanged" in place.
    const std::map<int, std::string> expected = {
        {0, "C:\\f\\Desktop"},    {1, "C:\\f\\Quick Launch"}, {2, "C:\\f\\SendTo"},
        {3, "C:\\f\\Start Menu"}, {5, "C:\\f\\Programs"},     {6, "C:\\f\\Common Desktop"},
        {7, "C:\\f\\Common Programs"},
    };
    for (int kind = -1; kind <= 9; ++kind) {
        SCOPED_TRACE(kind);
        std::string path = "unchanged";
        // Only kinds with a value overwrite path, which is why it starts as "unchanged" rather
        // than empty.
        GetShellFolder(kind, path);
        auto it = expected.find(kind);
        EXPECT_EQ(path, it == expected.end() ? "unchanged" : it->second);
    }
}

// A deleted value and a deleted key both give an empty string, which differs from the untouched
// string left by an unknown kind. A value of another registry type is not read as text but raises
// ERegistryException.
TEST(GetShellFolder, MissingValueOrKeyGivesEmptyAndOtherTypesRaise)
{
    TempMachine m;
    {
        win::Registry reg;
        reg.RootKey = win::HKEY_LOCAL_MACHINE;
        ASSERT_TRUE(reg.OpenKey(kShellFolders, false));
        ASSERT_TRUE(reg.DeleteValue("Common Desktop"));
        // Replaces the string with an integer, so kind 7 later finds a value of the wrong type.
        reg.WriteInteger("Common Programs", 7);
        // The same Registry object switches roots, so the MapGroups key is deleted under the
        // current user, where kind 1 reads it.
        reg.RootKey = win::HKEY_CURRENT_USER;
        ASSERT_TRUE(reg.DeleteKey("\\Software\\Microsoft\\Windows\\CurrentVersion\\GrpConv\\MapGroups"));
    }
    std::string path = "x";
    // Kind 6 reads "Common Desktop" under the local machine, deleted above. The result is "" and
    // not the "x" it started with.
    GetShellFolder(6, path);
    EXPECT_EQ(path, "");
    path = "x";
    GetShellFolder(1, path);
    EXPECT_EQ(path, "");
    EXPECT_THROW(GetShellFolder(7, path), win::ERegistryException);
}

// Every test here targets the same orbis.exe, which SetUp writes (content "MZ") so the shortcut
// points at a file that exists.
class CreateShortcutTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!HaveLnkinfo())
            GTEST_SKIP() << "lnkinfo (Debian package liblnk-utils) is not installed";
        TempMachine::WriteHostFile(Host("C:\\Program Files\\Orbis\\orbis.exe"), "MZ");
    }
    TempMachine m;
    const std::string target = "C:\\Program Files\\Orbis\\orbis.exe";
    const std::string icon = "C:\\Program Files\\Orbis\\orbis.ico";
};

// Kind 6 saves to the public desktop. When no working directory is passed it becomes the target's
// folder with a trailing backslash. Empty arguments and description produce no such field in the
// link.
TEST_F(CreateShortcutTest, DesktopShortcutWithDefaults)
{
    std::string link = "old";
    // link is an output. Its old value "old" must be replaced by the saved path.
    CreateShortcut(target, "Orbis", 6, "", "", "", "", icon, link);
    EXPECT_EQ(link, "C:\\users\\Public\\Desktop\\Orbis.lnk");
    auto f = Lnkinfo(Host(link));
    EXPECT_EQ(f["Local path"], target);
    EXPECT_EQ(f["Working directory"], "C:\\Program Files\\Orbis\\");
    EXPECT_EQ(f["Icon location"], icon);
    EXPECT_EQ(f["Icon index"], "0");
    EXPECT_EQ(f.count("Command line arguments"), 0u);
    EXPECT_EQ(f.count("Description"), 0u);
}

// Kind 7 is the common Programs folder. The subfolder "Vendor" is created first, because
// CreateShortcut does not create missing subfolders (see the last test).
TEST_F(CreateShortcutTest, ProgramGroupShortcutWithEveryText)
{
    const std::string programs = "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs";
    fs::create_directories(Host(programs) / "Vendor");
    std::string link;
    // The quoted argument "a b" must come back byte for byte, quotes included.
    CreateShortcut(target, "Orbis Setup", 7, "Vendor", "C:\\Work", "-setup \"a b\"", "Runs the setup", icon, link);
    EXPECT_EQ(link, programs + "\\Vendor\\Orbis Setup.lnk");
    auto f = Lnkinfo(Host(link));
    EXPECT_EQ(f["Local path"], target);
    EXPECT_EQ(f["Working directory"], "C:\\Work");
    EXPECT_EQ(f["Command line arguments"], "-setup \"a b\"");
    EXPECT_EQ(f["Description"], "Runs the setup");
    EXPECT_EQ(f["Icon location"], icon);
}

// Kinds 4, 8 and -1 have no folder. The link output keeps its previous value, and the scan of the
// whole drive confirms that no .lnk was written anywhere.
TEST_F(CreateShortcutTest, KindsWithoutFolderSaveNothing)
{
    for (int kind : {4, 8, -1}) {
        SCOPED_TRACE(kind);
        std::string link = "previous";
        CreateShortcut(target, "Orbis", kind, "Sub", "", "", "", icon, link);
        EXPECT_EQ(link, "previous");
    }
    // Nothing anywhere on the drive.
    for (auto& e : fs::recursive_directory_iterator(m.DriveC()))
        EXPECT_NE(e.path().extension(), ".lnk") << e.path();
}

// Kind 0 is the current user's desktop. The link path is still reported for the missing subfolder,
// no exception escapes, and the subfolder is not created.
TEST_F(CreateShortcutTest, AMissingSubfolderIsNotCreatedAndTheSaveFailsQuietly)
{
    std::string link;
    CreateShortcut(target, "Orbis", 0, "Not There", "", "", "", icon, link);
    EXPECT_EQ(link, "C:\\users\\user\\Desktop\\Not There\\Orbis.lnk");
    EXPECT_FALSE(fs::exists(Host("C:\\users\\user\\Desktop\\Not There")));
}
