/*
 * Checks named mutexes, Windows command-line splitting and process creation over a throwaway
 * machine. A mutex name is held through a lock file at MutexLockPath. A helper program,
 * hold_mutex, creates the mutex in a child process, writes the last-error code it saw to a ready
 * file, and holds on until a stop file appears. The Child and StopFile helpers make sure children
 * end and handles close even when an expectation fails. Each test builds its own names from the
 * pid and a counter, so runs and tests never share a name.
 */
#include "Handles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "LastError.h"
#include "Machine.h"
#include "Pinned.h"
#include "TempMachine.h"
#include "programs/TestPrograms.h"

namespace fs = std::filesystem;
using namespace win;

namespace {

// The pid keeps names apart across test processes, and the counter keeps them apart within one.
std::string UniqueMutexName()
{
    static std::atomic<int> counter{0};
    return "TEST_SETUP_MUTEX_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + "-{A1E9AC99D68E}";
}

// Creates the stop file when it goes out of scope, so no child outlives a failed test.
struct StopFile {
    // The file whose appearance tells a waiting child to end.
    fs::path path;
    explicit StopFile(fs::path p) : path(std::move(p)) {}
    void Now() const { testprog::WriteFileWhole(path, "stop"); }
    ~StopFile()
    {
        std::error_code ec;
        // The destructor writes the file only if Now has not already done so.
        if (!fs::exists(path, ec))
            Now();
    }
};

// Owns a started child's handles. Finish waits up to 30 s, reads the exit code and clears info, so
// the destructor's wait and close then do nothing.
struct Child {
    PROCESS_INFORMATION info;
    ~Child()
    {
        if (info.hProcess) {
            WaitForSingleObject(info.hProcess, 30000);
            CloseHandle(info.hProcess);
            CloseHandle(info.hThread);
        }
    }
    DWORD Finish()
    {
        EXPECT_EQ(WaitForSingleObject(info.hProcess, 30000), WAIT_OBJECT_0);
        DWORD code = 0xDEAD;
        EXPECT_TRUE(GetExitCodeProcess(info.hProcess, code));
        CloseHandle(info.hProcess);
        CloseHandle(info.hThread);
        info = {};
        return code;
    }
};

// Starts hold_mutex and waits until it has made its call; returns the last-error code it saw.
DWORD StartHolder(Child& child, const std::string& name, const fs::path& dir, const StopFile& stop,
                  const std::string& tag)
{
    fs::path ready = dir / ("ready-" + tag);
    // hold_mutex takes the mutex name, the ready file to report to, and the stop file to wait for.
    std::vector<std::string> argv = {testprog::Program("hold_mutex").string(), name, ready.string(), stop.path.string()};
    EXPECT_TRUE(CreateHostProcess(argv, dir, child.info));
    EXPECT_TRUE(testprog::WaitForFile(ready));
    // The ready file holds the child's last-error code as decimal text.
    return static_cast<DWORD>(std::stoul(testprog::ReadFileText(ready)));
}

TEST(NamedMutex, ASecondCreateInTheSameProcessFindsItTaken)
{
    TempMachine m;
    std::string name = UniqueMutexName();
    // A nonzero code is planted so that ERROR_SUCCESS afterwards proves CreateMutex set it.
    SetLastError(77);
    HANDLE first = CreateMutex(true, name);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    // Start-up gives up ownership at once and keeps the handle: the name stays taken.
    EXPECT_TRUE(ReleaseMutex(first));

    // Even after release, an open handle keeps the name taken. A second create in the same process
    // still returns a handle but reports ERROR_ALREADY_EXISTS, whatever the initial-owner flag.
    HANDLE second = CreateMutex(true, name);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_TRUE(CloseHandle(second));
    HANDLE third = CreateMutex(false, name);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    CloseHandle(third);

    HANDLE other = CreateMutex(true, UniqueMutexName());
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    CloseHandle(other);

    // Closing the last handle frees the name, so the next create succeeds.
    EXPECT_TRUE(CloseHandle(first));
    HANDLE again = CreateMutex(true, name);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    CloseHandle(again);
}

TEST(NamedMutex, AnotherProcessHoldingItAndLettingGo)
{
    TempMachine m;
    std::string name = UniqueMutexName();

    // We hold it: a second instance is told so.
    HANDLE ours = CreateMutex(true, name);
    ASSERT_EQ(GetLastError(), ERROR_SUCCESS);
    {
        StopFile stop(m.root / "stop-a");
        Child child;
        // The child is told the name exists while this process holds it, and it ends with 0 once
        // stopped.
        EXPECT_EQ(StartHolder(child, name, m.root, stop, "a"), ERROR_ALREADY_EXISTS);
        stop.Now();
        EXPECT_EQ(child.Finish(), 0u);
    }
    CloseHandle(ours);

    // The child holds it: we are told so, until it has ended.
    StopFile stop(m.root / "stop-b");
    Child child;
    EXPECT_EQ(StartHolder(child, name, m.root, stop, "b"), ERROR_SUCCESS);
    HANDLE mine = CreateMutex(true, name);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    CloseHandle(mine);
    stop.Now();
    EXPECT_EQ(child.Finish(), 0u);
    mine = CreateMutex(true, name);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    CloseHandle(mine);
}

TEST(NamedMutex, AKilledHolderFreesTheName)
{
    TempMachine m;
    std::string name = UniqueMutexName();
    StopFile stop(m.root / "stop");
    Child child;
    ASSERT_EQ(StartHolder(child, name, m.root, stop, "k"), ERROR_SUCCESS);
    // A killed holder cannot release anything itself. Finish reports the kill as 128 plus the
    // signal number (137 for SIGKILL), and the name is free afterwards.
    ASSERT_EQ(::kill(static_cast<pid_t>(child.info.dwProcessId), SIGKILL), 0);
    EXPECT_EQ(child.Finish(), 128u + SIGKILL);
    HANDLE mine = CreateMutex(true, name);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    CloseHandle(mine);
}

TEST(NamedMutex, AChildWeStartedDoesNotKeepOurMutexAlive)
{
    TempMachine m;
    std::string name = UniqueMutexName();
    HANDLE ours = CreateMutex(true, name);
    ASSERT_EQ(GetLastError(), ERROR_SUCCESS);

    StopFile stop(m.root / "stop");
    Child child;
    STARTUPINFO si;
    std::string cmd = "\"" + TempMachine::Win(testprog::Program("wait_file")) + "\" " + stop.path.string();
    // The child is started while this process still holds the mutex; closing our handle right
    // after must free the name, though the child runs on.
    ASSERT_TRUE(CreateProcess(cmd, CREATE_NEW_CONSOLE | NORMAL_PRIORITY_CLASS, "C:\\", si, child.info));
    CloseHandle(ours);
    ASSERT_EQ(WaitForSingleObject(child.info.hProcess, 0), WAIT_TIMEOUT);
    // The kernel lets the parent go on a moment before the child's exec has closed what it
    // must not keep; the name is free within a short while, never held for the child's life.
    HANDLE again = nullptr;
    // Up to 200 tries 10 ms apart, about 2 s, for the name to come free.
    for (int tries = 0; tries < 200; ++tries) {
        again = CreateMutex(true, name);
        if (GetLastError() == ERROR_SUCCESS)
            break;
        CloseHandle(again);
        again = nullptr;
        Sleep(10);
    }
    EXPECT_NE(again, nullptr);
    if (again)
        CloseHandle(again);
    // The child is still running, so the name came free without the child ending.
    EXPECT_EQ(WaitForSingleObject(child.info.hProcess, 0), WAIT_TIMEOUT);
    stop.Now();
    EXPECT_EQ(child.Finish(), 0u);
}

TEST(NamedMutex, NamesLiveInTheMachineFolderWhateverTheTemporaryFolder)
{
    TempMachine m;
    std::string name = UniqueMutexName();
    HANDLE ours = CreateMutex(true, name);
    ASSERT_EQ(GetLastError(), ERROR_SUCCESS);
    fs::path lock = MutexLockPath(name);
    // The lock file lies in a folder directly under the machine root, not in the host's temporary
    // folder.
    EXPECT_EQ(lock.parent_path().parent_path(), m.root);
    EXPECT_TRUE(fs::is_regular_file(lock));
    EXPECT_FALSE(fs::exists(fs::temp_directory_path() / lock.filename()));

    // A second instance with another temporary and runtime folder is still told so.
    fs::path elsewhere = m.root / "elsewhere";
    fs::create_directories(elsewhere);
    struct Env {
        const char* name;
        std::string old;
        bool had;
    } env[] = {{"TMPDIR", "", false}, {"XDG_RUNTIME_DIR", "", false}};
    // TMPDIR and XDG_RUNTIME_DIR are redirected so the child inherits them. They are restored
    // right after the start, before the result is checked, so the test process keeps its own
    // values.
    for (auto& e : env) {
        if (const char* v = std::getenv(e.name)) {
            e.old = v;
            e.had = true;
        }
        ::setenv(e.name, elsewhere.c_str(), 1);
    }
    StopFile stop(m.root / "stop");
    Child child;
    DWORD seen = StartHolder(child, name, m.root, stop, "t");
    for (auto& e : env) {
        if (e.had)
            ::setenv(e.name, e.old.c_str(), 1);
        else
            ::unsetenv(e.name);
    }
    EXPECT_EQ(seen, ERROR_ALREADY_EXISTS);
    stop.Now();
    EXPECT_EQ(child.Finish(), 0u);
    // The child found the same lock file and made none under the redirected folders.
    EXPECT_FALSE(fs::exists(elsewhere / lock.filename()));
    CloseHandle(ours);
}

TEST(NamedMutex, AnythingButOurOwnFileInPlaceOfTheLockFailsTheCall)
{
    // A file or folder of another user is refused even where it could be opened (running as
    // root, it always can); so is a folder or a fifo in place of the file. A link is never
    // followed, so nothing is made where it points.
    struct Row {
        const char* what;
        DWORD error;
    } rows[] = {
        {"another user's file", ERROR_ACCESS_DENIED},
        {"another user's folder of names", ERROR_ACCESS_DENIED},
        {"folder", ERROR_ACCESS_DENIED},
        {"fifo", ERROR_ACCESS_DENIED},
        {"link to a missing file", ERROR_CANTOPEN},
        {"link to a file", ERROR_CANTOPEN},
        {"link to the folder of names", ERROR_PATH_NOT_FOUND},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TempMachine m;
        std::string name = UniqueMutexName();
        fs::path lock = MutexLockPath(name);
        fs::path target = m.root / "target";
        fs::create_directories(lock.parent_path());
        std::string what = row.what;
        // 65534 serves as an owner other than the test's.
        const uid_t nobody = 65534;
        if (what == "another user's file") {
            TempMachine::WriteHostFile(lock, "");
            fs::permissions(lock, fs::perms(0666));
            // Handing a file to another user needs root; without it the row is skipped.
            if (::chown(lock.c_str(), nobody, nobody) != 0)
                continue;  // only root can hand a file to another user
        } else if (what == "another user's folder of names") {
            fs::permissions(lock.parent_path(), fs::perms(0777));
            if (::chown(lock.parent_path().c_str(), nobody, nobody) != 0)
                continue;
        } else if (what == "folder")
            fs::create_directory(lock);
        else if (what == "fifo")
            ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0);
        else if (what == "link to a missing file")
            fs::create_symlink(target, lock);
        else if (what == "link to a file") {
            TempMachine::WriteHostFile(target, "someone's file");
            fs::create_symlink(target, lock);
        } else {
            // The folder of names is replaced by a link to a folder made only afterwards. An empty
            // target afterwards shows nothing was created through the link.
            fs::remove(lock.parent_path());
            fs::create_directory_symlink(target, lock.parent_path());
            fs::create_directory(target);
        }
        SetLastError(0);
        HANDLE h = CreateMutex(true, name);
        EXPECT_EQ(h, nullptr);
        EXPECT_EQ(GetLastError(), row.error);
        if (h)
            CloseHandle(h);
        if (what == "another user's file") {
            // The other user's file is left at 0 bytes, so it was not written.
            EXPECT_EQ(fs::file_size(lock), 0u);
        }
        if (what == "link to a missing file") {
            EXPECT_FALSE(fs::exists(target));
        }
        if (what == "link to a file") {
            EXPECT_EQ(TempMachine::ReadHostFile(target), "someone's file");
        }
        if (what == "link to the folder of names") {
            EXPECT_TRUE(fs::is_empty(target));
        }
    }
}

