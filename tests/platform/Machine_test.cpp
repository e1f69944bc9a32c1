/*
 * Tests for the emulated machine. MachineRoot picks a root from SETUP_MACHINE, else from
 * XDG_DATA_HOME, and lays out a drives file, registry hives and a drive C folder there. Drives,
 * FindDrive and WriteDrives read and replace the drive table, and GetDriveType and GetVolumeLabel
 * answer from it. ToHostPath and ToWindowsPath translate between drive-letter paths and host
 * paths. Each test owns a TempMachine that points the layer at a private root and restores
 * SETUP_MACHINE; the fixtures write a drives file or files under drive C before every test.
 */
#include "Machine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <vector>

#include "Files.h"
#include "Handles.h"
#include "LastError.h"
#include "Registry.h"
#include "TempMachine.h"

namespace fs = std::filesystem;
using namespace win;

namespace {

// Returns marker strings rather than failing, so a missing key and a missing value show up as
// distinct wrong values in the test output.
std::string ReadSz(HKEY root, const std::string& key, const std::string& value)
{
    Registry reg(KEY_READ);
    reg.RootKey = root;
    if (!reg.OpenKeyReadOnly(key))
        return "<no key>";
    if (!reg.ValueExists(value))
        return "<no value>";
    return reg.ReadString(value);
}

TEST(MachineRoot, FreshRootGetsDefaultDrivesAndSeededRegistry)
{
    TempMachine m;
    // The first MachineRoot call on a fresh root lays out the drives file and the drive C folder.
    EXPECT_EQ(MachineRoot(), m.root);
    EXPECT_TRUE(fs::is_regular_file(m.root / "drives"));
    EXPECT_TRUE(fs::is_directory(m.DriveC()));

    // The default table has exactly two drives: C: on the machine's drive C folder and Z: on the
    // host's "/", both fixed.
    auto drives = Drives();
    ASSERT_EQ(drives.size(), 2u);
    EXPECT_EQ(drives[0].letter, 'C');
    EXPECT_EQ(drives[0].hostRoot, m.DriveC());
    EXPECT_EQ(drives[0].type, DRIVE_FIXED);
    EXPECT_EQ(drives[1].letter, 'Z');
    EXPECT_EQ(drives[1].hostRoot, fs::path("/"));
    EXPECT_EQ(drives[1].type, DRIVE_FIXED);

    const std::string cv = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
    EXPECT_EQ(ReadSz(HKEY_LOCAL_MACHINE, cv, "ProgramFilesDir"), "C:\\Program Files");
    // The path starts with a backslash, and the reads below must still succeed, so OpenKeyReadOnly
    // accepts a leading separator.
    const std::string sf = "\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
    std::vector<std::string> folders;
    for (const char* v : {"Desktop", "Programs", "Start Menu", "SendTo"})
        folders.push_back(ReadSz(HKEY_CURRENT_USER, sf, v));
    for (const char* v : {"Common Desktop", "Common Programs"})
        folders.push_back(ReadSz(HKEY_LOCAL_MACHINE, sf, v));
    folders.push_back(
        ReadSz(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\GrpConv\\MapGroups", "Quick Launch"));
    folders.push_back("C:\\Program Files");
    // Every seeded folder lies on drive C: and exists, so shortcuts and installs can go there.
    for (const auto& f : folders) {
        SCOPED_TRACE(f);
        // Checking the length before substr lets a marker value from ReadSz fail the prefix check
        // instead of throwing.
        ASSERT_GE(f.size(), 3u);
        EXPECT_EQ(f.substr(0, 3), "C:\\");
        EXPECT_TRUE(DirectoryExists(f));
    }
}

TEST(MachineRoot, DefaultsToXdgDataHomeWhenNoMachineIsNamed)
{
    // The layer's choice of root is read from the environment at call time, so the variables are
    // set just before the call.
    TempMachine m;  // restores SETUP_MACHINE afterwards
    fs::path xdg = m.root / "xdg";
    fs::create_directories(xdg);
    const char* oldXdg = std::getenv("XDG_DATA_HOME");
    std::string saved = oldXdg ? oldXdg : "";
    ::unsetenv("SETUP_MACHINE");
    ::setenv("XDG_DATA_HOME", xdg.c_str(), 1);
    fs::path root = MachineRoot();
    // XDG_DATA_HOME is put back before any assertion, so a failing check cannot leave it changed.
    if (oldXdg)
        ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(root, xdg / "setup-machine");
    EXPECT_TRUE(fs::is_regular_file(xdg / "setup-machine" / "drives"));
    // HivePath gives the host file holding a root key's hive under a given machine root.
    EXPECT_TRUE(fs::is_regular_file(HivePath(xdg / "setup-machine", HKEY_LOCAL_MACHINE)));
}

TEST(MachineRoot, ExistingHivesAreNotReseeded)
{
    TempMachine m;
    Registry reg;
    reg.RootKey = HKEY_LOCAL_MACHINE;
    ASSERT_TRUE(reg.OpenKey("SOFTWARE\\Microsoft\\Windows\\CurrentVersion", false));
    // The deleted value marks the hive as already used. Re-seeding would bring the value back,
    // while the removed drives file must be recreated.
    ASSERT_TRUE(reg.DeleteValue("ProgramFilesDir"));
    // A second process on the same machine lays out nothing again.
    fs::remove(m.root / "drives");
    MachineRoot();
    EXPECT_TRUE(fs::exists(m.root / "drives"));
    EXPECT_FALSE(reg.ValueExists("ProgramFilesDir"));
}

TEST(MachineRoot, NothingOfTheMachineIsWritableByOthersWhateverTheUmask)
{
    TempMachine m;  // restores SETUP_MACHINE afterwards
    // The root does not exist yet and sits under a nested folder, so MachineRoot must create the
    // parents too.
    fs::path fresh = m.root / "home" / "machine";
    ::setenv("SETUP_MACHINE", fresh.c_str(), 1);
    // With umask 0 nothing masks the permissions, so any group or other write bit seen later was
    // chosen by the layer. The mask is restored before the assertions.
    mode_t oldMask = ::umask(0);
    MachineRoot();
    // A run at work on the machine: the registry, the drives, the lock, folders and files.
    Registry reg;
    reg.RootKey = HKEY_LOCAL_MACHINE;
    bool opened = reg.OpenKey("SOFTWARE\\Vendor\\Product", true);
    if (opened)
        reg.WriteString("baseDir", "C:\\Product");
    bool drivesWritten = WriteDrives(Drives());
    HANDLE mutex = CreateMutex(true, "TEST_UMASK_MUTEX");
    bool folders = ForceDirectories("C:\\Product\\data\\deep") && CreateDirectory("C:\\Product\\made");
    bool file = WriteFileAtomic("C:\\Product\\data\\file.txt", "x");
    ::umask(oldMask);
    EXPECT_TRUE(opened);
    EXPECT_TRUE(drivesWritten);
    EXPECT_NE(mutex, nullptr);
    EXPECT_TRUE(folders);
    EXPECT_TRUE(file);

    auto mode = [](const fs::path& p) {
        struct stat st {};
        ::lstat(p.c_str(), &st);
        // Only the permission bits are compared.
        return st.st_mode & 07777;
    };
    // The root is private to the owner, and the drives and hive files are read-write for the owner
    // only.
    EXPECT_EQ(mode(fresh), 0700u);
    EXPECT_EQ(mode(fresh / "drives"), 0600u);
    EXPECT_EQ(mode(HivePath(fresh, HKEY_LOCAL_MACHINE)), 0600u);
    EXPECT_EQ(mode(HivePath(fresh, HKEY_CURRENT_USER)), 0600u);
    int seen = 0;
    for (const auto& e : fs::recursive_directory_iterator(m.root / "home")) {
        // On Linux a symlink's own mode is always 0777, so symlinks are left out.
        if (e.is_symlink())
            continue;
        ++seen;
        EXPECT_EQ(mode(e.path()) & (S_IWGRP | S_IWOTH), 0u) << e.path() << " " << std::oct << mode(e.path());
    }
    // More than ten entries shows the walk really reached the folders and files made above.
    EXPECT_GT(seen, 10);
    CloseHandle(mutex);
}

class CustomDrives : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Relative folders in the drives file resolve against the machine root; FindDrive('d')
        // below shows "disc" becoming m.root/disc.
        fs::create_directories(m.root / "disc");
        fs::create_directories(m.root / "net");
        fs::create_directories(m.root / "ram");
        fs::create_directories(m.root / "num");
        // The file mixes a comment, blank lines, a CRLF ending, a lowercase letter, folders that
        // do not exist, a numeric type, a line that is not a drive and an unknown type.
        TempMachine::WriteHostFile(m.root / "drives",
                                   "# a comment line\n"
                                   "C: fixed \"SYSTEM\" drive_c\n"
                                   "\n"
                                   "D: cdrom \"PRODUCT DISC\" disc\r\n"
                                   "e: cdrom \"NODISC\" nodisc\n"
                                   "F: removable \"USB\" " + (m.root / "usb-missing").string() + "\n"
                                   "G: remote \"NET\" net\n"
                                   "R: ramdisk \"\" ram\n"
                                   "H: 2 \"NUM\" num\n"
                                   "this line is no drive\n"
                                   "K: floppy \"BAD\" disc\n"
                                   "Z: fixed \"\" /\n");
    }
    TempMachine m;
};

TEST_F(CustomDrives, TypesComeFromTheFileAndMissingFoldersHaveNoRoot)
{
    struct Case {
        const char* root;
        unsigned type;
    } cases[] = {
        {"C:\\", DRIVE_FIXED},       {"D:\\", DRIVE_CDROM},       {"E:\\", DRIVE_CDROM},
        {"F:\\", DRIVE_NO_ROOT_DIR}, {"G:\\", DRIVE_REMOTE},      {"R:\\", DRIVE_RAMDISK},
        {"H:\\", DRIVE_REMOVABLE},   {"K:\\", DRIVE_NO_ROOT_DIR}, {"Q:\\", DRIVE_NO_ROOT_DIR},
        {"z:\\", DRIVE_FIXED},       {"", DRIVE_NO_ROOT_DIR},     {"\\\\server\\share\\", DRIVE_NO_ROOT_DIR},
    };
    // E:'s folder does not exist, yet it stays a CD-ROM, while the missing folder on the removable
    // F: gives DRIVE_NO_ROOT_DIR. The numeric type 2 yields DRIVE_REMOVABLE, and the unknown
    // "floppy" type, an undefined letter, an empty path and a network path all give
    // DRIVE_NO_ROOT_DIR.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.root);
        EXPECT_EQ(GetDriveType(c.root), c.type);
    }
    // The letter is looked up without regard to case.
    auto d = FindDrive('d');
    ASSERT_TRUE(d);
    EXPECT_EQ(d->hostRoot, m.root / "disc");
}

