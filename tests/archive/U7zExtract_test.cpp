// The 7z runner: real archives made by 7-Zip during the test, hostile names and passwords, and
// every way an extraction can fail.
#include <QProcess>
#include <QStringList>
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <unistd.h>

#include "ArchivePassword.h"
#include "ArchiveStaging.h"
#include "ArchiveTestSupport.h"
#include "Handles.h"
#include "LastError.h"
#include "Pinned.h"
#include "RarTool.h"
#include "SetupState.h"
#include "SmallDisk.h"
#include "TextCipher.h"
#include "TreeSnapshot.h"
#include "UCheckedFile.h"
#include "U7zExtract.h"
#include "Uutils.h"

using namespace archivetest;

namespace {

// Sets PATH for one test and puts it back.
class PathOverride {
public:
    explicit PathOverride(const std::string& path)
    {
        if (const char* p = std::getenv("PATH"))
            old_ = p;
        ::setenv("PATH", path.c_str(), 1);
    }
    ~PathOverride() { ::setenv("PATH", old_.c_str(), 1); }

private:
    std::string old_;
};

std::string SevenZip()
{
    fs::path p = win::FindOnPath("7z");
    return (p.empty() ? win::FindOnPath("7zz") : p).string();
}

// Runs 7-Zip to make an archive of everything in a folder; the output on failure.
std::string Make7z(const fs::path& archive, const fs::path& source, const std::string& password, bool encryptHeaders)
{
    fs::create_directories(archive.parent_path());
    QStringList args = {"a", "-y", "-bd", "-mx=1"};
    if (!password.empty())
        args << QString::fromStdString("-p" + password);
    if (encryptHeaders)
        args << "-mhe=on";
    args << QString::fromStdString(archive.string()) << ".";
    QProcess p;
    p.setWorkingDirectory(QString::fromStdString(source.string()));
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QString::fromStdString(SevenZip()), args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return "7-Zip failed: " + p.readAll().toStdString();
    return {};
}

// Makes a split 7z archive ("name.001", ...) of the folder with volumes of the given size.
std::string Make7zVolumes(const fs::path& archive, const fs::path& source, const std::string& password,
                          const std::string& volumeSize)
{
    fs::create_directories(archive.parent_path());
    QProcess p;
    p.setWorkingDirectory(QString::fromStdString(source.string()));
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QString::fromStdString(SevenZip()),
            {"a", "-y", "-bd", "-mx=0", QString::fromStdString("-p" + password),
             QString::fromStdString("-v" + volumeSize), QString::fromStdString(archive.string()), "."});
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return "7-Zip failed: " + p.readAll().toStdString();
    return {};
}

// A shell script in place of 7-Zip, executable.
void WriteProgram(const fs::path& file, const std::string& script)
{
    TempMachine::WriteHostFile(file, "#!/bin/sh\n" + script);
    fs::permissions(file, fs::perms::owner_all);
}

std::string RandomBytes(std::size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(gen());
    return s;
}

class SevenZipRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(SevenZip().empty()) << "7-Zip is not installed";
        ResetSetupState();
        // Drive D: lives in a host folder with blanks and a double quote in its name.
        hostD = machine.root / "host \"quoted\" dir";
        fs::create_directories(hostD);
        auto drives = win::Drives();
        drives.push_back({'D', hostD, win::DRIVE_FIXED, "DATA"});
        ASSERT_TRUE(win::WriteDrives(drives));

        fs::create_directories(machine.DriveC() / "Setup" / "data");
        DataDir = "C:\\Setup\\data\\";
        InstallDir = "D:\\Install Dir\\Game";
        installHost = hostD / "Install Dir" / "Game";
        archiveWin = "D:\\arch dir\\the archive.7z";
        archiveHost = hostD / "arch dir" / "the archive.7z";

        source = machine.root / "source";
        TempMachine::WriteHostFile(source / "readme.txt", "Hallo Welt\r\n");
        TempMachine::WriteHostFile(source / "data" / "level 1" / "file with blanks.bin", RandomBytes(200000, 1));
        TempMachine::WriteHostFile(source / "quote\"name 'x'.txt", "quoted name");
        TempMachine::WriteHostFile(source / "empty.txt", "");
        fs::create_directories(source / "folder" / "empty dir");
    }
    void TearDown() override { ResetSetupState(); }

    TempMachine machine;
    fs::path hostD, installHost, archiveHost, source;
    std::string archiveWin;
    const std::string password = "pa\"ss word -x";
};

}  // namespace