// The first token is split with no escapes, so a backslash before its closing quote stays. For
// later arguments, an even run of 2n backslashes before a quote gives n backslashes and the quote
// opens or closes. An odd run gives n backslashes and a literal quote: a\\\"b becomes a\"b.
// Backslashes not before a quote stay as they are. A doubled quote inside quotes is a literal
// quote, and a missing closing quote ends the argument at the end of the line.
TEST(CommandLine, SplitByTheWindowsRules)
{
    struct Case {
        std::string line;
        std::vector<std::string> args;
    } cases[] = {
        {"\"C:\\Program Files\\App\\setup.exe\" /S", {"C:\\Program Files\\App\\setup.exe", "/S"}},
        {"\"C:\\Program Files\\App\\setup.exe\" ", {"C:\\Program Files\\App\\setup.exe"}},
        {"C:\\app\\x.exe a b", {"C:\\app\\x.exe", "a", "b"}},
        // The program name knows no escapes: a backslash before its closing quote stays.
        {"\"C:\\data\\\" x", {"C:\\data\\", "x"}},
        {"\"C:\\a\"b c", {"C:\\a", "b", "c"}},
        {"p \"a b\" \"c d\"e", {"p", "a b", "c de"}},
        {"p a\\\\\\\"b", {"p", "a\\\"b"}},
        {"p a\\\\\"b c\"", {"p", "a\\b c"}},
        {"p a\\\\b \\\\server\\share", {"p", "a\\\\b", "\\\\server\\share"}},
        {"p \"\\\\\"", {"p", "\\"}},
        {"p \\\"", {"p", "\""}},
        {"p \"a\"\"b\"", {"p", "a\"b"}},
        {"p \"\"\"\"", {"p", "\""}},
        {"p a\"\"b", {"p", "ab"}},
        {"p \"\"", {"p", ""}},
        {"p \"\" \"\" x", {"p", "", "", "x"}},
        {"p\ta\t\t b ", {"p", "a", "b"}},
        {"p \"a\tb\"", {"p", "a\tb"}},
        {"p a\"b c\"d", {"p", "ab cd"}},
        {"p \"unterminated arg", {"p", "unterminated arg"}},
        {"\"unterminated program", {"unterminated program"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(CommandLineToArgv(c.line), c.args);
    }
}

// Each test gets a Work Dir and a bin folder on C:. ECHO_ARGS_OUT names the file that echo_args
// and the test scripts write their folder and arguments to, one per line. PATH is saved here and
// restored in TearDown.
class Processes : public ::testing::Test {
protected:
    void SetUp() override
    {
        out = m.root / "echo.out";
        ::setenv("ECHO_ARGS_OUT", out.c_str(), 1);
        fs::create_directories(m.DriveC() / "Work Dir");
        fs::create_directories(m.DriveC() / "bin");
        if (const char* p = std::getenv("PATH"))
            oldPath = p;
    }
    void TearDown() override
    {
        ::unsetenv("ECHO_ARGS_OUT");
        ::setenv("PATH", oldPath.c_str(), 1);
    }
    // Runs a command line to its end; the exit code, or -1 when it did not start.
    long long Run(const std::string& cmd, const std::string& folder)
    {
        STARTUPINFO si;
        si.dwFlags = STARTF_USESHOWWINDOW;
        si.wShowWindow = SW_SHOW;
        PROCESS_INFORMATION info;
        // A failed start must leave no process handle. Returning -1 in a long long keeps it apart
        // from every DWORD exit code.
        if (!CreateProcess(cmd, CREATE_NEW_CONSOLE | NORMAL_PRIORITY_CLASS, folder, si, info)) {
            EXPECT_EQ(info.hProcess, nullptr);
            return -1;
        }
        EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), WAIT_OBJECT_0);
        DWORD code = 0;
        EXPECT_TRUE(GetExitCodeProcess(info.hProcess, code));
        CloseHandle(info.hProcess);
        CloseHandle(info.hThread);
        return code;
    }
    void WriteScript(const fs::path& file, const std::string& text)
    {
        TempMachine::WriteHostFile(file, text);
        // Mode 0744 makes the script runnable by its owner.
        fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    }
    // Splits the output file on newlines. Text after the last newline is dropped.
    std::vector<std::string> Echoed()
    {
        std::vector<std::string> lines;
        std::string text = testprog::ReadFileText(out), line;
        for (char c : text) {
            if (c == '\n') {
                lines.push_back(line);
                line.clear();
            } else {
                line += c;
            }
        }
        return lines;
    }
    TempMachine m;
    fs::path out;
    std::string oldPath;
};