TEST_F(CustomDrives, LabelsAndADiscThatIsNotThere)
{
    std::string label = "untouched";
    // The label is the quoted field; empty quotes give an empty label, and the call still
    // succeeds.
    ASSERT_TRUE(GetVolumeLabel("D:\\", label));
    EXPECT_EQ(label, "PRODUCT DISC");
    ASSERT_TRUE(GetVolumeLabel("R:\\", label));
    EXPECT_EQ(label, "");

    label = "untouched";
    // A CD-ROM drive whose folder is missing fails with ERROR_NOT_READY and leaves the caller's
    // string as it was.
    EXPECT_FALSE(GetVolumeLabel("E:\\", label));
    EXPECT_EQ(GetLastError(), ERROR_NOT_READY);
    EXPECT_EQ(label, "untouched");
    // A letter absent from the table also fails.
    EXPECT_FALSE(GetVolumeLabel("Q:\\", label));
}

TEST_F(CustomDrives, WrittenDrivesReadBackAndReplaceTheOldOnes)
{
    std::vector<DriveInfo> drives = {
        {'C', m.DriveC(), DRIVE_FIXED, "WIN 10"},
        {'X', m.root / "disc", DRIVE_CDROM, "A LABEL"},
        {'Y', "/", DRIVE_REMOTE, ""},
    };
    // WriteDrives replaces the whole table, so the fixture's D: is gone afterwards.
    ASSERT_TRUE(WriteDrives(drives));
    auto back = Drives();
    ASSERT_EQ(back.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(back[i].letter, drives[i].letter);
        EXPECT_EQ(back[i].hostRoot, drives[i].hostRoot);
        EXPECT_EQ(back[i].type, drives[i].type);
        EXPECT_EQ(back[i].label, drives[i].label);
    }
    EXPECT_FALSE(FindDrive('D'));
    EXPECT_EQ(GetDriveType("X:\\"), DRIVE_CDROM);
}

