// The install uses the very files the manifest describes: what stands in the data folder is
// checked (plain file, size, MD5 hash) on the descriptor that is then used, and nothing that is
// swapped in after start-up or after a check is read, run or copied.
#include <QElapsedTimer>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "InstallFixture.h"
#include "MessageBox.h"
#include "Pinned.h"
#include "RarTool.h"
#include "TreeSnapshot.h"
#include "Uutils.h"

namespace fs = std::filesystem;

namespace {

using Lines = std::vector<std::string>;

// Opens a named pipe for writing once a reader waits on it, after a while, and closes it at once:
// a reader that waits on the pipe is let go with an end of file, so a regression fails its checks
// instead of hanging the suite.
class LatePipeWriter {
public:
    explicit LatePipeWriter(fs::path pipe) : pipe_(std::move(pipe)), thread_([this] { Run(); }) {}
    ~LatePipeWriter() { Stop(); }
    void Stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    // Whether a reader waited long enough to be let go.
    bool Came() const { return came_; }

private:
    void Run()
    {
        const auto start = std::chrono::steady_clock::now();
        while (!stop_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (std::chrono::steady_clock::now() - start < std::chrono::seconds(3))
                continue;
            int fd = ::open(pipe_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                came_ = true;
                ::close(fd);
            }
        }
    }
    fs::path pipe_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> came_{false};
    std::thread thread_;
};

class CheckedFiles : public InstallFixture {
protected:
    void SetUp() override
    {
        InstallFixture::SetUp();
        victim = machine.root / "root only";
        fs::create_directories(victim);
        fs::permissions(victim, fs::perms::owner_all);
        TempMachine::WriteHostFile(victim / "secret.txt", "root's secret");
        fs::permissions(victim / "secret.txt", fs::perms::owner_read | fs::perms::owner_write);
    }
    void TearDown() override
    {
        win::SetPinnedStepHook(nullptr);
        InstallFixture::TearDown();
    }
    fs::path victim;
    RecordingView view;
};

}  // namespace

TEST_F(CheckedFiles, ASetupCfgSwappedForALinkIsNotCopiedIntoTheInstallFolder)
{
    AddSection("Base", "1000", "true", "false", {{"Nothing", "n", "dl"}});
    const auto before = ContentSnapshot(victim);
    fs::remove(dataDir / "setup.cfg");
    fs::create_symlink(victim / "secret.txt", dataDir / "setup.cfg");
    RecordingResponder answers;

    InstallSelected(view);

    EXPECT_EQ(ContentSnapshot(victim), before);
    EXPECT_FALSE(fs::exists(install / "setup.cfg"));
    for (const auto& entry : fs::recursive_directory_iterator(install))
        if (entry.is_regular_file())
            EXPECT_NE(TempMachine::ReadHostFile(entry.path()), "root's secret") << entry.path();
    // The mark cannot be written, so the install stops before anything else, saying why.
    ASSERT_FALSE(answers.Texts().empty());
    EXPECT_EQ(answers.Texts().front().rfind("Unable to copy setup.cfg into " + InstallDir + ". ", 0), 0u)
        << answers.Texts().front();
}

TEST_F(CheckedFiles, APipeInPlaceOfAnArchiveOrAProgramIsRefusedAtOnce)
{
    for (const char* name : {"pipe.xvp", "pipe.rar", "pipe.exe"})
        ASSERT_EQ(::mkfifo((dataDir / name).c_str(), 0600), 0);
    AddSection("Base", "1000", "true", "false",
               {{"7z", "pipe.xvp", "xvp"}, {"RAR", "pipe.rar", "rar"}, {"Program", "pipe.exe", "exe"}});
    LatePipeWriter sevenZip(dataDir / "pipe.xvp"), rar(dataDir / "pipe.rar"), program(dataDir / "pipe.exe");
    RecordingResponder answers;
    QElapsedTimer clock;
    clock.start();

    EXPECT_TRUE(InstallSelected(view));

    sevenZip.Stop();
    rar.Stop();
    program.Stop();
    EXPECT_FALSE(sevenZip.Came() || rar.Came() || program.Came()) << "a read waited for a writer";
    EXPECT_LT(clock.elapsed(), 3000);
    const Lines texts = answers.Texts();
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0], "Unable to extract pipe.xvp, because it is a pipe (FIFO), not a plain file.");
    EXPECT_EQ(texts[1], "Unable to extract pipe.rar, because it is a pipe (FIFO), not a plain file.");
    EXPECT_EQ(texts[2].rfind("Unable to start pipe.exe", 0), 0u) << texts[2];
    EXPECT_EQ(InstalledManifest->GetKey("Base", "isinstalled"), "false");
}