TEST_F(Processes, ANativeProgramGetsItsArgumentsAndFolder)
{
    // The working folder is given in lower case with a trailing backslash and still resolves to
    // the host's Work Dir, which the program prints first. a\"b arrives as a"b, and a quoted empty
    // argument arrives as an empty string.
    std::string cmd = "\"" + TempMachine::Win(testprog::Program("echo_args")) + "\" one \"two words\" C:\\x\\ a\\\"b \"\"";
    ASSERT_EQ(Run(cmd, "c:\\work dir\\"), 0);
    EXPECT_EQ(Echoed(), (std::vector<std::string>{(m.DriveC() / "Work Dir").string(), "one", "two words", "C:\\x\\",
                                                  "a\"b", ""}));
}

TEST_F(Processes, AScriptWithAnInterpreterLineRunsDirectly)
{
    WriteScript(m.DriveC() / "bin" / "echo.sh",
                "#!/bin/sh\nprintf '%s\\n' \"$(pwd -P)\" \"$@\" > \"$ECHO_ARGS_OUT\"\nexit 4\n");
    // The script's exit code 4 comes back through Run. The script's folder name is given in upper
    // case and still found.
    ASSERT_EQ(Run("\"C:\\BIN\\echo.sh\" -x \"y z\"", "C:\\Work Dir"), 4);
    EXPECT_EQ(Echoed(), (std::vector<std::string>{(m.DriveC() / "Work Dir").string(), "-x", "y z"}));
}

