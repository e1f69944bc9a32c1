/*
 * Checks the Windows-style file calls against a throwaway machine whose C: drive is a host folder.
 * Attributes come from the host entry's type and mode, a leading dot, and an optional
 * user.DOSATTRIB extended attribute. WriteFileAtomic writes a temporary file named after the
 * target and the writer's pid, then renames it over the target, and clears what dead writers left.
 * Reads and writes refuse anything but plain files, and a size limit applies to reads. A pinned
 * folder stops links at the file itself, a full disk is reported as such, and one rule decides
 * which entries the program may change.
 */
#include "Files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>
#include <sys/xattr.h>

#include "FullDisk.h"
#include "LastError.h"
#include "LatePipeReader.h"
#include "Pinned.h"
#include "TempMachine.h"

namespace fs = std::filesystem;
using namespace win;

namespace {

// Stores the text as the user.DOSATTRIB extended attribute of the host entry. An ASSERT inside a
// void helper only returns from the helper, so a failed setxattr reports the path but the calling
// SetUp goes on.
void SetDosAttrib(const fs::path& host, const std::string& text)
{
    ASSERT_EQ(::setxattr(host.c_str(), "user.DOSATTRIB", text.data(), text.size(), 0), 0) << host;
}

// Each test gets a fresh machine with one folder holding an entry of every kind the attribute
// table checks.
class FileAttributes : public ::testing::Test {
protected:
    void SetUp() override
    {
        c = m.DriveC();
        fs::create_directories(c / "Folder" / "Sub");
        TempMachine::WriteHostFile(c / "Folder" / "file.txt", "data");
        TempMachine::WriteHostFile(c / "Folder" / "readonly.txt", "data");
        // Without any write bit the file reads as read-only.
        fs::permissions(c / "Folder" / "readonly.txt", fs::perms::owner_read | fs::perms::group_read);
        // A leading dot alone makes an entry hidden, for files as for the .dotdir folder below.
        TempMachine::WriteHostFile(c / "Folder" / ".dotfile", "");
        fs::create_directories(c / "Folder" / ".dotdir");
        TempMachine::WriteHostFile(c / "Folder" / "hidsys.txt", "");
        // The table expects this value to read as hidden plus system.
        SetDosAttrib(c / "Folder" / "hidsys.txt", "0x6");
        TempMachine::WriteHostFile(c / "Folder" / "archive.txt", "");
        SetDosAttrib(c / "Folder" / "archive.txt", "0x20");
        // The read-only and directory bits come from the file itself, never from the attribute.
        TempMachine::WriteHostFile(c / "Folder" / "claims.txt", "");
        SetDosAttrib(c / "Folder" / "claims.txt", "0x11");
        TempMachine::WriteHostFile(c / "Folder" / "garbage.txt", "");
        // Text that is no number is ignored, so garbage.txt reads as a normal file.
        SetDosAttrib(c / "Folder" / "garbage.txt", "hidden");
        fs::create_directories(c / "Folder" / "hiddendir");
        SetDosAttrib(c / "Folder" / "hiddendir", "0x2");
        // Three links: one to a folder, one to a file, and one to a name that does not exist, so
        // the link dangles.
        fs::create_directory_symlink(c / "Folder" / "Sub", c / "Folder" / "dirlink");
        fs::create_symlink(c / "Folder" / "file.txt", c / "Folder" / "filelink");
        fs::create_symlink(c / "Folder" / "gone", c / "Folder" / "brokenlink");
    }
    TempMachine m;
    fs::path c;
};

// FILE_ATTRIBUTE_NORMAL appears only when no other bit is set. Names match in any case, and a
// trailing backslash is accepted. A link always carries the reparse-point bit and adds the
// directory bit only when it points at a folder; a dangling link still has attributes of its own.
TEST_F(FileAttributes, TableOfKinds)
{
    struct Case {
        const char* path;
        DWORD attrs;
    } cases[] = {
        {"C:\\Folder", FILE_ATTRIBUTE_DIRECTORY},
        {"C:\\Folder\\", FILE_ATTRIBUTE_DIRECTORY},
        {"C:\\folder\\SUB", FILE_ATTRIBUTE_DIRECTORY},
        {"C:\\", FILE_ATTRIBUTE_DIRECTORY},
        {"C:\\Folder\\file.txt", FILE_ATTRIBUTE_NORMAL},
        {"C:\\FOLDER\\FILE.TXT", FILE_ATTRIBUTE_NORMAL},
        {"C:\\Folder\\readonly.txt", FILE_ATTRIBUTE_READONLY},
        {"C:\\Folder\\.dotfile", FILE_ATTRIBUTE_HIDDEN},
        {"C:\\Folder\\.dotdir", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN},
        {"C:\\Folder\\hidsys.txt", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM},
        {"C:\\Folder\\archive.txt", FILE_ATTRIBUTE_ARCHIVE},
        {"C:\\Folder\\claims.txt", FILE_ATTRIBUTE_NORMAL},
        {"C:\\Folder\\garbage.txt", FILE_ATTRIBUTE_NORMAL},
        {"C:\\Folder\\hiddendir", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN},
        {"C:\\Folder\\dirlink", FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY},
        {"C:\\Folder\\filelink", FILE_ATTRIBUTE_REPARSE_POINT},
        {"C:\\Folder\\brokenlink", FILE_ATTRIBUTE_REPARSE_POINT},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.path);
        EXPECT_EQ(GetFileAttributes(k.path), k.attrs);
    }
}