TEST_F(SevenZipRun, HostileNamesAndPasswordReachSevenZipIntact)
{
    ASSERT_EQ(Make7z(archiveHost, source, password, true), "");
    EXPECT_TRUE(Run7zExtractWithPassword(archiveWin, password));
    EXPECT_EQ(Tree(installHost), Tree(source));
}

TEST_F(SevenZipRun, ASecondPassOverwritesTheFirst)
{
    ASSERT_EQ(Make7z(archiveHost, source, password, false), "");
    ASSERT_TRUE(Run7zExtractWithPassword(archiveWin, password));
    TempMachine::WriteHostFile(installHost / "readme.txt", "changed by the user");
    fs::remove(installHost / "data" / "level 1" / "file with blanks.bin");
    EXPECT_TRUE(Run7zExtractWithPassword(archiveWin, password));
    EXPECT_EQ(Tree(installHost), Tree(source));
}

// Every way an extraction fails gives its reason, and nothing of the archive comes in: the
// install folder's files stay as they were and no staging folder is left.
TEST_F(SevenZipRun, EveryFailureGivesItsReasonAndMovesNothingIn)
{
    ASSERT_EQ(Make7z(archiveHost, source, password, true), "");
    const fs::path dir = hostD / "arch dir";
    ASSERT_EQ(Make7z(dir / "plain headers.7z", source, password, false), "");
    std::string whole = TempMachine::ReadHostFile(dir / "plain headers.7z");
    TempMachine::WriteHostFile(dir / "cut.7z", whole.substr(0, whole.size() / 2));
    // Bytes of the big file's packed data changed: 7-Zip finds the CRC wrong. (In an encrypted
    // archive 7-Zip cannot tell that from a wrong password.)
    ASSERT_EQ(Make7z(dir / "changed.7z", source, "", false), "");
    std::string changed = TempMachine::ReadHostFile(dir / "changed.7z");
    for (std::size_t i = 1000; i < 1100; ++i)
        changed[i] = static_cast<char>(~changed[i]);
    TempMachine::WriteHostFile(dir / "changed.7z", changed);
    TempMachine::WriteHostFile(dir / "no archive.7z", "just some text\n");
    for (const char* set : {"gap", "end", "short"})
        ASSERT_EQ(Make7zVolumes(dir / set / "split.7z", source, password, "60k"), "");
    ASSERT_TRUE(fs::exists(dir / "gap" / "split.7z.004"));
    fs::remove(dir / "gap" / "split.7z.002");
    fs::path last = dir / "end" / "split.7z.001";
    for (int n = 2; fs::exists(dir / "end" / ("split.7z.00" + std::to_string(n))); ++n)
        last = dir / "end" / ("split.7z.00" + std::to_string(n));
    fs::remove(last);
    last = dir / "short" / last.filename();
    fs::resize_file(last, fs::file_size(last) / 2);

    struct Row {
        std::string archive, password, reason;
    };
    const Row rows[] = {
        {archiveWin, "wrong", "The password is wrong."},
        {"D:\\arch dir\\plain headers.7z", "wrong", "The password is wrong."},
        {"D:\\arch dir\\plain headers.7z", "", "The password is wrong."},
        {"D:\\arch dir\\cut.7z", password, "The archive is damaged."},
        {"D:\\arch dir\\changed.7z", password, "The archive is damaged."},
        {"D:\\arch dir\\no archive.7z", password, "The archive is damaged."},
        {"D:\\arch dir\\gap\\split.7z.001", password, "A volume of the archive is missing."},
        {"D:\\arch dir\\end\\split.7z.001", password, "A volume of the archive is missing."},
        {"D:\\arch dir\\short\\split.7z.001", password, "The archive is damaged."},
        {"D:\\arch dir\\missing.7z", password, "The system cannot find the file specified."},
        {"Q:\\no drive.7z", password, "The path cannot be reached."},
    };
    TempMachine::WriteHostFile(installHost / "readme.txt", "the product's readme");
    TempMachine::WriteHostFile(installHost / "data" / "level 1" / "file with blanks.bin", "the product's data");
    const auto before = ContentSnapshot(installHost);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.archive + " with \"" + row.password + "\"");
        ExtractResult result = Run7zExtractWithPassword(row.archive, row.password);
        EXPECT_FALSE(result.whole);
        EXPECT_EQ(result.reason, row.reason);
        EXPECT_EQ(ContentSnapshot(installHost), before);
    }
    {
        fs::path empty = machine.root / "empty bin";
        fs::create_directories(empty);
        PathOverride path(empty.string());
        EXPECT_EQ(Run7zExtractWithPassword(archiveWin, password).reason, "7-Zip (7z or 7zz) is not installed.");
    }
    // And with everything right it works, so the cases above failed for their own reasons.
    EXPECT_TRUE(Run7zExtractWithPassword(archiveWin, password));
    fs::remove_all(installHost);
    EXPECT_TRUE(Run7zExtractWithPassword("D:\\arch dir\\short\\..\\plain headers.7z", password));
    EXPECT_EQ(Tree(installHost), Tree(source));
}