TEST_F(Processes, AWindowsProgramNeedsWine)
{
    // The file starts with Windows program bytes. With no wine on PATH it cannot start and fails
    // with bad-format.
    TempMachine::WriteHostFile(m.DriveC() / "bin" / "setup.exe", "MZPE");
    fs::path emptyBin = m.root / "empty-bin";
    fs::create_directories(emptyBin);
    ::setenv("PATH", emptyBin.c_str(), 1);
    SetLastError(0);
    EXPECT_EQ(Run("\"C:\\bin\\setup.exe\" /S", "C:\\Work Dir\\"), -1);
    EXPECT_EQ(GetLastError(), ERROR_BAD_FORMAT);

    // With wine on PATH, wine runs it with the arguments; it reads the program that was opened
    // and judged, by its descriptor's path.
    fs::path fakeBin = m.root / "fake-bin";
    // The fake wine prints its folder, the opened program from its third byte on ("PE" of "MZPE"),
    // its first argument, which is a /proc/self/fd path, and then the remaining arguments.
    WriteScript(fakeBin / "wine", "#!/bin/sh\nprintf '%s\\n' \"$(pwd -P)\" \"$(/usr/bin/tail -c +3 \"$1\")\" \"$@\" > "
                                  "\"$ECHO_ARGS_OUT\"\nexit 9\n");
    ::setenv("PATH", (emptyBin.string() + ":" + fakeBin.string()).c_str(), 1);
    EXPECT_EQ(Run("\"C:\\bin\\setup.exe\" /S \"a b\"", "C:\\Work Dir\\"), 9);
    std::vector<std::string> echoed = Echoed();
    ASSERT_EQ(echoed.size(), 5u);
    EXPECT_EQ(echoed[0], (m.DriveC() / "Work Dir").string());
    EXPECT_EQ(echoed[1], "PE");
    EXPECT_EQ(echoed[2].rfind("/proc/self/fd/", 0), 0u) << echoed[2];
    EXPECT_EQ((std::vector<std::string>{echoed[3], echoed[4]}), (std::vector<std::string>{"/S", "a b"}));
}