// The updates page checked the files; another archive and another program moved into their
// names afterwards are refused, never extracted or run.
TEST_F(CheckedFiles, FilesSwappedAfterTheirCheckAreRefused)
{
    MakeSevenZip(dataDir / "base.xvp", {{"base.txt", "checked"}});
    MakeProgram(dataDir / "setup-tool.exe");
    AddSection("Base", "1000", "true", "false",
               {{"Base", "base.xvp", "xvp"}, {"Tool", "setup-tool.exe", "exe"}});
    // Checked as the updates page's start-up check does it, then swapped.
    TVersionIni& manifest = *InstalledManifest;
    ASSERT_EQ(FileMD5Hex(DataDir + "base.xvp"), manifest.GetFileItem("Base", 0).hash);
    ASSERT_EQ(FileMD5Hex(DataDir + "setup-tool.exe"), manifest.GetFileItem("Base", 1).hash);
    MakeSevenZip(machine.root / "other.xvp", {{"base.txt", "swapped in"}, {"more.txt", "more"}});
    fs::rename(machine.root / "other.xvp", dataDir / "base.xvp");
    TempMachine::WriteHostFile(machine.root / "other.exe", "#!/bin/sh\necho swapped >> '" + programLog.string() + "'\n");
    fs::permissions(machine.root / "other.exe", fs::perms::owner_all);
    fs::rename(machine.root / "other.exe", dataDir / "setup-tool.exe");
    RecordingResponder answers;

    EXPECT_TRUE(InstallSelected(view));

    EXPECT_FALSE(fs::exists(install / "base.txt"));
    EXPECT_FALSE(fs::exists(install / "more.txt"));
    EXPECT_TRUE(ProgramRuns().empty());
    const Lines texts = answers.Texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].rfind("Unable to extract base.xvp, because it has ", 0), 0u) << texts[0];
    EXPECT_NE(texts[0].find(" bytes, but the manifest gives "), std::string::npos) << texts[0];
    EXPECT_EQ(texts[1].rfind("Setup will not start setup-tool.exe, because it", 0), 0u) << texts[1];
    EXPECT_NE(texts[1].find("but the manifest gives"), std::string::npos) << texts[1];
    EXPECT_EQ(InstalledManifest->GetKey("Base", "isinstalled"), "false");
}

// Same size, other bytes: only the hash tells them apart, and it is taken on the file used.
TEST_F(CheckedFiles, AProgramOfTheSameSizeWithOtherBytesIsRefused)
{
    const std::string program = "#!/bin/sh\necho ran >> '" + programLog.string() + "'\n";
    TempMachine::WriteHostFile(dataDir / "tool.exe", program);
    fs::permissions(dataDir / "tool.exe", fs::perms::owner_all);
    AddSection("Base", "1000", "true", "false", {{"Tool", "tool.exe", "exe"}});
    std::string other = program;
    other.replace(other.find("ran"), 3, "bad");
    TempMachine::WriteHostFile(dataDir / "tool.exe", other);
    RecordingResponder answers;

    EXPECT_TRUE(InstallSelected(view));

    EXPECT_TRUE(ProgramRuns().empty());
    ASSERT_EQ(answers.Texts().size(), 1u);
    EXPECT_EQ(answers.Texts()[0].rfind("Setup will not start tool.exe, because its MD5 hash is ", 0), 0u)
        << answers.Texts()[0];
}

// A RAR volume set from the data folder: the library reads the checked first volume and each
// further one the engine opened beside it; a further volume
// swapped for a link is not followed, and nothing of the hand-over reaches the install folder.
TEST_F(CheckedFiles, RarVolumesAreReadFromTheDescriptorsOpenedBesideTheFirst)
{
    if (const std::string missing = rartool::MissingRar(); !missing.empty())
        FAIL() << missing;
    const fs::path source = machine.root / "rar source";
    // Bytes that do not pack, so every set has several volumes.
    std::string bytes(60000, '\0');
    std::uint32_t x = 12345;
    for (char& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<char>(x >> 24);
    }
    TempMachine::WriteHostFile(source / "big.dat", bytes);
    struct Case {
        const char* what;
        std::vector<std::string> switches;
        const char* first;
        const char* second;
    } cases[] = {
        {"stored", {"-m0", "-v20k"}, "set.part1.rar", "set.part2.rar"},
        {"packed, solid, with the password", {"-m5", "-s", "-v20k", "-hp" + DecipherString(EncipheredArchivePassword)},
         "solid.part1.rar", "solid.part2.rar"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string first = c.first;
        const fs::path archive = dataDir / (first.substr(0, first.find('.')) + ".rar");
        ASSERT_EQ(rartool::MakeRar(archive, source, c.switches), "");
        ASSERT_TRUE(fs::exists(dataDir / c.first));
        ASSERT_TRUE(fs::exists(dataDir / c.second));
        for (bool linked : {false, true}) {
            SCOPED_TRACE(linked ? "second volume a link" : "plain volumes");
            fs::remove_all(install);
            fs::create_directories(install);
            MarkInstalled();
            if (linked) {
                fs::rename(dataDir / c.second, machine.root / c.second);
                fs::create_symlink(machine.root / c.second, dataDir / c.second);
            }
            delete InstalledManifest;
            InstalledManifest = new TVersionIni(TempMachine::Win(install / "installed.ver"));
            InstalledManifest->LoadToMem(true);
            AddSection("Base", "1000", "true", "false", {{"Set", c.first, "rar"}});
            RecordingResponder answers;
            RecordingView run;
            EXPECT_TRUE(InstallSelected(run));
            if (!linked) {
                EXPECT_TRUE(answers.Texts().empty()) << answers.Texts().front();
                EXPECT_TRUE(TempMachine::ReadHostFile(install / "big.dat") == bytes);
            } else {
                ASSERT_EQ(answers.Texts().size(), 1u);
                EXPECT_NE(answers.Texts()[0].find("The volume " + std::string(c.second) +
                                                  " cannot be used: it is a link, not a plain file."),
                          std::string::npos)
                    << answers.Texts()[0];
                EXPECT_FALSE(fs::exists(install / "big.dat"));
                fs::remove(dataDir / c.second);
                fs::rename(machine.root / c.second, dataDir / c.second);
            }
            for (const auto& e : fs::recursive_directory_iterator(install))
                EXPECT_EQ(e.path().filename().string().find(':'), std::string::npos) << e.path();
        }
    }
}