TEST_F(FileAttributes, FailuresSetTheWindowsErrorCode)
{
    // The relative target "loop" resolves inside C: to the link itself, so any path through it
    // loops.
    fs::create_directory_symlink("loop", c / "loop");
    struct Case {
        const char* path;
        DWORD error;
    } cases[] = {
        {"C:\\Folder\\missing.txt", ERROR_FILE_NOT_FOUND},
        {"C:\\Missing\\missing.txt", ERROR_PATH_NOT_FOUND},
        {"C:\\Missing\\deeper\\x", ERROR_PATH_NOT_FOUND},
        {"C:\\Folder\\file.txt\\x", ERROR_PATH_NOT_FOUND},
        {"C:\\Folder\\a*b", ERROR_INVALID_NAME},
        {"Q:\\x", ERROR_PATH_NOT_FOUND},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.path);
        // Cleared before each call so that a code left by an earlier case cannot pass for this
        // one.
        SetLastError(0);
        EXPECT_EQ(GetFileAttributes(k.path), INVALID_FILE_ATTRIBUTES);
        EXPECT_EQ(GetLastError(), k.error);
    }
    // A link loop on the way is neither a missing path nor a bad name.
    SetLastError(0);
    EXPECT_EQ(GetFileAttributes("C:\\loop\\x"), INVALID_FILE_ATTRIBUTES);
    DWORD err = GetLastError();
    EXPECT_NE(err, ERROR_SUCCESS);
    EXPECT_NE(err, ERROR_FILE_NOT_FOUND);
    EXPECT_NE(err, ERROR_PATH_NOT_FOUND);
    EXPECT_NE(err, ERROR_INVALID_NAME);
}

// CanOpenFollowingLinks succeeds only when the link's end exists. FileExists and DirectoryExists
// also follow links and then judge by what the link points at.
TEST_F(FileAttributes, OpeningFollowsLinks)
{
    EXPECT_TRUE(CanOpenFollowingLinks("C:\\Folder\\dirlink"));
    EXPECT_TRUE(CanOpenFollowingLinks("C:\\Folder\\filelink"));
    EXPECT_TRUE(CanOpenFollowingLinks("C:\\Folder"));
    EXPECT_FALSE(CanOpenFollowingLinks("C:\\Folder\\brokenlink"));
    EXPECT_FALSE(CanOpenFollowingLinks("C:\\Folder\\missing"));

    EXPECT_TRUE(FileExists("C:\\Folder\\filelink"));
    EXPECT_FALSE(FileExists("C:\\Folder\\dirlink"));
    EXPECT_FALSE(FileExists("C:\\Folder\\brokenlink"));
    EXPECT_TRUE(DirectoryExists("C:\\Folder\\dirlink"));
    EXPECT_FALSE(DirectoryExists("C:\\Folder\\filelink"));
}

