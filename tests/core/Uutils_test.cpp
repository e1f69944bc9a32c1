/*
 * Tests the process runners, command-line building, file MD5 and DirExists on a temporary machine.
 * The Runners fixture writes shell scripts to C:\Tools: one exits with 3, one writes its working
 * folder and arguments to echo.out, and two run until a "stop" file appears. A fork interposer
 * lets one test make the parent go on only after the child has ended. EventLoop provides a
 * QCoreApplication, so tests can see whether a zero-delay timer fires during a wait. LastPumpStats
 * reports the passes and sleeps of the last pumping wait.
 */
#include "Uutils.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <dlfcn.h>
#include <filesystem>
#include <memory>
#include <sys/wait.h>
#include <thread>

#include "TempMachine.h"
#include "WinTypes.h"

namespace fs = std::filesystem;

namespace {

// When set, the next program started returns to its starter only after it has ended, so the
// pumping wait's first look finds it gone.
std::atomic<bool> gEndBeforeFirstLook{false};

}  // namespace

// Stands in front of the C library's fork for the whole test binary; it passes every call
// through and only holds one back when a test asks for it: the parent then goes on only once
// the child has ended.
extern "C" pid_t fork()
{
    using Real = pid_t (*)();
    // RTLD_NEXT finds the next fork after this binary, which is the C library's. It is looked up
    // once and kept for every call.
    static Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "fork"));
    pid_t pid = real();
    // Only in the parent, and exchange clears the flag, so exactly one fork is held back per
    // request.
    if (pid > 0 && gEndBeforeFirstLook.exchange(false)) {
        // waitid blocks until the child has exited. WNOWAIT keeps its exit status, so the runner
        // still reads 3.
        siginfo_t info {};
        ::waitid(P_PID, pid, &info, WEXITED | WNOWAIT);  // leaves it to be reaped by the wait
    }
    return pid;
}