// The drives are kept between calls; a drives file changed in place with the same length and
// the same modification time, as two writes within one tick of a coarse file clock give, is
// still seen by the very next call.
TEST_F(CustomDrives, ADrivesFileRewrittenBetweenTwoCallsIsSeen)
{
    fs::create_directories(m.root / "elsewhere");
    const fs::path file = m.root / "drives";
    // Every rewrite gets this fixed time, and the four-letter labels keep the length unchanged
    // while the folder stays drive_c.
    const timespec sameTime[2] = {{1000000000, 0}, {1000000000, 0}};
    auto rewrite = [&](const std::string& label, const char* folder) {
        TempMachine::WriteHostFile(file, "C: fixed \"" + label + "\" " + folder + "\n");
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), sameTime, 0), 0);
    };
    auto labelOfC = [] {
        std::string label = "<none>";
        GetVolumeLabel("C:\\", label);
        return label;
    };
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    for (const char* label : {"AAAA", "BBBB", "CCCC"}) {
        rewrite(label, "drive_c");
        EXPECT_EQ(labelOfC(), label);
        // The second call reads from the kept drives and must still give the new label.
        EXPECT_EQ(labelOfC(), label);
    }
    rewrite("DDDD", "elsewhere");
    // Changing C:'s folder changes path translation as well as labels; this rewrite also changes
    // the file's length.
    EXPECT_EQ(*ToHostPath("C:\\x"), m.root / "elsewhere" / "x");
    rewrite("EEEE", "drive_c");
    EXPECT_EQ(*ToHostPath("C:\\x"), m.DriveC() / "x");
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    // Equal inode numbers confirm that every rewrite kept the same file.
    EXPECT_EQ(after.st_ino, before.st_ino);  // the same file all along

    // Replaced by a new file, written through the layer, and gone.
    ASSERT_TRUE(WriteDrives({{'C', m.DriveC(), DRIVE_FIXED, "GGGG"}}));
    EXPECT_EQ(labelOfC(), "GGGG");
    fs::remove(file);
    EXPECT_EQ(labelOfC(), "");  // made afresh: C: without a label
}