TEST(FileData, AtomicWriteReplacesWholeAndLeavesNoTemporaryFile)
{
    TempMachine m;
    fs::create_directories(m.DriveC() / "data");
    fs::path host = m.DriveC() / "data" / "list.txt";
    TempMachine::WriteHostFile(host, "old contents that are longer");
    struct stat before {};
    ASSERT_EQ(::stat(host.c_str(), &before), 0);

    // 300000 bytes with a NUL at offset 12345, so a write or read that stopped at the first NUL
    // would fail the comparison.
    std::string big(300000, 'x');
    big[12345] = '\0';
    // The name differs in case from the host's list.txt, yet the write lands on that file; the
    // single entry counted below shows no second file was made.
    ASSERT_TRUE(WriteFileAtomic("C:\\DATA\\List.txt", big));
    std::string back;
    ASSERT_TRUE(ReadWholeFile("c:\\data\\list.txt", back));
    EXPECT_EQ(back, big);
    struct stat after {};
    ASSERT_EQ(::stat(host.c_str(), &after), 0);
    // A new inode means the target was replaced by a rename rather than rewritten in place.
    EXPECT_NE(after.st_ino, before.st_ino);  // a new file took the old one's name
    int entries = 0;
    for (const auto& e : fs::directory_iterator(m.DriveC() / "data")) {
        ++entries;
        EXPECT_EQ(e.path().filename(), "list.txt");
    }
    EXPECT_EQ(entries, 1);
}

// A writer killed between its temporary file and the rename leaves the file behind; the next
// write takes it away, but never the one of a writer that still runs, nor anything else.
TEST(FileData, TheNextWriteRemovesWhatKilledWritersLeft)
{
    TempMachine m;
    const fs::path dir = m.DriveC() / "Orbis";
    // The child exits at once and is reaped, so its pid names a writer known to be dead.
    pid_t dead = ::fork();
    if (dead == 0)
        ::_exit(0);
    ::waitpid(dead, nullptr, 0);
    const std::string deadTemp = "installed.ver.~tmp" + std::to_string(dead);
    // The test's parent is surely still running, so a temporary file with its pid must survive.
    const std::string liveTemp = "installed.ver.~tmp" + std::to_string(::getppid());
    // A suffix that is no number and a temporary of another name are left alone, along with the
    // live writer's file.
    for (const std::string& name : {deadTemp, liveTemp, std::string("installed.ver.~tmpx1"), std::string("other.~tmp1")})
        TempMachine::WriteHostFile(dir / name, "partial");
    // A folder with the dead pid's suffix is not removed, because only plain files are cleared.
    fs::create_directories(dir / ("downloaded.ver.~tmp" + std::to_string(dead)));
    ASSERT_TRUE(WriteFileAtomic("C:\\Orbis\\installed.ver", "whole"));
    EXPECT_FALSE(fs::exists(dir / deadTemp));
    EXPECT_TRUE(fs::exists(dir / liveTemp));
    EXPECT_TRUE(fs::exists(dir / "installed.ver.~tmpx1"));
    EXPECT_TRUE(fs::exists(dir / "other.~tmp1"));
    EXPECT_EQ(TempMachine::ReadHostFile(dir / "installed.ver"), "whole");
    ASSERT_TRUE(WriteFileAtomic("C:\\Orbis\\downloaded.ver", "whole"));
    EXPECT_TRUE(fs::is_directory(dir / ("downloaded.ver.~tmp" + std::to_string(dead)))) << "only plain files go";
}