TEST_F(Processes, WhatCannotStart)
{
    WriteScript(m.DriveC() / "bin" / "notes.exe", "just text, no program\n");
    fs::copy_file(testprog::Program("exit_code"), m.DriveC() / "bin" / "code.exe");
    struct Case {
        std::string cmd;
        std::string folder;
        DWORD error;
    } cases[] = {
        {"\"C:\\bin\\code.exe\" 1", "C:\\No Such Folder\\", ERROR_DIRECTORY},
        {"\"C:\\bin\\code.exe\" 1", "Q:\\", ERROR_DIRECTORY},
        {"\"C:\\bin\\missing.exe\" 1", "C:\\", ERROR_FILE_NOT_FOUND},
        {"\"C:\\bin\" 1", "C:\\", ERROR_FILE_NOT_FOUND},
        {"\"C:\\bin\\code\\\" 1", "C:\\", ERROR_FILE_NOT_FOUND},
        {"\"C:\\bin\\co\tde.exe\" 1", "C:\\", ERROR_INVALID_NAME},
        {"\"\" 1", "C:\\", ERROR_FILE_NOT_FOUND},
        {"", "C:\\", ERROR_FILE_NOT_FOUND},
        {"\"C:\\bin\\notes.exe\"", "C:\\", 193},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmd + " in " + c.folder);
        SetLastError(0);
        EXPECT_EQ(Run(c.cmd, c.folder), -1);
        EXPECT_EQ(GetLastError(), c.error);
    }
}