class HostPaths : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(m.DriveC() / "Program Files" / "Vendor App");
        // The mixed-case name lets case-insensitive matching be checked against the spelling on
        // disk.
        TempMachine::WriteHostFile(m.DriveC() / "Program Files" / "Vendor App" / "Data.TXT", "x");
    }
    TempMachine m;
};

TEST_F(HostPaths, ComponentsMatchExactlyElseWithoutCaseElseAsWritten)
{
    const fs::path pf = m.DriveC() / "Program Files";
    struct Case {
        const char* windows;
        fs::path host;
    } cases[] = {
        {"C:\\Program Files\\Vendor App\\Data.TXT", pf / "Vendor App" / "Data.TXT"},
        {"c:\\PROGRAM FILES\\vendor app\\data.txt", pf / "Vendor App" / "Data.TXT"},
        {"C:\\program files\\New Folder\\Sub", pf / "New Folder" / "Sub"},
        {"C:/Program Files/Vendor App/", pf / "Vendor App"},
        {"C:\\Program Files\\.\\x\\..\\Vendor App\\.\\data.txt", pf / "Vendor App" / "Data.TXT"},
        {"C:\\..\\..\\Program Files", pf},
        {"C:\\\\Program Files\\\\\\Vendor App", pf / "Vendor App"},
        {"C:\\Program Files\\Vendor App.. ", pf / "Vendor App"},
        {"C:\\", m.DriveC()},
        {"C:", m.DriveC()},
        {"Z:\\usr\\bin", "/usr/bin"},
    };
    // Each component matches exactly, else without case against what exists, else stays as written
    // ("New Folder"). Forward slashes also separate; trailing and repeated separators collapse;
    // "." and ".." resolve but never climb above the drive root. Trailing dots and spaces are
    // trimmed, a bare "C:" means the drive root, and Z: maps onto "/".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.windows);
        auto host = ToHostPath(c.windows);
        ASSERT_TRUE(host);
        EXPECT_EQ(*host, c.host);
    }
}

