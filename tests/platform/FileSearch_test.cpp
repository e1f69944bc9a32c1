/*
 * Tests the emulated Win32 directory search (FindFirstFile, FindNextFile, FindClose), the
 * attribute-filtered FindFirst/FindNext over TSearchRec, DOS mask matching, and
 * Get/SetFileAttributes against the host files of a TempMachine. The helpers drain a search into
 * vectors so each test compares whole listings, order included. Attributes come from host state:
 * the write bits give read-only, a leading dot gives hidden, and a symlink gives a reparse point
 * without being followed. Failures are checked through the Windows last error rather than host
 * errno.
 */
#include "FileSearch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <functional>
#include <map>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "Attributes.h"
#include "Files.h"
#include "LastError.h"
#include "TempMachine.h"

namespace fs = std::filesystem;
using namespace win;

namespace {

// FindFirstFile signals failure with a null handle here, and that yields an empty list.
std::vector<std::pair<std::string, DWORD>> List(const std::string& mask)
{
    std::vector<std::pair<std::string, DWORD>> out;
    WIN32_FIND_DATA data;
    HANDLE h = FindFirstFile(mask, data);
    if (!h)
        return out;
    do
        out.emplace_back(data.cFileName, data.dwFileAttributes);
    while (FindNextFile(h, data));
    // Checks that the loop ended because the listing was exhausted, not because of some other
    // failure.
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    FindClose(h);
    return out;
}

std::vector<std::string> Names(const std::string& mask)
{
    std::vector<std::string> names;
    for (const auto& e : List(mask))
        names.push_back(e.first);
    return names;
}

std::vector<std::string> Filtered(const std::string& mask, DWORD attr)
{
    std::vector<std::string> names;
    TSearchRec rec;
    if (FindFirst(mask, attr, rec) == 0)
        do
            names.push_back(rec.Name);
        while (FindNext(rec) == 0);
    return names;
}

using Names_t = std::vector<std::string>;

}  // namespace