TEST(FileData, FailuresLeaveNothingBehind)
{
    TempMachine m;
    fs::create_directories(m.DriveC() / "dir");
    SetLastError(0);
    // A missing folder gives path-not-found, and the write does not create the folder.
    EXPECT_FALSE(WriteFileAtomic("C:\\nofolder\\f.txt", "x"));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_FALSE(fs::exists(m.DriveC() / "nofolder"));
    // A folder at the target gives access-denied. The folder stays, and it stays empty, so no
    // temporary file was left inside it.
    EXPECT_FALSE(WriteFileAtomic("C:\\dir", "x"));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(fs::is_directory(m.DriveC() / "dir"));
    EXPECT_TRUE(fs::is_empty(m.DriveC() / "dir"));

    std::string data = "kept";
    EXPECT_FALSE(ReadWholeFile("C:\\dir\\none.txt", data));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(ReadWholeFile("C:\\dir", data));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST(FileData, OnlyPlainFilesAreReadAndALimitStopsHugeOnes)
{
    TempMachine m;
    const fs::path c = m.DriveC();
    // A pipe would hold the open until a writer came; a device link reads as long as it likes.
    ASSERT_EQ(::mkfifo((c / "pipe.txt").c_str(), 0600), 0);
    fs::create_symlink("/dev/null", c / "device.txt");
    // Should the read wait for a writer, one comes after a while and the read ends empty.
    std::atomic<bool> read{false};
    // The thread tries a non-blocking open for writing up to 40 times, 50 ms apart (about 2 s).
    // That open succeeds only once a reader holds the fifo, and closing it at once gives that
    // reader end-of-file. A read that wrongly waited would therefore end empty instead of hanging
    // the test, and the read flag stops the tries early.
    std::thread writer([&] {
        for (int i = 0; i < 40 && !read; ++i) {
            int fd = ::open((c / "pipe.txt").c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                ::close(fd);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    std::string data = "kept";
    SetLastError(0);
    // The fifo must be refused with access-denied, not read as an empty file.
    EXPECT_FALSE(ReadWholeFile("C:\\pipe.txt", data));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    read = true;
    writer.join();
    EXPECT_FALSE(ReadWholeFile("C:\\device.txt", data));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

    // A sparse file of 4 GiB costs no disk, but would cost that much memory when read.
    {
        std::ofstream(c / "huge.txt").close();
        // 4 << 30 is 4294967296 bytes, set by resizing so nothing is written.
        fs::resize_file(c / "huge.txt", std::uintmax_t(4) << 30);
    }
    TempMachine::WriteHostFile(c / "small.txt", "12345");
    SetLastError(0);
    // The limit is 1 << 20 = 1048576 bytes; the output string is left empty on this failure.
    EXPECT_FALSE(ReadWholeFile("C:\\huge.txt", data, 1 << 20));
    EXPECT_EQ(GetLastError(), ERROR_FILE_TOO_LARGE);
    EXPECT_TRUE(data.empty());
    // The limit is inclusive: 4 fails for the 5-byte file, and 5 succeeds.
    EXPECT_FALSE(ReadWholeFile("C:\\small.txt", data, 4));
    EXPECT_EQ(GetLastError(), ERROR_FILE_TOO_LARGE);
    ASSERT_TRUE(ReadWholeFile("C:\\small.txt", data, 5));
    EXPECT_EQ(data, "12345");
}

TEST(FileData, CopyRefusesAnExistingTargetWhenAsked)
{
    TempMachine m;
    TempMachine::WriteHostFile(m.DriveC() / "a.txt", "A");
    TempMachine::WriteHostFile(m.DriveC() / "b.txt", "B");
    // True asks to fail when the target exists. B.TXT matches the host's b.txt, so the copy is
    // refused and b.txt keeps "B". With false it is overwritten.
    EXPECT_FALSE(CopyFile("C:\\a.txt", "C:\\B.TXT", true));
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    EXPECT_EQ(TempMachine::ReadHostFile(m.DriveC() / "b.txt"), "B");
    EXPECT_TRUE(CopyFile("C:\\a.txt", "C:\\B.TXT", false));
    EXPECT_EQ(TempMachine::ReadHostFile(m.DriveC() / "b.txt"), "A");
}

// The folder part keeps its trailing backslash. "C:setup.exe" is drive-relative, so its folder is
// just "C:". For a UNC path the drive is \\server\share; when the path is only that, the share
// counts as the name.
TEST(FileNames, PartsOfWindowsPaths)
{
    struct Case {
        const char* path;
        const char* folder;
        const char* name;
        const char* drive;
    } cases[] = {
        {"C:\\Program Files\\App\\setup.exe", "C:\\Program Files\\App\\", "setup.exe", "C:"},
        {"C:\\setup.exe", "C:\\", "setup.exe", "C:"},
        {"C:setup.exe", "C:", "setup.exe", "C:"},
        {"setup.exe", "", "setup.exe", ""},
        {"D:\\data\\", "D:\\data\\", "", "D:"},
        {"\\\\server\\share\\dir\\f.txt", "\\\\server\\share\\dir\\", "f.txt", "\\\\server\\share"},
        {"\\\\server\\share", "\\\\server\\", "share", "\\\\server\\share"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.path);
        EXPECT_EQ(ExtractFilePath(k.path), k.folder);
        EXPECT_EQ(ExtractFileName(k.path), k.name);
        EXPECT_EQ(ExtractFileDrive(k.path), k.drive);
    }
    EXPECT_EQ(IncludeTrailingBackslash("C:\\x"), "C:\\x\\");
    EXPECT_EQ(IncludeTrailingBackslash("C:\\x\\"), "C:\\x\\");
    // Only one trailing backslash is removed.
    EXPECT_EQ(ExcludeTrailingBackslash("C:\\x\\\\"), "C:\\x\\");
    EXPECT_EQ(ExcludeTrailingBackslash("C:\\x"), "C:\\x");
}

// A download's file, a notice's file, a manifest: whatever stands at the path that is no plain
// file is refused at once, never opened and waited on, and stays as it was.
TEST(FileData, WritesRefuseAnythingButAPlainFileWithoutWaiting)
{
    TempMachine m;
    const fs::path c = m.DriveC();
    ASSERT_EQ(::mkfifo((c / "pipe.rar").c_str(), 0600), 0);
    fs::create_symlink("/dev/null", c / "device.rar");
    fs::create_directories(c / "folder.rar");
    using D = WritableFile::Disposition;
    const struct {
        const char* what;
        std::function<bool(const std::string&)> write;
    } ways[] = {
        {"created", [](const std::string& p) { WritableFile f; return f.Open(p, D::CreateAlways); }},
        {"opened", [](const std::string& p) { WritableFile f; return f.Open(p, D::OpenExisting); }},
        {"replaced", [](const std::string& p) { return WriteFileAtomic(p, "x"); }},
    };
    for (const auto& way : ways)
        for (const char* name : {"pipe.rar", "device.rar", "folder.rar"}) {
            SCOPED_TRACE(std::string(way.what) + " " + name);
            // A reader opened late on the fifo. Came tells whether the write had the pipe open
            // long enough to be met by it, which would mean the write waited.
            LatePipeReader reader(c / "pipe.rar");
            SetLastError(0);
            EXPECT_FALSE(way.write(std::string("C:\\") + name));
            EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
            reader.Stop();
            EXPECT_FALSE(reader.Came()) << "the write waited for a reader";
        }
    // After all nine refusals each entry is still what it was.
    EXPECT_TRUE(fs::is_fifo(c / "pipe.rar"));
    EXPECT_TRUE(fs::is_symlink(c / "device.rar"));
    EXPECT_TRUE(fs::is_empty(c / "folder.rar"));
}

TEST(FileData, BelowAPinALinkAtTheFileIsNeitherFollowedNorWrittenThrough)
{
    TempMachine m;
    const fs::path c = m.DriveC();
    fs::create_directories(c / "data");
    TempMachine::WriteHostFile(c / "outside.txt", "keep me");
    // u.rar is a link to a file outside the pinned folder.
    fs::create_symlink(c / "outside.txt", c / "data" / "u.rar");
    // Below the pinned folder, opening a name that is a link fails with access-denied for both
    // dispositions, and the file the link points at keeps its text.
    FolderPin pin("C:\\data");
    ASSERT_TRUE(pin.Pinned());
    for (auto disposition : {WritableFile::Disposition::CreateAlways, WritableFile::Disposition::OpenExisting}) {
        WritableFile file;
        SetLastError(0);
        EXPECT_FALSE(file.Open("C:\\data\\u.rar", disposition));
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    }
    EXPECT_EQ(TempMachine::ReadHostFile(c / "outside.txt"), "keep me");
    // A plain file there is written as asked.
    fs::remove(c / "data" / "u.rar");
    WritableFile file;
    ASSERT_TRUE(file.Open("C:\\data\\u.rar", WritableFile::Disposition::CreateAlways));
    EXPECT_TRUE(file.Write("abc", 3));
    EXPECT_TRUE(file.Close());
    EXPECT_EQ(TempMachine::ReadHostFile(c / "data" / "u.rar"), "abc");
}

// A full disk: the writer stand-in takes the first bytes it is given, then says no space.
TEST(FileData, AFullDiskIsNamedAndWhatWasWrittenStays)
{
    TempMachine m;
    const fs::path c = m.DriveC();
    // The disk takes 5 bytes of writes before it reports no space.
    FullDisk disk(5);

    WritableFile file;
    ASSERT_TRUE(file.Open("C:\\part.rar", WritableFile::Disposition::CreateAlways));
    SetLastError(0);
    // Ten bytes are offered and five fit. The write fails with disk-full, and the five bytes
    // already written stay in the file after Close.
    EXPECT_FALSE(file.Write("0123456789", 10));
    EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
    // The error code maps to the Windows message text for a full disk.
    EXPECT_EQ(SystemErrorText(GetLastError()), "There is not enough space on the disk.");
    EXPECT_TRUE(file.Close());
    EXPECT_EQ(TempMachine::ReadHostFile(c / "part.rar"), "01234");

    // A whole-file write keeps the old file and leaves no temporary file behind.
    TempMachine::WriteHostFile(c / "downloaded.ver", "old");
    // Two bytes of room are less than the 11 of "new content", so the temporary file cannot be
    // filled.
    disk.SetRoom(2);
    SetLastError(0);
    EXPECT_FALSE(WriteFileAtomic("C:\\downloaded.ver", "new content"));
    EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
    EXPECT_EQ(TempMachine::ReadHostFile(c / "downloaded.ver"), "old");
    for (const auto& e : fs::directory_iterator(c))
        EXPECT_EQ(e.path().filename().string().find(".~tmp"), std::string::npos) << e.path();
}

}  // namespace

// One rule says which entries the program may change (mode, ACL, attributes): its own plain
// files and folders, not a second name of a file elsewhere, nothing of another user's, nothing
// but files and folders. IsOwnPlainFile asks the same rule.
TEST(FileData, WhichEntriesTheProgramMayChange)
{
    // EntryChangeRefusal works on lstat data, so links are judged as links. IsOwnPlainFile agrees
    // only for a plain file that the rule does not refuse.
    TempMachine m;
    const fs::path c = m.DriveC();
    TempMachine::WriteHostFile(c / "own.txt", "o");
    TempMachine::WriteHostFile(c / "outside.txt", "x");
    // A second name raises the link count to 2, which makes the file refused as a hard link.
    fs::create_hard_link(c / "outside.txt", c / "second-name.txt");
    TempMachine::WriteHostFile(c / "theirs.txt", "t");
    // Uid and gid 1000 differ from the test's own, which makes the entry another owner's.
    ASSERT_EQ(::chown((c / "theirs.txt").c_str(), 1000, 1000), 0);
    fs::create_directories(c / "their-folder");
    ASSERT_EQ(::chown((c / "their-folder").c_str(), 1000, 1000), 0);
    // A folder with subfolders has a link count above one, yet it is not refused as a hard link.
    fs::create_directories(c / "folder" / "a" / "b");  // several links, as every folder with subfolders
    ASSERT_EQ(::mkfifo((c / "pipe").c_str(), 0600), 0);
    const struct {
        const char* name;
        ChangeRefusal why;
    } rows[] = {
        {"own.txt", ChangeRefusal::None},          {"second-name.txt", ChangeRefusal::HardLink},
        {"theirs.txt", ChangeRefusal::OtherOwner}, {"their-folder", ChangeRefusal::OtherOwner},
        {"folder", ChangeRefusal::None},           {"pipe", ChangeRefusal::NotFileOrFolder},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        struct stat st {};
        ASSERT_EQ(::lstat((c / row.name).c_str(), &st), 0);
        EXPECT_EQ(EntryChangeRefusal(st), row.why);
        // Only own.txt is both plain and unrefused, so it is the single row expected to be true.
        EXPECT_EQ(IsOwnPlainFile("C:\\" + std::string(row.name)), S_ISREG(st.st_mode) && row.why == ChangeRefusal::None);
    }
}