namespace {

// A QCoreApplication for the tests that need events, unless one is there already.
class EventLoop {
public:
    EventLoop()
    {
        // A second QCoreApplication must not be made, so an existing one is used as it is.
        if (!QCoreApplication::instance()) {
            // Static because QCoreApplication keeps using argc and argv after construction, so
            // they must outlive it.
            static int argc = 1;
            static char name[] = "core_tests";
            static char* argv[] = {name, nullptr};
            own_ = std::make_unique<QCoreApplication>(argc, argv);
        }
    }

private:
    // Set only when this object made the application, which is then destroyed along with the
    // EventLoop.
    std::unique_ptr<QCoreApplication> own_;
};

class Runners : public ::testing::Test {
protected:
    void SetUp() override
    {
        tools = m.DriveC() / "Tools";
        Script(tools / "exit3.sh", "exit 3\n");
        // pwd -P prints the physical folder, which is compared with the host path of Tools. printf
        // writes one line per argument, so an empty argument shows as an empty line.
        Script(tools / "echo.sh", "printf '%s\\n' \"$(pwd -P)\" \"$@\" > '" + (m.root / "echo.out").string() + "'\n");
        // Runs until a file named stop appears in its folder (at most about 20 s).
        Script(tools / "waiter.sh",
               "i=0\nwhile [ ! -e stop ]; do i=$((i+1)); [ $i -gt 2000 ] && exit 9; sleep 0.01; done\nexit 7\n");
        // $$ is the shell's pid, so two runs at once make distinct started. and done. files.
        Script(tools / "runon.sh",
               ": > started.$$\ni=0\nwhile [ ! -e stop ]; do i=$((i+1)); [ $i -gt 2000 ] && exit 9; sleep 0.01; done\n"
               ": > done.$$\n");
    }
    static void Script(const fs::path& file, const std::string& body)
    {
        TempMachine::WriteHostFile(file, "#!/bin/sh\n" + body);
        // Owner execute permission lets the runners start the script.
        fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    }
    // Splits echo.out on newlines. A last piece without one is dropped, but printf ends every
    // line.
    std::vector<std::string> Echoed() const
    {
        std::vector<std::string> lines;
        std::string line;
        for (char c : TempMachine::ReadHostFile(m.root / "echo.out")) {
            if (c == '\n') {
                lines.push_back(line);
                line.clear();
            } else {
                line += c;
            }
        }
        return lines;
    }
    // rfind(prefix, 0) == 0 tests whether a name begins with prefix.
    int CountFiles(const std::string& prefix) const
    {
        int n = 0;
        for (const auto& e : fs::directory_iterator(tools))
            if (e.path().filename().string().rfind(prefix, 0) == 0)
                ++n;
        return n;
    }
    TempMachine m;
    fs::path tools;
    const std::string folder = "C:\\Tools\\";
};

// The line is folder and file joined without a separator, quoted, then a blank and the arguments
// as they are. For example, folder "C:\Tools" with file setup.exe gives "C:\Toolssetup.exe", and
// empty arguments leave a trailing blank.
TEST(BuildCommandLine, QuoteFolderFileQuoteBlankArguments)
{
    struct Case {
        const char* file;
        const char* args;
        const char* folder;
        const char* line;
    } cases[] = {
        {"setup.exe", "/S", "C:\\Tools\\", "\"C:\\Tools\\setup.exe\" /S"},
        {"setup.exe", "", "C:\\Tools\\", "\"C:\\Tools\\setup.exe\" "},
        {"setup.exe", "", "C:\\Tools", "\"C:\\Toolssetup.exe\" "},
        {"7z.exe", "x -y -p\"pw\" \"C:\\a b.xvp\"", "D:\\data\\", "\"D:\\data\\7z.exe\" x -y -p\"pw\" \"C:\\a b.xvp\""},
        {"bin\\app.exe", " two  blanks ", "", "\"bin\\app.exe\"  two  blanks "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(BuildCommandLine(c.file, c.args, c.folder), c.line);
    }
}

TEST_F(Runners, ExitCodeComesBackFromBothWaitingRunners)
{
    EXPECT_EQ(RunProcessAndWait("exit3.sh", "", folder, win::SW_SHOW), 3);
    EXPECT_EQ(RunProcessAndWaitPumping("exit3.sh", "", folder, win::SW_HIDE), 3);
    // File and folder names are matched without regard to case.
    EXPECT_EQ(RunProcessAndWait("EXIT3.SH", "ignored args", "c:\\tools\\", win::SW_HIDE), 3);
}

TEST_F(Runners, WhatCannotStartGivesMinusOne)
{
    struct Case {
        const char* file;
        const char* folder;
    } cases[] = {
        {"exit3.sh", "C:\\Tools"},  // joins into C:\Toolsexit3.sh
        {"missing.exe", "C:\\Tools\\"},
        {"exit3.sh", "C:\\No Such Folder\\"},
        {"exit3.sh", "Q:\\Tools\\"},
        {"", "C:\\Tools\\"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.folder) + c.file);
        EXPECT_EQ(RunProcessAndWait(c.file, "", c.folder, win::SW_SHOW), -1);
        EXPECT_EQ(RunProcessAndWaitPumping(c.file, "", c.folder, win::SW_SHOW), -1);
        // A program that never started makes the pumping wait do no passes.
        EXPECT_EQ(LastPumpStats().passes, 0);
        EXPECT_EQ(RunProcessNoWait(c.file, "", c.folder, win::SW_SHOW), -1);
    }
}

// With PATH pointing at an empty folder, no host program can run a Windows executable, so all
// three runners must report -1 rather than fail some other way.
TEST_F(Runners, AWindowsProgramWithoutWineDoesNotStart)
{
    TempMachine::WriteHostFile(tools / "setup.exe", std::string("MZ\x90\0", 4));
    const char* old = std::getenv("PATH");
    std::string saved = old ? old : "";
    fs::create_directories(m.root / "empty-bin");
    ::setenv("PATH", (m.root / "empty-bin").c_str(), 1);
    int waited = RunProcessAndWait("setup.exe", "/S", folder, win::SW_SHOW);
    int pumped = RunProcessAndWaitPumping("setup.exe", "/S", folder, win::SW_SHOW);
    int started = RunProcessNoWait("setup.exe", "/S", folder, win::SW_SHOW);
    ::setenv("PATH", saved.c_str(), 1);
    EXPECT_EQ(waited, -1);
    EXPECT_EQ(pumped, -1);
    EXPECT_EQ(started, -1);
}

TEST_F(Runners, ArgumentsAndFolderReachTheProgram)
{
    // The arguments are split Windows-style: quotes inside a word are removed, and "" becomes an
    // empty argument. The working folder is the given folder.
    ASSERT_EQ(RunProcessAndWait("echo.sh", "-o\"C:\\out dir\" x \"\"", folder, win::SW_SHOW), 0);
    EXPECT_EQ(Echoed(), (std::vector<std::string>{tools.string(), "-oC:\\out dir", "x", ""}));
    ASSERT_EQ(RunProcessAndWaitPumping("echo.sh", "", folder, win::SW_SHOW), 0);
    EXPECT_EQ(Echoed(), std::vector<std::string>{tools.string()});
}

TEST_F(Runners, BadProgramPaths)
{
    // The host could run a name with a tab, Windows cannot.
    Script(tools / "a\tb.sh", "exit 3\n");
    EXPECT_EQ(RunProcessAndWait("a\tb.sh", "", folder, win::SW_SHOW), -1);
    EXPECT_EQ(RunProcessAndWaitPumping("a\tb.sh", "", folder, win::SW_SHOW), -1);
    EXPECT_EQ(RunProcessNoWait("a\tb.sh", "", folder, win::SW_SHOW), -1);
    EXPECT_EQ(RunProcessAndWait("exit3.sh", "", "C:\\To\tols\\", win::SW_SHOW), -1);

    // Other characters outside ASCII are ordinary.
    fs::path dir = m.DriveC() / "Donn\xC3\xA9" "es";
    Script(dir / "pr\xC3\xBC" "fen.sh", "exit 3\n");
    EXPECT_EQ(RunProcessAndWait("pr\xC3\xBC" "fen.sh", "", "C:\\Donn\xC3\xA9" "es\\", win::SW_SHOW), 3);
}

// RunProcessNoWait returns 0 once started. Both runs must have started, and neither finished,
// before the stop file is written. Both waits share one deadline of 20 s.
TEST_F(Runners, NoWaitReturnsWhileTheProgramRunsOn)
{
    EXPECT_EQ(RunProcessNoWait("runon.sh", "", folder, win::SW_SHOW), 0);
    // A second start while the first still runs is started as well.
    EXPECT_EQ(RunProcessNoWait("runon.sh", "", folder, win::SW_SHOW), 0);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (CountFiles("started.") < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(CountFiles("started."), 2);
    EXPECT_EQ(CountFiles("done."), 0);
    TempMachine::WriteHostFile(tools / "stop", "");
    while (CountFiles("done.") < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(CountFiles("done."), 2);
}

// A zero-delay timer stays pending through the plain wait and fires only once events are processed
// afterwards.
TEST_F(Runners, APlainWaitProcessesNoEvents)
{
    EventLoop loop;
    bool fired = false;
    QTimer::singleShot(0, [&] { fired = true; });
    EXPECT_EQ(RunProcessAndWait("exit3.sh", "", folder, win::SW_SHOW), 3);
    EXPECT_FALSE(fired);
    QCoreApplication::processEvents();
    EXPECT_TRUE(fired);
}

// The child has already ended when the pumping wait first looks, so it neither pumps nor sleeps,
// and the timer is still pending.
TEST_F(Runners, AProgramThatEndsBeforeTheFirstLookIsNotPumpedFor)
{
    EventLoop loop;
    bool fired = false;
    QTimer::singleShot(0, [&] { fired = true; });
    gEndBeforeFirstLook = true;
    EXPECT_EQ(RunProcessAndWaitPumping("exit3.sh", "", folder, win::SW_SHOW), 3);
    EXPECT_FALSE(gEndBeforeFirstLook);  // the hold-back was used
    EXPECT_EQ(LastPumpStats().passes, 0);
    EXPECT_EQ(LastPumpStats().sleeps, 0);
    EXPECT_FALSE(fired);
    QCoreApplication::processEvents();
    EXPECT_TRUE(fired);
}

// The stop file is written only by the timer, so the script can only end with 7 if the wait
// processed events. Each pass is followed by one sleep.
TEST_F(Runners, EventsAreProcessedWhileTheProgramRuns)
{
    EventLoop loop;
    // The program ends only once a timer of ours has made its stop file, ~300 ms from now:
    // that timer can only fire inside the pumping wait.
    bool fired = false;
    QTimer::singleShot(300, [&] {
        fired = true;
        TempMachine::WriteHostFile(tools / "stop", "");
    });
    EXPECT_EQ(RunProcessAndWaitPumping("waiter.sh", "", folder, win::SW_SHOW), 7);
    EXPECT_TRUE(fired);
    PumpStats stats = LastPumpStats();
    EXPECT_GE(stats.passes, 2);
    EXPECT_EQ(stats.sleeps, stats.passes);
}

// The host runner passes its argument vector without any quote handling and takes a host working
// folder. A missing program or a missing folder gives -1.
TEST_F(Runners, HostProgramsRunPumpedWithTheirArgumentVector)
{
    std::vector<std::string> argv = {(tools / "echo.sh").string(), "a \"b\"", "C:\\x\\"};
    EXPECT_EQ(RunHostProcessAndWaitPumping(argv, m.DriveC()), 0);
    EXPECT_EQ(Echoed(), (std::vector<std::string>{m.DriveC().string(), "a \"b\"", "C:\\x\\"}));
    EXPECT_EQ(RunHostProcessAndWaitPumping({(tools / "exit3.sh").string()}, tools), 3);
    EXPECT_EQ(RunHostProcessAndWaitPumping({(tools / "missing").string()}, tools), -1);
    EXPECT_EQ(RunHostProcessAndWaitPumping({(tools / "exit3.sh").string()}, m.root / "missing"), -1);
}

// md5sum's first 32 characters are the hex digest. They are upper-cased to match FileMD5Hex. An
// empty result means popen failed.
std::string Md5sumOf(const fs::path& file)
{
    std::string cmd = "md5sum '" + file.string() + "'";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p)
        return {};
    char buf[64] = {};
    std::size_t n = std::fread(buf, 1, 32, p);
    ::pclose(p);
    std::string hex(buf, n);
    for (char& c : hex)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return hex;
}

// Both forms are checked: the one that returns the digest and the one that writes it to an output.
// The Windows path is matched without regard to case.
TEST(FileMD5Hex, KnownDigests)
{
    TempMachine m;
    // The test suite of RFC 1321.
    struct Case {
        std::string text;
        const char* md5;
    } cases[] = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"a", "0CC175B9C0F1B6A831C399E269772661"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
        {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "D174AB98D277D9F5A5611C2C9F419D9F"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57EDF4A22BE3C955AC49DA2E2107B67A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TempMachine::WriteHostFile(m.DriveC() / "Data" / "vector.bin", c.text);
        EXPECT_EQ(FileMD5Hex("C:\\DATA\\Vector.bin"), c.md5);
        std::string out = "previous";
        FileMD5Hex("c:\\data\\vector.bin", out);
        EXPECT_EQ(out, c.md5);
    }
}

TEST(FileMD5Hex, LargeFilesAgreeWithMd5sum)
{
    TempMachine m;
    // Several read blocks and a ragged end.
    std::string data(3 * 1024 * 1024 + 12345, '\0');
    std::uint32_t x = 12345;
    for (char& c : data) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    fs::path host = m.DriveC() / "update.xvp";
    TempMachine::WriteHostFile(host, data);
    std::string hash = FileMD5Hex("C:\\update.xvp");
    // The digest is 32 upper-case hex digits.
    ASSERT_EQ(hash.size(), 32u);
    EXPECT_EQ(hash.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_EQ(hash, Md5sumOf(host));
}

// Missing files, folders, bad names and unknown drives all throw, and the output string keeps its
// old value.
TEST(FileMD5Hex, WhatCannotBeReadThrows)
{
    TempMachine m;
    fs::create_directories(m.DriveC() / "folder");
    std::string hash = "kept";
    EXPECT_THROW(FileMD5Hex("C:\\missing.bin", hash), std::exception);
    EXPECT_THROW(FileMD5Hex("C:\\nodir\\missing.bin", hash), std::exception);
    EXPECT_THROW(FileMD5Hex("C:\\folder", hash), std::exception);
    EXPECT_THROW(FileMD5Hex("C:\\bad|name", hash), std::exception);
    EXPECT_THROW(FileMD5Hex("Q:\\x", hash), std::exception);
    EXPECT_EQ(hash, "kept");
}

// Folders and links to folders count. Files, links to files, broken links, bad names, unknown
// drives and an empty path do not.
TEST(DirExists, TableOfPaths)
{
    TempMachine m;
    fs::path c = m.DriveC();
    fs::create_directories(c / "Folder");
    TempMachine::WriteHostFile(c / "file.txt", "x");
    fs::create_directory_symlink(c / "Folder", c / "folderlink");
    fs::create_symlink(c / "file.txt", c / "filelink");
    fs::create_directory_symlink(c / "gone", c / "brokenlink");
    // A relative target naming the link itself, so resolving anything below it fails with a link
    // loop rather than not-found.
    fs::create_directory_symlink("loop", c / "loop");
    struct Case {
        const char* path;
        bool exists;
    } cases[] = {
        {"C:\\Folder", true},
        {"c:\\FOLDER\\", true},
        {"C:\\", true},
        {"C:\\file.txt", false},
        {"C:\\missing", false},
        {"C:\\missing\\deeper", false},
        {"C:\\Folder\\bad|name", false},
        {"C:\\Folder\\a:b", false},
        {"Q:\\Folder", false},
        {"", false},
        {"C:\\folderlink", true},
        {"C:\\filelink", false},
        {"C:\\brokenlink", false},
        // Neither missing nor a bad name: something is there that cannot be read.
        {"C:\\loop\\x", true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.path);
        EXPECT_EQ(DirExists(k.path), k.exists);
    }
}

}  // namespace
