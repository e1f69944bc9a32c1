// The 7z runner: real archives made by 7-Zip during the test, hostile names and passwords, and
// every way an extraction can fail.
#include <QProcess>
#include <QStringList>
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <unistd.h>

#include "ArchivePassword.h"
#include "ArchiveTestSupport.h"
#include "Handles.h"
#include "RarTool.h"
#include "SetupState.h"
#include "TextCipher.h"
#include "U7zExtract.h"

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

TEST_F(SevenZipRun, EveryFailureIsReported)
{
    ASSERT_EQ(Make7z(archiveHost, source, password, true), "");
    fs::path plain = hostD / "arch dir" / "plain headers.7z";
    ASSERT_EQ(Make7z(plain, source, password, false), "");
    std::string whole = TempMachine::ReadHostFile(archiveHost);
    TempMachine::WriteHostFile(hostD / "arch dir" / "cut.7z", whole.substr(0, whole.size() / 2));

    EXPECT_FALSE(Run7zExtractWithPassword(archiveWin, "wrong"));
    EXPECT_FALSE(Run7zExtractWithPassword("D:\\arch dir\\plain headers.7z", "wrong"));
    EXPECT_FALSE(Run7zExtractWithPassword("D:\\arch dir\\plain headers.7z", ""));
    EXPECT_FALSE(Run7zExtractWithPassword("D:\\arch dir\\missing.7z", password));
    EXPECT_FALSE(Run7zExtractWithPassword("D:\\arch dir\\cut.7z", password));
    EXPECT_FALSE(Run7zExtractWithPassword("Q:\\no drive.7z", password));
    {
        fs::path empty = machine.root / "empty bin";
        fs::create_directories(empty);
        PathOverride path(empty.string());
        EXPECT_FALSE(Run7zExtractWithPassword(archiveWin, password));
    }
    // And with everything right it works, so the cases above failed for their own reasons.
    EXPECT_TRUE(Run7zExtractWithPassword(archiveWin, password));
}

TEST_F(SevenZipRun, ArgumentsAndCurrentFolderAsSevenZipSeesThem)
{
    // A recording "7z" (and, in a second folder, only a "7zz") in place of the real one.
    fs::path log = machine.root / "argv.log";
    auto writeRecorder = [&](const fs::path& file) {
        TempMachine::WriteHostFile(file, "#!/bin/sh\npwd > '" + log.string() +
                                             "'\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log.string() +
                                             "'; done\nexit 0\n");
        fs::permissions(file, fs::perms::owner_all);
    };
    fs::path both = machine.root / "bin7z", onlyZz = machine.root / "bin7zz";
    writeRecorder(both / "7z");
    writeRecorder(onlyZz / "7zz");
    // 7-Zip writes into the staging folder through this process's descriptor of it.
    const std::string staging = "-o/proc/" + std::to_string(::getpid()) + "/fd/";
    const std::string expected = (machine.DriveC() / "Setup" / "data").string() + "\nx\n-y\n-bso0\n-bsp0\n-p" + password +
                                 "\n" + staging + "N\n" + archiveHost.string() + "\n";
    for (const fs::path& dir : {both, onlyZz}) {
        SCOPED_TRACE(dir.string());
        fs::remove(log);
        PathOverride path(dir.string());
        EXPECT_TRUE(Run7zExtractWithPassword(archiveWin, password));
        std::string seen = TempMachine::ReadHostFile(log);
        std::size_t at = seen.find(staging);
        ASSERT_NE(at, std::string::npos) << seen;
        at += staging.size();
        std::size_t end = seen.find('\n', at);
        ASSERT_GT(end, at);
        EXPECT_EQ(seen.substr(at, end - at).find_first_not_of("0123456789"), std::string::npos);
        seen.replace(at, end - at, "N");
        EXPECT_EQ(seen, expected);
    }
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