// Windows starts a file by what it is, not by a mode bit: a program that came without one (from
// an archive made on Windows, or downloaded) still runs, and nothing runs that is neither a
// native program nor a script with an interpreter line.
TEST_F(Processes, ProgramsRunWhateverTheirModeBits)
{
    const fs::path bin = m.DriveC() / "bin";
    // exit_code exits with its argument, so the copies started with 11 return 11.
    fs::copy_file(testprog::Program("exit_code"), bin / "plain.exe");
    fs::copy_file(testprog::Program("exit_code"), bin / "setid.exe");
    TempMachine::WriteHostFile(bin / "script.exe", "#!/bin/sh\nexit $1\n");
    TempMachine::WriteHostFile(bin / "witharg.exe", "#!/bin/sh -e\nfalse\nexit 7\n");
    TempMachine::WriteHostFile(bin / "relative.exe", "#!sh\nexit 5\n");
    // 400 spaces make the first line longer than the host reads for an interpreter line.
    TempMachine::WriteHostFile(bin / "noline.exe", "#!/bin/sh" + std::string(400, ' ') + "\nexit 5\n");
    ::chmod((bin / "plain.exe").c_str(), 0644);
    ::chmod((bin / "setid.exe").c_str(), 06644);
    ::chmod((bin / "script.exe").c_str(), 0644);
    ::chmod((bin / "witharg.exe").c_str(), 0600);
    ::chmod((bin / "relative.exe").c_str(), 0755);
    ::chmod((bin / "noline.exe").c_str(), 0755);
    // setid.exe starts with 06644 and ends 0744, so starting it drops the set-id bits and adds the
    // owner's execute bit. Scripts keep their mode. witharg.exe exits 1 because sh -e stops at
    // false.
    struct Case {
        std::string name;
        long long code;        // -1: did not start
        mode_t modeAfter;      // the file's mode bits once started
    } cases[] = {
        {"plain.exe", 11, 0744},
        // The owner's execute bit comes without the set-user and set-group bits.
        {"setid.exe", 11, 0744},
        // A script is read by its interpreter; the file keeps its mode.
        {"script.exe", 11, 0644},
        {"witharg.exe", 1, 0600},
        // An interpreter must be named by its full path; a line longer than the host reads is
        // no interpreter line.
        {"relative.exe", -1, 0755},
        {"noline.exe", -1, 0755},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetLastError(0);
        EXPECT_EQ(Run("\"C:\\bin\\" + c.name + "\" 11", "C:\\"), c.code);
        if (c.code == -1)
            EXPECT_EQ(GetLastError(), 193u);
        struct stat st {};
        ASSERT_EQ(::stat((bin / c.name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.modeAfter);
    }
}

// A program below a pinned folder (the install folder, which every user may change) is opened
// without following a link on the way or at the file itself, and the child runs what was opened.
TEST_F(Processes, BelowAPinnedFolderNoLinkLeadsToTheProgram)
{
    const fs::path product = m.DriveC() / "Games" / "Orbis";
    const fs::path outside = m.DriveC() / "Elsewhere";
    fs::create_directories(product / "bin");
    fs::create_directories(product / "Work");
    fs::create_directories(outside);
    const std::string marker = (m.root / "ran-outside").string();
    // This script touches the marker when it runs, so the marker's absence at the end proves no
    // link led to it.
    WriteScript(outside / "tool.exe", "#!/bin/sh\ntouch '" + marker + "'\n");
    WriteScript(product / "bin" / "tool.exe", "#!/bin/sh\nprintf '%s\\n' \"$(pwd -P)\" \"$@\" > \"$ECHO_ARGS_OUT\"\n");
    // Links into the folder outside: one in the path, one at the program file, one as a working
    // folder.
    fs::create_directory_symlink(outside, product / "linked");
    fs::create_symlink(outside / "tool.exe", product / "bin" / "alias.exe");
    fs::create_directory_symlink(outside, product / "WorkLink");

    FolderPin pin("C:\\Games\\Orbis");
    ASSERT_TRUE(pin.Pinned());
    // A plain path below the pin runs, and the folder printed is the real Work folder.
    ASSERT_EQ(Run("\"C:\\Games\\Orbis\\bin\\tool.exe\" a \"b c\"", "C:\\Games\\Orbis\\Work\\"), 0);
    EXPECT_EQ(Echoed(), (std::vector<std::string>{(product / "Work").string(), "a", "b c"}));
    struct Case {
        std::string cmd;
        std::string folder;
        DWORD error;
    } cases[] = {
        {"\"C:\\Games\\Orbis\\linked\\tool.exe\"", "C:\\Games\\Orbis\\", ERROR_ACCESS_DENIED},
        {"\"C:\\Games\\Orbis\\bin\\alias.exe\"", "C:\\Games\\Orbis\\", ERROR_ACCESS_DENIED},
        {"\"C:\\Games\\Orbis\\bin\\alias\"", "C:\\Games\\Orbis\\", ERROR_ACCESS_DENIED},
        {"\"C:\\Games\\Orbis\\bin\\tool.exe\"", "C:\\Games\\Orbis\\WorkLink\\", ERROR_DIRECTORY},
        {"\"C:\\Games\\Orbis\\bin\\tool.exe\"", "C:\\Games\\Orbis\\linked\\sub\\", ERROR_DIRECTORY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmd + " in " + c.folder);
        SetLastError(0);
        EXPECT_EQ(Run(c.cmd, c.folder), -1);
        EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(Processes, ANameWithoutExtensionFindsTheExe)
{
    fs::copy_file(testprog::Program("exit_code"), m.DriveC() / "bin" / "tool.exe");
    // The name without extension finds tool.exe, in any case, but a .bat name does not find the
    // .exe.
    EXPECT_EQ(Run("\"C:\\bin\\tool\" 12", "C:\\"), 12);
    EXPECT_EQ(Run("\"C:\\BIN\\TOOL\" 13", "C:\\"), 13);
    EXPECT_EQ(Run("\"C:\\bin\\tool.bat\" 13", "C:\\"), -1);
}

TEST_F(Processes, NonAsciiFoldersAndNamesWork)
{
    // The literal is split so each hex escape stops before the letters that follow, which are
    // themselves hex digits. The UTF-8 names must pass unchanged to the host.
    fs::path dir = m.DriveC() / "Donn\xC3\xA9" "es";
    fs::create_directories(dir);
    fs::copy_file(testprog::Program("exit_code"), dir / "\xC3\xBC" "bung.exe");
    EXPECT_EQ(Run("\"C:\\Donn\xC3\xA9" "es\\\xC3\xBC" "bung.exe\" 21", "C:\\Donn\xC3\xA9" "es\\"), 21);
}

TEST_F(Processes, ExitCodesAndWaiting)
{
    // 255 is the largest code a host process can exit with.
    for (int code : {0, 3, 255}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(Run("\"" + TempMachine::Win(testprog::Program("exit_code")) + "\" " + std::to_string(code), "C:\\"),
                  code);
    }

    StopFile stop(m.root / "stop");
    Child child;
    STARTUPINFO si;
    ASSERT_TRUE(CreateProcess("\"" + TempMachine::Win(testprog::Program("wait_file")) + "\" " + stop.path.string(), 0,
                              "C:\\", si, child.info));
    EXPECT_NE(child.info.dwProcessId, 0u);
    // A zero timeout and a 30 ms timeout both return WAIT_TIMEOUT while the child waits for the
    // stop file, and its exit code reads STILL_ACTIVE.
    EXPECT_EQ(WaitForSingleObject(child.info.hProcess, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(child.info.hProcess, 30), WAIT_TIMEOUT);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(child.info.hProcess, code));
    EXPECT_EQ(code, STILL_ACTIVE);
    stop.Now();
    EXPECT_EQ(WaitForSingleObject(child.info.hProcess, 20000), WAIT_OBJECT_0);
    // Asking again after the end gives the same answer.
    EXPECT_EQ(WaitForSingleObject(child.info.hProcess, 0), WAIT_OBJECT_0);
    EXPECT_EQ(child.Finish(), 0u);
}

TEST_F(Processes, WrongHandles)
{
    SetLastError(0);
    // A null handle fails the wait with invalid-handle.
    EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // A mutex handle is no process, so both the exit-code query and the wait fail on it.
    HANDLE mutex = CreateMutex(false, UniqueMutexName());
    DWORD code = 5;
    EXPECT_FALSE(GetExitCodeProcess(mutex, code));
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_FAILED);
    CloseHandle(mutex);
    EXPECT_FALSE(CloseHandle(nullptr));
}

TEST_F(Processes, HostProgramsGetTheirArgumentsUntouched)
{
    Child child;
    // The arguments go to the host program as given, with quotes, backslashes and empty strings
    // untouched and no Windows quoting applied.
    std::vector<std::string> argv = {testprog::Program("echo_args").string(), "a \"b\"", "\\\\", "", "C:\\x y\\"};
    ASSERT_TRUE(CreateHostProcess(argv, m.DriveC() / "Work Dir", child.info));
    EXPECT_EQ(child.Finish(), 0u);
    EXPECT_EQ(Echoed(),
              (std::vector<std::string>{(m.DriveC() / "Work Dir").string(), "a \"b\"", "\\\\", "", "C:\\x y\\"}));

    PROCESS_INFORMATION info;
    // A missing working folder gives ERROR_DIRECTORY, and a missing program gives file-not-found
    // with no process handle.
    EXPECT_FALSE(CreateHostProcess(argv, m.root / "missing", info));
    EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
    EXPECT_FALSE(CreateHostProcess({(m.root / "missing-program").string()}, m.root, info));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(info.hProcess, nullptr);
}

}  // namespace