TEST_F(HostPaths, UnknownDrivesBadNamesAndNetworkPathsFail)
{
    struct Case {
        std::string windows;
        DWORD error;
    } cases[] = {
        {"Q:\\x", ERROR_PATH_NOT_FOUND},
        {"\\\\server\\share\\x", ERROR_PATH_NOT_FOUND},
        {"", ERROR_PATH_NOT_FOUND},
        {"C:\\a<b", ERROR_INVALID_NAME},
        {"C:\\a>b", ERROR_INVALID_NAME},
        {"C:\\a|b", ERROR_INVALID_NAME},
        {"C:\\a?b", ERROR_INVALID_NAME},
        {"C:\\a*b", ERROR_INVALID_NAME},
        {"C:\\a\"b", ERROR_INVALID_NAME},
        {"C:\\dir\\a:b", ERROR_INVALID_NAME},
        {"C:\\tab\there", ERROR_INVALID_NAME},
        {std::string("C:\\nul\0x", 8), ERROR_INVALID_NAME},
    };
    // Clearing the code first makes each case prove its own error. An unknown drive, a network
    // path or an empty path gives ERROR_PATH_NOT_FOUND. A reserved character, a colon after the
    // drive, a control character or an embedded NUL gives ERROR_INVALID_NAME; that last string is
    // built with an explicit length so the NUL is kept.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.windows);
        SetLastError(0);
        EXPECT_FALSE(ToHostPath(c.windows));
        EXPECT_EQ(GetLastError(), c.error);
    }
}

TEST_F(HostPaths, NonAsciiNamesPassThrough)
{
    // A name with non-ASCII UTF-8 bytes maps byte for byte, with no recoding.
    fs::create_directories(m.DriveC() / "Donn\xC3\xA9" "es");
    auto host = ToHostPath("C:\\Donn\xC3\xA9" "es\\f");
    ASSERT_TRUE(host);
    EXPECT_EQ(*host, m.DriveC() / "Donn\xC3\xA9" "es" / "f");
}