// On a drive that is full before the archive is out, 7-Zip's files stay out of the install
// folder: no empty or cut file replaces one of the product's, and the room comes back.
TEST_F(SevenZipRun, AFullDriveIsNamedAndLeavesTheFilesThatWereThere)
{
    SmallDisk disk(machine.root / "small", 256 * 1024);
    if (!disk.Mounted())
        GTEST_SKIP() << "no tmpfs can be mounted here; SevenZipFailureReasons covers 7-Zip's words";
    auto drives = win::Drives();
    drives.push_back({'F', disk.Folder(), win::DRIVE_FIXED, "SMALL"});
    ASSERT_TRUE(win::WriteDrives(drives));
    ASSERT_EQ(Make7z(archiveHost, source, password, false), "");
    const fs::path product = disk.Folder() / "Game";
    InstallDir = "F:\\Game";
    TempMachine::WriteHostFile(product / "readme.txt", "the product's readme");
    TempMachine::WriteHostFile(product / "data" / "level 1" / "file with blanks.bin", std::string(60000, 'p'));
    const auto before = ContentSnapshot(product);
    const std::size_t free = disk.Free();
    ExtractResult result = Run7zExtractWithPassword(archiveWin, password);
    EXPECT_FALSE(result.whole);
    EXPECT_EQ(result.reason, "There is not enough space on the disk.");
    EXPECT_EQ(ContentSnapshot(product), before);
    EXPECT_EQ(disk.Free(), free);
}

TEST(SevenZipFailureReasons, FromWhatSevenZipSays)
{
    struct Row {
        int exitCode;
        std::string output;
        bool lastVolumeFull;
        std::string reason;
    };
    const Row rows[] = {
        {2, "\n\nSystem ERROR:\nerrno=28 : No space left on device\n", false, "There is not enough space on the disk."},
        {2, "ERROR: There is not enough space on the disk. : bin\\orbis.exe\n", false,
         "There is not enough space on the disk."},
        // A full disk is the cause, whatever the files that failed after it say.
        {2, "ERROR: CRC Failed : a.bin\nERROR: No space left on device : b.bin\n", false,
         "There is not enough space on the disk."},
        {8, "", false, "There is not enough memory."},
        {2, "ERROR: Can't allocate required memory!\n", false, "There is not enough memory."},
        {2, "ERROR: Data Error in encrypted file. Wrong password? : a.bin\n", false, "The password is wrong."},
        {2, "ERROR: x.7z\nCannot open encrypted archive. Wrong password?\n", false, "The password is wrong."},
        {2, "ERRORS:\nMissing volume : r.part2.rar\n\nERROR: Data Error : a.bin\n", false,
         "A volume of the archive is missing."},
        {2, "ERROR: No more files : a.bin\n", false, "A volume of the archive is missing."},
        {2, "ERROR: x.7z.001\nx.7z\nOpen ERROR: Cannot open the file as [7z] archive\n\nERRORS:\nUnexpected end of archive\n",
         true, "A volume of the archive is missing."},
        {2, "ERRORS:\nUnexpected end of archive\n", false, "The archive is damaged."},
        {2, "ERRORS:\nHeaders Error\n", false, "The archive is damaged."},
        {2, "ERROR: CRC Failed : a.bin\n", false, "The archive is damaged."},
        // A file name is no message, nor is the archive's own name.
        {2, "ERROR: CRC Failed : Wrong password? No more files\n", false, "The archive is damaged."},
        {2, "ERROR: Wrong password.7z\nWrong password.7z\n\nSystem ERROR:\nerrno=2 : No such file or directory\n",
         false, "The system cannot find the file specified."},
        {255, "", false, "The extraction was stopped."},
        {2, "ERROR: something odd happened! : a.bin\n", false, "Something odd happened."},
        {7, "\nCommand Line Error:\nUnsupported switch\n", false, "Command Line Error."},
        {2, "errno=1234 : A strange \x1b[2J error\n", false, "A strange  [2J error."},
        {2, "", false, "7-Zip ended with exit code 2."},
        {137, "", false, "7-Zip ended with exit code 137."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.output);
        EXPECT_EQ(SevenZipFailureReason(row.exitCode, row.output, "Wrong password.7z", row.lastVolumeFull), row.reason);
    }
}