// Matching ignores case, and a "*.txt" mask must end at the extension. "*.*" and "readme.*" also
// match names without a dot. A trailing "?" may match nothing ("a" against "a?"), but an inner one
// must match exactly one character. An empty mask matches nothing.
TEST(MaskMatch, DosRules)
{
    struct Case {
        const char* name;
        const char* mask;
        bool match;
    } cases[] = {
        {"readme.txt", "*", true},        {"readme", "*", true},           {"readme.txt", "*.*", true},
        {"readme", "*.*", true},          {".hidden", "*.*", true},        {"README.TXT", "*.txt", true},
        {"readme.txt", "*.TXT", true},    {"readme.txt.bak", "*.txt", false},
        {"a.b.c", "*.c", true},           {"readme", "readme.*", true},    {"readme.md", "readme.*", true},
        {"readmes", "readme.*", false},   {"ab", "a?", true},              {"a", "a?", true},
        {"abc", "a?", false},             {"a.txt", "?.txt", true},        {"ab.txt", "?.txt", false},
        {"exact", "EXACT", true},         {"exact", "exac", false},        {"x", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MatchesMask(c.name, c.mask), c.match) << c.name << " against " << c.mask;
}

TEST(FileSearch, ListsDotsFirstThenNamesAndNoDotsInDriveRoot)
{
    TempMachine m;
    fs::path dir = m.DriveC() / "d";
    TempMachine::WriteHostFile(dir / "b.txt", "b");
    TempMachine::WriteHostFile(dir / "A.txt", "a");
    fs::create_directories(dir / "c");
    std::string win = TempMachine::Win(dir);

    // "." and ".." come first, then the other entries in sorted order, whether the mask is "*" or
    // "*.*".
    EXPECT_EQ(Names(win + "\\*"), (Names_t{".", "..", "A.txt", "b.txt", "c"}));
    EXPECT_EQ(Names(win + "\\*.*"), (Names_t{".", "..", "A.txt", "b.txt", "c"}));
    EXPECT_EQ(Names(win + "\\*.TXT"), (Names_t{"A.txt", "b.txt"}));
    // A doubled backslash is read as one, like a trailing one on the folder.
    EXPECT_EQ(Names(win + "\\\\*.txt"), (Names_t{"A.txt", "b.txt"}));

    // A drive root lists no "." or "..", but it is not empty because "d" was created on C:.
    for (const auto& name : Names("C:\\*")) {
        EXPECT_NE(name, ".");
        EXPECT_NE(name, "..");
    }
    EXPECT_FALSE(Names("C:\\*").empty());
}

TEST(FileSearch, ReportsAttributesWithoutFollowingLinks)
{
    TempMachine m;
    fs::path dir = m.DriveC() / "d";
    fs::path outside = m.DriveC() / "outside";
    TempMachine::WriteHostFile(outside / "kept.txt", "x");
    TempMachine::WriteHostFile(dir / "plain.txt", "p");
    TempMachine::WriteHostFile(dir / "ro.txt", "r");
    ::chmod((dir / "ro.txt").c_str(), 0444);
    TempMachine::WriteHostFile(dir / ".dot", "h");
    TempMachine::WriteHostFile(dir / "sys.txt", "s");
    fs::create_directories(dir / "sub");
    fs::create_directory_symlink(outside, dir / "dirlink");
    fs::create_symlink(outside / "kept.txt", dir / "filelink");
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    std::string win = TempMachine::Win(dir);
    // The system and archive attributes have no host mode bit, so they are set through the
    // emulation before the listing.
    ASSERT_TRUE(SetFileAttributes(win + "\\sys.txt", FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE));

    std::map<std::string, DWORD> attrs;
    for (const auto& [name, a] : List(win + "\\*"))
        attrs[name] = a;
    // A plain file reports FILE_ATTRIBUTE_NORMAL, with no archive bit.
    EXPECT_EQ(attrs["plain.txt"], FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(attrs["ro.txt"], FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(attrs[".dot"], FILE_ATTRIBUTE_HIDDEN);
    EXPECT_EQ(attrs["sys.txt"], FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_EQ(attrs["sub"], FILE_ATTRIBUTE_DIRECTORY);
    // Links are examined without being followed: the folder link is a directory and a reparse
    // point, while the file link and the dangling link are only reparse points.
    EXPECT_EQ(attrs["dirlink"], FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);
    EXPECT_EQ(attrs["filelink"], FILE_ATTRIBUTE_REPARSE_POINT);
    EXPECT_EQ(attrs["dangling"], FILE_ATTRIBUTE_REPARSE_POINT);
    EXPECT_EQ(attrs["."], FILE_ATTRIBUTE_DIRECTORY);
}

// A host name that no Windows name can hold is listed under a stand-in that leads back to it.
TEST(FileSearch, NamesNoWindowsNameHoldsAreListedUnderNamesThatLeadBack)
{
    TempMachine m;
    fs::path dir = m.DriveC() / "d";
    // Each name breaks a Windows rule: a backslash, a trailing dot, a trailing space, a colon, or
    // a question mark. "ok" is valid and must be listed unchanged.
    const char* hostNames[] = {"a\\b", "dot.", "blank ", "x:y", "q?", "ok"};
    for (const char* n : hostNames)
        TempMachine::WriteHostFile(dir / n, n);
    Names_t names = Names(TempMachine::Win(dir) + "\\*");
    // Two dots plus six names means no entry was dropped or merged.
    ASSERT_EQ(names.size(), 2 + std::size(hostNames));
    EXPECT_TRUE(std::count(names.begin(), names.end(), "ok"));
    for (const std::string& name : names) {
        if (name == "." || name == "..")
            continue;
        SCOPED_TRACE(name);
        EXPECT_EQ(name.find_first_of("\\:?"), std::string::npos);
        EXPECT_NE(name.back(), '.');
        EXPECT_NE(name.back(), ' ');
        // The listed name reaches the very file, and nothing else.
        std::string data;
        ASSERT_TRUE(ReadWholeFile(TempMachine::Win(dir) + "\\" + name, data));
        // Each file's contents are its host name, so the listed name must equal what WindowsNameOf
        // gives for that host name.
        EXPECT_EQ(WindowsNameOf(data), name);
        EXPECT_TRUE(DeleteFile(TempMachine::Win(dir) + "\\" + name));
    }
    // An empty folder shows that each listed name deleted a different file.
    EXPECT_TRUE(fs::is_empty(dir));
}

TEST(FileSearch, FailuresSetTheWindowsError)
{
    TempMachine m;
    fs::create_directories(m.DriveC() / "empty");
    WIN32_FIND_DATA data;
    struct Case {
        std::string mask;
        DWORD error;
    } cases[] = {
        {"C:\\missing\\*", ERROR_PATH_NOT_FOUND},
        {"Q:\\*", ERROR_PATH_NOT_FOUND},
        {"C:\\empty\\*.txt", ERROR_FILE_NOT_FOUND},
        {"C:\\empty\\", ERROR_FILE_NOT_FOUND},
        {"C:\\bad|name\\*", ERROR_INVALID_NAME},
        {"C:\\empty\\a|b", ERROR_INVALID_NAME},
    };
    for (const auto& c : cases) {
        SetLastError(0);
        EXPECT_EQ(FindFirstFile(c.mask, data), nullptr) << c.mask;
        EXPECT_EQ(GetLastError(), c.error) << c.mask;
    }
}

TEST(FileSearch, DeletingDuringTheSearchIsSafe)
{
    TempMachine m;
    fs::path dir = m.DriveC() / "d";
    for (const char* n : {"a", "b", "c"})
        TempMachine::WriteHostFile(dir / n, n);
    std::string win = TempMachine::Win(dir);
    WIN32_FIND_DATA data;
    // The mask "?" matches the one-letter names a, b and c.
    HANDLE h = FindFirstFile(win + "\\?", data);
    ASSERT_NE(h, nullptr);
    std::vector<std::string> seen;
    do {
        seen.push_back(data.cFileName);
        DeleteFile(win + "\\c");
    } while (FindNextFile(h, data));
    FindClose(h);
    // "c" is still reported after its deletion in the first iteration, so the listing is fixed
    // when FindFirstFile runs.
    EXPECT_EQ(seen, (Names_t{"a", "b", "c"}));
}

TEST(FindFirst, FilterKeepsSpecialEntriesOutUnlessAsked)
{
    TempMachine m;
    fs::path dir = m.DriveC() / "d";
    TempMachine::WriteHostFile(dir / "plain", "");
    TempMachine::WriteHostFile(dir / "ro", "");
    ::chmod((dir / "ro").c_str(), 0444);
    TempMachine::WriteHostFile(dir / ".hid", "");
    TempMachine::WriteHostFile(dir / "sys", "");
    fs::create_directories(dir / "sub");
    fs::create_directories(dir / ".hiddir");
    std::string win = TempMachine::Win(dir);
    ASSERT_TRUE(SetFileAttributes(win + "\\sys", FILE_ATTRIBUTE_SYSTEM));

    // Normal and read-only files are always listed. Hidden, system and directory entries appear
    // only when their bit is asked for. .hiddir needs both faDirectory and faHidden, so only
    // faAnyFile lists it.
    EXPECT_EQ(Filtered(win + "\\*", faReadOnly | faArchive), (Names_t{"plain", "ro"}));
    EXPECT_EQ(Filtered(win + "\\*", faDirectory), (Names_t{".", "..", "plain", "ro", "sub"}));
    EXPECT_EQ(Filtered(win + "\\*", faHidden), (Names_t{".hid", "plain", "ro"}));
    EXPECT_EQ(Filtered(win + "\\*", faAnyFile), (Names_t{".", "..", ".hid", ".hiddir", "plain", "ro", "sub", "sys"}));

    TSearchRec rec;
    // Naming an existing folder with filter 0 matches the folder's own entry, which the filter
    // then drops, so the result is ERROR_NO_MORE_FILES, not ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(FindFirst(win + "\\sub", 0, rec), static_cast<int>(ERROR_NO_MORE_FILES));
    EXPECT_EQ(FindFirst(win + "\\nothing*", faAnyFile, rec), static_cast<int>(ERROR_FILE_NOT_FOUND));
}

TEST(SetFileAttributes, ReadOnlyIsTheWriteBitAndTheRestTheExtendedAttribute)
{
    TempMachine m;
    fs::path f = m.DriveC() / "f.txt";
    TempMachine::WriteHostFile(f, "x");
    ::chmod(f.c_str(), 0664);
    std::string win = TempMachine::Win(f);

    ASSERT_TRUE(SetFileAttributes(win, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    EXPECT_EQ(GetFileAttributes(win), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
    struct stat st {};
    ::stat(f.c_str(), &st);
    // Read-only clears every write bit: 0664 becomes 0444. Hidden is not kept in the mode at all.
    EXPECT_EQ(st.st_mode & 0777, 0444u);
    EXPECT_FALSE(DeleteFile(win));

    ASSERT_TRUE(SetFileAttributes(win, FILE_ATTRIBUTE_HIDDEN));
    EXPECT_EQ(GetFileAttributes(win), FILE_ATTRIBUTE_HIDDEN);
    ::stat(f.c_str(), &st);
    // Clearing read-only restores only the owner's write bit, so 0444 becomes 0644, not the
    // original 0664.
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    ASSERT_TRUE(SetFileAttributes(win, FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(GetFileAttributes(win), FILE_ATTRIBUTE_NORMAL);
    // HostFileAttributes reads the host file directly, which confirms that no hidden flag remains
    // stored.
    EXPECT_EQ(HostFileAttributes(f), FILE_ATTRIBUTE_NORMAL);

    SetLastError(0);
    EXPECT_FALSE(SetFileAttributes("C:\\none.txt", FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(SetFileAttributes, NeverChangesALinksTarget)
{
    TempMachine m;
    fs::path target = m.DriveC() / "target.txt";
    TempMachine::WriteHostFile(target, "x");
    ::chmod(target.c_str(), 0644);
    fs::create_symlink(target, m.DriveC() / "link");
    // A symlink's target is never changed: asking for read-only fails with ERROR_ACCESS_DENIED,
    // while NORMAL succeeds because it changes nothing.
    EXPECT_FALSE(SetFileAttributes("C:\\link", FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(SetFileAttributes("C:\\link", FILE_ATTRIBUTE_NORMAL));
    struct stat st {};
    ::stat(target.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(GetFileAttributes("C:\\target.txt"), FILE_ATTRIBUTE_NORMAL);
}