TEST_F(HostPaths, BackToWindowsThroughTheLongestDrivePrefix)
{
    fs::create_directories(m.DriveC() / "deep" / "inner");
    fs::create_directories(m.root / "drive_cx");
    // D:'s folder lies inside C:'s, so the drive with the longest matching root must win.
    ASSERT_TRUE(WriteDrives({{'C', m.DriveC(), DRIVE_FIXED, ""},
                             {'D', m.DriveC() / "deep", DRIVE_FIXED, ""},
                             {'Z', "/", DRIVE_FIXED, ""}}));
    struct Case {
        fs::path host;
        const char* windows;
    } cases[] = {
        {m.DriveC(), "C:\\"},
        {m.DriveC() / "Program Files" / "Vendor App", "C:\\Program Files\\Vendor App"},
        {m.DriveC() / "deep", "D:\\"},
        {m.DriveC() / "deep" / "inner" / "f.txt", "D:\\inner\\f.txt"},
        {m.DriveC() / "deep" / ".." / "x", "C:\\x"},
        // A name that merely begins like the drive folder is not on the drive.
        {m.root / "drive_cx" / "f", nullptr},
        {"/usr/bin/", "Z:\\usr\\bin"},
        {"/", "Z:\\"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host.string());
        // A null expected name stands for the Z: form: the normalized host path with each slash
        // turned into a backslash. Drive folders are matched by whole components, not by string
        // prefix.
        std::string expected = c.windows ? c.windows : "Z:" + [&] {
            std::string s = (c.host).lexically_normal().string();
            for (char& ch : s)
                if (ch == '/')
                    ch = '\\';
            return s;
        }();
        EXPECT_EQ(ToWindowsPath(c.host), expected);
    }
    // Without a drive at "/" a path outside every drive has no Windows name.
    ASSERT_TRUE(WriteDrives({{'C', m.DriveC(), DRIVE_FIXED, ""}}));
    // With no drive at "/", a path outside every drive maps to an empty string.
    EXPECT_EQ(ToWindowsPath("/usr/bin"), "");
    EXPECT_EQ(ToWindowsPath(m.DriveC() / "x"), "C:\\x");
}

TEST_F(HostPaths, TheProgramsOwnFileMapsBothWays)
{
    // HostModulePath is the running executable; GetModuleFileName gives it as a Z: path with
    // backslashes only, and ToHostPath must turn that back into the same host path.
    fs::path self = HostModulePath();
    ASSERT_FALSE(self.empty());
    EXPECT_TRUE(fs::is_regular_file(self));
    std::string win = GetModuleFileName();
    ASSERT_GE(win.size(), 3u);
    EXPECT_EQ(win.substr(0, 3), "Z:\\");
    EXPECT_EQ(win.find('/'), std::string::npos);
    auto back = ToHostPath(win);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, self);
}

}  // namespace

// Archive names beyond ASCII need a UTF-8 locale; one the user chose is never replaced.
TEST(Locale, Utf8NamesOnlyWhenNoLocaleIsNamed)
{
    // The three locale variables are saved here and restored at the end, so the test leaves the
    // process environment as it found it.
    const char* names[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    std::vector<std::pair<std::string, std::string>> saved;
    for (const char* n : names)
        if (const char* v = std::getenv(n))
            saved.emplace_back(n, v);
    auto clear = [&] {
        for (const char* n : names)
            ::unsetenv(n);
    };

    clear();
    // With none of the three set, ProvideUtf8Names sets LC_CTYPE to C.UTF-8.
    win::ProvideUtf8Names();
    ASSERT_NE(std::getenv("LC_CTYPE"), nullptr);
    EXPECT_STREQ(std::getenv("LC_CTYPE"), "C.UTF-8");

    // A value in any of the three is kept, and LC_CTYPE is not added when another of them is set.
    for (const char* chosen : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        clear();
        ::setenv(chosen, "de_DE.ISO-8859-1", 1);
        win::ProvideUtf8Names();
        EXPECT_STREQ(std::getenv(chosen), "de_DE.ISO-8859-1") << chosen;
        if (std::string(chosen) != "LC_CTYPE") {
            EXPECT_EQ(std::getenv("LC_CTYPE"), nullptr) << chosen;
        }
    }

    // Clearing before restoring keeps variables that were unset at the start unset.
    clear();
    for (const auto& [n, v] : saved)
        ::setenv(n.c_str(), v.c_str(), 1);
}