TEST(MoveInFailureReasons, NameTheCause)
{
    EXPECT_EQ(MoveInFailureReason(win::ERROR_DISK_FULL, {"a"}), "There is not enough space on the disk.");
    EXPECT_EQ(MoveInFailureReason(win::ERROR_ACCESS_DENIED, {"a"}),
              "Not all of its files could be moved into the install folder: Access is denied.");
    EXPECT_EQ(MoveInFailureReason(0, {"sub/con"}),
              "It holds an entry that may not be installed: sub\\con. Nothing of it was installed.");
    EXPECT_EQ(MoveInFailureReason(0, {"a\nb:c/" + std::string(200, 'x'), "d"}),
              "It holds 2 entries that may not be installed, the first " + win::WindowsNameOf("a\nb:c") + "\\" +
                  std::string(120 - win::WindowsNameOf("a\nb:c").size() - 1, 'x') +
                  ".... Nothing of it was installed.");
    EXPECT_EQ(MoveInFailureReason(0, {}), "");
}

TEST_F(SevenZipRun, ArgumentsAndCurrentFolderAsSevenZipSeesThem)
{
    // A recording "7z" (and, in a second folder, only a "7zz") in place of the real one. It
    // starts inside the staging folder and writes there, relative to it.
    fs::path log = machine.root / "argv.log";
    const std::string record = "pwd > '" + log.string() + "'\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" +
                               log.string() + "'; done\necho made > made-by-7z\n";
    fs::path both = machine.root / "bin7z", onlyZz = machine.root / "bin7zz";
    WriteProgram(both / "7z", record + "exit 0\n");
    WriteProgram(onlyZz / "7zz", record + "exit 0\n");
    const std::string staging = (fs::canonical(hostD) / "Install Dir" / "Game").string() + "/.setup-staging:";
    // 7-Zip reads the archive opened here, through a link in the staging folder named after it.
    TempMachine::WriteHostFile(archiveHost, "not read by the recording 7z");
    const std::string expected =
        "\nx\n-y\n-bso0\n-bsp0\n-p" + password + "\n-o.\n.setup-volume:" + archiveHost.filename().string() + "\n";
    for (const fs::path& dir : {both, onlyZz}) {
        SCOPED_TRACE(dir.string());
        fs::remove(log);
        fs::remove_all(installHost);
        PathOverride path(dir.string());
        EXPECT_TRUE(Run7zExtractWithPassword(archiveWin, password));
        std::string seen = TempMachine::ReadHostFile(log);
        ASSERT_EQ(seen.rfind(staging, 0), 0u) << seen;
        const std::size_t end = seen.find('\n');
        EXPECT_EQ(end, staging.size() + 16) << seen;
        EXPECT_EQ(seen.substr(end), expected);
        EXPECT_EQ(TempMachine::ReadHostFile(installHost / "made-by-7z"), "made\n");
    }
    // What 7-Zip writes is kept for the reason; what it made before failing stays out.
    fs::remove_all(installHost);
    WriteProgram(both / "7z", record + "echo 'ERROR: something odd happened : a.bin' >&2\nexit 2\n");
    PathOverride path(both.string());
    ExtractResult result = Run7zExtractWithPassword(archiveWin, password);
    EXPECT_FALSE(result.whole);
    EXPECT_EQ(result.reason, "Something odd happened.");
    EXPECT_EQ(Snapshot(installHost), std::set<std::string>{});
}

TEST_F(SevenZipRun, TheStoredPasswordIsDecipheredForEachRun)
{
#ifdef ARCHIVE_PASSWORD_IS_DEMO
    EXPECT_EQ(DecipherString(EncipheredArchivePassword), "orbis-demo");
#endif
    ASSERT_EQ(Make7z(archiveHost, source, DecipherString(EncipheredArchivePassword), true), "");
    EXPECT_TRUE(Run7zExtract(archiveWin));
    EXPECT_EQ(Tree(installHost), Tree(source));
}

// The disc's "rar" items go through 7-Zip: a packed RAR 5 archive with the archive password on
// data and headers, as rar makes it, needs 7-Zip's RAR codec.
TEST_F(SevenZipRun, ExtractsAPackedRarArchiveWithEncryptedHeaders)
{
    std::string missing = rartool::MissingSevenZipRarCodec();
    ASSERT_TRUE(missing.empty()) << missing;
    missing = rartool::MissingRar();
    ASSERT_TRUE(missing.empty()) << missing;
    const std::string archivePassword = DecipherString(EncipheredArchivePassword);
    const fs::path rar = hostD / "arch dir" / "the archive.rar";
    ASSERT_EQ(rartool::MakeRar(rar, source, {"-m5", "-s", "-hp" + archivePassword}), "");
    EXPECT_TRUE(Run7zExtract("D:\\arch dir\\the archive.rar"));
    EXPECT_EQ(Tree(installHost), Tree(source));
    // Without the right password nothing comes out.
    fs::remove_all(installHost);
    EXPECT_FALSE(Run7zExtractWithPassword("D:\\arch dir\\the archive.rar", "not the password"));
    EXPECT_TRUE(Tree(installHost).empty() || Tree(installHost) != Tree(source));
}

// 7-Zip reads the file that was opened and checked, not what its name leads to by the time it
// runs: an archive swapped after its check, and a further volume of a split set swapped for a
// link once it was opened, change nothing of what comes in.
TEST_F(SevenZipRun, SevenZipReadsTheCheckedFileNotItsNameAgain)
{
    fs::path other = machine.root / "other source";
    TempMachine::WriteHostFile(other / "readme.txt", "swapped in");
    TempMachine::WriteHostFile(other / "planted.txt", "planted");
    ASSERT_EQ(Make7z(archiveHost, source, password, false), "");
    TCheckedFile checked;
    const std::string size = std::to_string(fs::file_size(archiveHost));
    ASSERT_TRUE(checked.Open(archiveWin, size, FileMD5Hex(archiveWin), InstallDir)) << checked.Refusal();
    ASSERT_EQ(Make7z(machine.root / "swap.7z", other, password, false), "");
    fs::rename(machine.root / "swap.7z", archiveHost);

    EXPECT_TRUE(Run7zExtractChecked(checked, archiveWin, password));
    EXPECT_EQ(Tree(installHost), Tree(source));

    // A split set in a pinned folder (as the data folder is): volume 2 is swapped for a link to
    // another set's volume 2 after the first was checked; the link is not followed, nothing of
    // the set comes in, and the reason names the volume.
    fs::remove_all(installHost);
    const fs::path set = hostD / "arch dir" / "set" / "split.7z";
    const fs::path planted = machine.root / "planted set" / "split.7z";
    const std::string bigBytes = RandomBytes(200000, 7);
    TempMachine::WriteHostFile(source / "big.bin", bigBytes);
    TempMachine::WriteHostFile(other / "big.bin", RandomBytes(200000, 8));
    ASSERT_EQ(Make7zVolumes(set, source, password, "60k"), "");
    ASSERT_EQ(Make7zVolumes(planted, other, password, "60k"), "");
    win::FolderPin pin("D:\\arch dir\\set");
    ASSERT_TRUE(pin.Pinned());
    const std::string firstWin = "D:\\arch dir\\set\\split.7z.001";
    TCheckedFile first;
    ASSERT_TRUE(first.Open(firstWin, std::to_string(fs::file_size(set.string() + ".001")), FileMD5Hex(firstWin),
                           InstallDir));
    fs::rename(set.string() + ".002", machine.root / "kept.002");
    fs::create_symlink(planted.string() + ".002", set.string() + ".002");

    ExtractResult result = Run7zExtractChecked(first, firstWin, password);
    EXPECT_FALSE(result.whole);
    EXPECT_NE(result.reason.find("split.7z.002"), std::string::npos) << result.reason;
    EXPECT_EQ(Snapshot(installHost), std::set<std::string>{});

    // With the set's own volume back, it comes in whole.
    fs::remove(set.string() + ".002");
    fs::rename(machine.root / "kept.002", set.string() + ".002");
    EXPECT_TRUE(Run7zExtractChecked(first, firstWin, password));
    EXPECT_TRUE(TempMachine::ReadHostFile(installHost / "big.bin") == bigBytes);
}
