#include "Handles.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <linux/close_range.h>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "HostFile.h"
#include "LastError.h"
#include "Machine.h"
#include "Pinned.h"
#include "Trust.h"

extern char** environ;

namespace fs = std::filesystem;

namespace win {

namespace {

class MutexObject : public KernelObject {
public:
    explicit MutexObject(int f) : fd(f) {}
    ~MutexObject() override
    {
        if (fd >= 0)
            ::close(fd);
    }
    int fd;
};

class ProcessObject : public KernelObject {
public:
    explicit ProcessObject(pid_t p) : pid(p) {}
    ~ProcessObject() override;
    pid_t pid;
    bool reaped = false;
    DWORD exitCode = STILL_ACTIVE;

    bool TryReap(bool block)
    {
        if (reaped)
            return true;
        int status = 0;
        pid_t r;
        do {
            r = ::waitpid(pid, &status, block ? 0 : WNOHANG);
        } while (r < 0 && errno == EINTR);
        if (r == pid) {
            reaped = true;
            if (WIFEXITED(status))
                exitCode = static_cast<DWORD>(WEXITSTATUS(status));
            else if (WIFSIGNALED(status))
                exitCode = 128u + static_cast<DWORD>(WTERMSIG(status));
            return true;
        }
        if (r < 0) {
            // Not our child any more: count it as ended.
            reaped = true;
            exitCode = 0xFFFFFFFFu;
            return true;
        }
        return false;
    }
};

class ThreadObject : public KernelObject {};

// Children whose handles were closed while they ran; reaped as they end so none stays a zombie.
std::vector<pid_t>& Orphans()
{
    static std::vector<pid_t> orphans;
    return orphans;
}

void ReapOrphans()
{
    auto& list = Orphans();
    std::erase_if(list, [](pid_t p) {
        int status;
        pid_t r = ::waitpid(p, &status, WNOHANG);
        return r == p || r < 0;
    });
}

ProcessObject::~ProcessObject()
{
    if (!TryReap(false))
        Orphans().push_back(pid);
}

std::string MutexFileName(const std::string& name)
{
    std::string safe;
    for (unsigned char c : name)
        safe += (std::isalnum(c) || c == '-' || c == '_' || c == '.') ? static_cast<char>(c) : '_';
    return "mutex-" + safe + ".lock";
}

// Starts a host program by its path, with an argument vector as given, in the folder `cwd` or,
// when it is a descriptor, in `cwdFd`; its standard output and error go to `output` when that
// is a descriptor.
bool Spawn(const std::vector<std::string>& argv, const fs::path& cwd, PROCESS_INFORMATION& info, int cwdFd = -1,
           int output = -1)
{
    ReapOrphans();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (output >= 0) {
        posix_spawn_file_actions_adddup2(&actions, output, 1);
        posix_spawn_file_actions_adddup2(&actions, output, 2);
    }
    if (cwdFd >= 0)
        posix_spawn_file_actions_addfchdir_np(&actions, cwdFd);
    else
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int err = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) {
        SetLastError(err == ENOENT ? ERROR_FILE_NOT_FOUND : ErrorFromErrno(err));
        return false;
    }
    info.hProcess = new ProcessObject(pid);
    info.hThread = new ThreadObject();
    info.dwProcessId = static_cast<DWORD>(pid);
    return true;
}

constexpr DWORD kBadExeFormat = 193;  // ERROR_BAD_EXE_FORMAT

enum class ProgramKind { Elf, Script, Windows, Unknown };

// A program file, opened once: what is judged is what runs, whatever is renamed around it.
struct OpenedProgram {
    UniqueFd fd;
    std::string host;  // its host path, for argv[0]
    struct stat status {};
    ProgramKind kind = ProgramKind::Unknown;
    std::string head;  // the first bytes, up to the end of a "#!" line
};

ProgramKind KindOf(const std::string& head)
{
    if (head.size() >= 4 && head.compare(0, 4, "\x7F" "ELF") == 0)
        return ProgramKind::Elf;
    if (head.size() >= 2 && head.compare(0, 2, "#!") == 0)
        return ProgramKind::Script;
    if (head.size() >= 2 && head.compare(0, 2, "MZ") == 0)
        return ProgramKind::Windows;
    return ProgramKind::Unknown;
}

// Opens a program by its Windows path. Below a pinned folder no link is followed on the way or
// at the file itself; elsewhere the path is looked up as the host does. Only a regular file
// counts; false with the last error set.
bool OpenProgramFile(const std::string& windowsProgram, OpenedProgram& program)
{
    HostPlace place;
    if (!LocatePath(windowsProgram, place))
        return false;
    // Below a pin the place says whether there is an entry; elsewhere the open tells.
    if (place.pinned && !place.found) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    if (place.pinned && S_ISLNK(place.status.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    // Non-blocking, so that a FIFO in its place cannot hold the open.
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (place.pinned ? O_NOFOLLOW : 0);
    UniqueFd fd(place.pinRoot ? -1 : ::openat(place.dir, place.name.c_str(), flags));
    if (!fd.Valid()) {
        SetLastError(errno == ELOOP ? ERROR_ACCESS_DENIED : ErrorFromErrno(errno));
        if (errno == ENOENT || errno == EISDIR || place.pinRoot)
            SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    if (::fstat(fd.Get(), &program.status) != 0 || !S_ISREG(program.status.st_mode)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    char head[256];
    ssize_t n = ::pread(fd.Get(), head, sizeof head, 0);
    program.head.assign(head, n > 0 ? static_cast<std::size_t>(n) : 0);
    program.kind = KindOf(program.head);
    program.fd = std::move(fd);
    program.host = place.host;
    return true;
}

// Windows tries ".exe" for a name without an extension.
bool OpenProgram(const std::string& windowsProgram, OpenedProgram& program)
{
    if (OpenProgramFile(windowsProgram, program))
        return true;
    if (GetLastError() != ERROR_FILE_NOT_FOUND)
        return false;
    std::size_t slash = windowsProgram.find_last_of("\\/");
    std::string last = slash == std::string::npos ? windowsProgram : windowsProgram.substr(slash + 1);
    if (last.empty() || last.find('.') != std::string::npos)
        return false;
    if (OpenProgramFile(windowsProgram + ".exe", program))
        return true;
    if (GetLastError() != ERROR_ACCESS_DENIED)
        SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
}

// The interpreter and its one optional argument from a "#!" line, as the kernel reads it: the
// line up to its end (at most the bytes read), split at the first blank after the interpreter.
bool InterpreterLine(const std::string& head, std::vector<std::string>& words)
{
    std::size_t end = head.find('\n');
    if (end == std::string::npos)
        return false;
    std::string line = head.substr(2, end - 2);
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    std::size_t i = 0;
    while (i < line.size() && blank(line[i]))
        ++i;
    std::size_t j = i;
    while (j < line.size() && !blank(line[j]))
        ++j;
    if (j == i)
        return false;
    words.push_back(line.substr(i, j - i));
    while (j < line.size() && blank(line[j]))
        ++j;
    std::size_t k = line.size();
    while (k > j && blank(line[k - 1]))
        --k;
    if (k > j)
        words.push_back(line.substr(j, k - j));
    return true;
}

// A descriptor that the child keeps, moved above the standard three: the child points its
// standard input at /dev/null. False with the last error set.
bool AboveStandardDescriptors(UniqueFd& fd)
{
    if (!fd.Valid() || fd.Get() > 2)
        return true;
    int moved = ::fcntl(fd.Get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0) {
        SetLastError(ErrorFromErrno(errno));
        return false;
    }
    fd.Reset(moved);
    return true;
}

// What the child does between fork and exec, all of it prepared beforehand: the child of a
// threaded process may only make plain system calls until it executes the program.
struct Launch {
    std::vector<std::string> argv;
    int execFd = -1;                     // a native program: executed from its descriptor
    std::string execPath;                // else the host program to execute (interpreter, wine)
    int readFd = -1;                     // what that host program reads: kept open across exec
    int folderFd = -1;                   // the start folder
    const InvokingUser* user = nullptr;  // whose rights it runs with; Setup's own when null
};

// Where the child's set-up failed, sent to the parent through a pipe that exec closes.
enum ChildStep : int { kStepPrepare = 1, kStepStdin, kStepDescriptors, kStepRights, kStepFolder, kStepRead, kStepExec };
struct ChildFailure {
    int step = 0;
    int err = 0;
};

// Setup's environment; for another user with that user's home and names.
std::vector<std::string> ChildEnvironment(const InvokingUser* user)
{
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        if (user && (entry.starts_with("HOME=") || entry.starts_with("USER=") || entry.starts_with("LOGNAME=")))
            continue;
        env.emplace_back(entry);
    }
    if (user && !user->home.empty())
        env.push_back("HOME=" + user->home);
    if (user && !user->name.empty()) {
        env.push_back("USER=" + user->name);
        env.push_back("LOGNAME=" + user->name);
    }
    return env;
}

std::vector<char*> PointersOf(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    for (auto& t : texts)
        pointers.push_back(t.data());
    pointers.push_back(nullptr);
    return pointers;
}

// The child's side: never returns. Only system calls from here on.
[[noreturn]] void RunChild(const Launch& launch, int devNull, int report, char* const* argv, char* const* envp,
                           const char* readPath, const sigset_t& mask, int openMax)
{
    auto fail = [report](int step) {
        ChildFailure failure{step, errno};
        ssize_t written = ::write(report, &failure, sizeof failure);
        (void)written;
        ::_exit(127);
    };
    // Handlers are the parent's: a signal before the exec must not run one of them here.
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction action {};
        if (::sigaction(sig, nullptr, &action) == 0 && action.sa_handler != SIG_IGN && action.sa_handler != SIG_DFL) {
            struct sigaction reset {};
            reset.sa_handler = SIG_DFL;
            ::sigaction(sig, &reset, nullptr);
        }
    }
    if (::dup2(devNull, 0) < 0)
        fail(kStepStdin);
    // No descriptor of ours reaches the program but the one its interpreter reads.
    if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) != 0)
        for (int fd = 3; fd < openMax; ++fd)
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    if (launch.readFd >= 0 && ::fcntl(launch.readFd, F_SETFD, 0) != 0)
        fail(kStepDescriptors);
    if (const InvokingUser* user = launch.user) {
        // Raw calls: the C library's would try to reach the parent's other threads.
        if (::syscall(SYS_setgroups, user->groups.size(), user->groups.data()) != 0 ||
            ::syscall(SYS_setresgid, user->gid, user->gid, user->gid) != 0 ||
            ::syscall(SYS_setresuid, user->uid, user->uid, user->uid) != 0)
            fail(kStepRights);
    }
    // The folder and the file are reached with the rights the program runs with.
    if (::fchdir(launch.folderFd) != 0)
        fail(kStepFolder);
    if (launch.user && readPath) {
        int probe = ::open(readPath, O_RDONLY | O_CLOEXEC);
        if (probe < 0)
            fail(kStepRead);
        ::close(probe);
    }
    ::sigprocmask(SIG_SETMASK, &mask, nullptr);
    if (launch.execFd >= 0)
        ::syscall(SYS_execveat, launch.execFd, "", argv, envp, AT_EMPTY_PATH);
    else
        ::execve(launch.execPath.c_str(), argv, envp);
    fail(kStepExec);
    ::_exit(127);
}

// Forks, sets the child up and executes the program; false with failure filled in when the
// child could not be set up or the exec failed, which the child reports before it ends.
bool LaunchChild(const Launch& launch, PROCESS_INFORMATION& info, ChildFailure& failure)
{
    ReapOrphans();
    std::vector<std::string> argvTexts = launch.argv;
    std::vector<std::string> envTexts = ChildEnvironment(launch.user);
    std::vector<char*> argv = PointersOf(argvTexts);
    std::vector<char*> envp = PointersOf(envTexts);
    const std::string readPath = launch.readFd >= 0 ? DescriptorPath(launch.readFd) : std::string();
    UniqueFd devNull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    int ends[2];
    if (!devNull.Valid() || ::pipe2(ends, O_CLOEXEC) != 0) {
        failure = {kStepPrepare, errno};
        return false;
    }
    UniqueFd reportRead(ends[0]), reportWrite(ends[1]);
    if (!AboveStandardDescriptors(devNull) || !AboveStandardDescriptors(reportWrite)) {
        failure = {kStepPrepare, EMFILE};
        return false;
    }
    const int openMax = static_cast<int>(std::min(::sysconf(_SC_OPEN_MAX), 1L << 20));
    sigset_t all, old;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    pid_t pid = ::fork();
    if (pid == 0)
        RunChild(launch, devNull.Get(), reportWrite.Get(), argv.data(), envp.data(),
                 readPath.empty() ? nullptr : readPath.c_str(), old, openMax);
    int forkError = errno;
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (pid < 0) {
        failure = {kStepPrepare, forkError};
        return false;
    }
    reportWrite.Reset();
    ssize_t n;
    do {
        n = ::read(reportRead.Get(), &failure, sizeof failure);
    } while (n < 0 && errno == EINTR);
    if (n != 0) {
        // The child ends right after its report.
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (n != static_cast<ssize_t>(sizeof failure))
            failure = {kStepExec, EIO};
        return false;
    }
    info.hProcess = new ProcessObject(pid);
    info.hThread = new ThreadObject();
    info.dwProcessId = static_cast<DWORD>(pid);
    return true;
}

// The last error, and for a start with another user's rights the reason, of a child that
// could not be set up.
void ReportChildFailure(const ChildFailure& failure, const InvokingUser* user, ProgramStart& start)
{
    DWORD code = failure.err == ENOENT ? ERROR_FILE_NOT_FOUND : ErrorFromErrno(failure.err);
    if (failure.step == kStepFolder)
        code = ERROR_DIRECTORY;
    if (failure.step == kStepExec && failure.err == ENOEXEC)
        code = kBadExeFormat;
    if (user) {
        const std::string who = UserText(user->uid) + ", who started Setup,";
        std::string reason;
        if (failure.step == kStepRights)
            reason = "Setup could not take the rights of " + UserText(user->uid);
        else if (failure.err == EACCES || failure.err == EPERM)
            reason = who + (failure.step == kStepFolder ? " may not enter the folder it starts in"
                            : failure.step == kStepRead ? " may not read it"
                                                        : " may not run it");
        if (!reason.empty()) {
            start.refused = true;
            start.reason = reason;
            if (failure.step != kStepFolder)
                code = ERROR_ACCESS_DENIED;
        }
    }
    SetLastError(code);
}

bool Refuse(ProgramStart& start, const std::string& reason)
{
    start.refused = true;
    start.reason = reason;
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
}

// The one judgement of every start: with whose rights the opened program may run. Setup's own
// (runAs empty) when nobody but Setup's user could change the file; else the invoking user's
// when there is one; else refused. A name with more than one link is always refused.
bool JudgeProgram(const OpenedProgram& program, ProgramStart& start, std::optional<InvokingUser>& runAs)
{
    if (HasOtherNames(program.status))
        return Refuse(start, "it is one of " + std::to_string(program.status.st_nlink) +
                                 " names of the same file (a hard link), which may be a file elsewhere");
    std::optional<InvokingUser> invoker = FindInvokingUser();
    if (start.asInvokingUser && invoker) {
        runAs = std::move(invoker);
        return true;
    }
    std::string why = WhoElseCouldChange(program.fd.Get(), program.status, TrustedOwners(start.invokerFilesTrusted));
    if (why.empty())
        return true;
    if (!invoker)
        return Refuse(start, why);
    start.reason = why;
    runAs = std::move(invoker);
    return true;
}

// Windows runs a program by what it is, not by a mode bit: a native program that came without
// one (from an archive made on Windows, or downloaded) gets its owner's execute bit, never a
// set-user or set-group bit with it. Only Setup's own file that runs with its rights is marked;
// any other is left as it is, and one without any execute bit is refused.
bool MarkExecutable(const OpenedProgram& program, bool asSetup, ProgramStart& start)
{
    if (program.kind != ProgramKind::Elf || (program.status.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0)
        return true;
    if (!asSetup || program.status.st_uid != ::geteuid())
        return Refuse(start, "it is not marked executable, and Setup marks only its own files that run with its rights");
    if (::fchmod(program.fd.Get(), (program.status.st_mode & 0777) | S_IXUSR) != 0) {
        SetLastError(ErrorFromErrno(errno));
        return false;
    }
    return true;
}

// How the opened program runs: its argument vector and what is executed.
bool PlanLaunch(const OpenedProgram& program, const std::vector<std::string>& args, Launch& launch)
{
    const std::string self = DescriptorPath(program.fd.Get());
    switch (program.kind) {
    case ProgramKind::Elf:
        launch.argv.push_back(program.host);
        launch.execFd = program.fd.Get();
        break;
    case ProgramKind::Script:
        // The interpreter the "#!" line names reads the script, whatever its mode bits; it must
        // be named by a full path, as no folder of ours is searched for it. It reads the very
        // file that was judged, by its descriptor's path.
        if (!InterpreterLine(program.head, launch.argv) || launch.argv.front().front() != '/') {
            SetLastError(kBadExeFormat);
            return false;
        }
        launch.execPath = launch.argv.front();
        launch.argv.push_back(self);
        launch.readFd = program.fd.Get();
        break;
    case ProgramKind::Windows: {
        fs::path wine = FindOnPath("wine");
        if (wine.empty()) {
            SetLastError(ERROR_BAD_FORMAT);
            return false;
        }
        launch.execPath = wine.string();
        launch.argv = {wine.string(), self};
        launch.readFd = program.fd.Get();
        break;
    }
    case ProgramKind::Unknown:
        SetLastError(kBadExeFormat);
        return false;
    }
    for (std::size_t k = 1; k < args.size(); ++k)
        launch.argv.push_back(args[k]);
    return true;
}

// The start folder as a descriptor: below a pinned folder reached without links, elsewhere as
// the host finds it.
bool OpenStartFolder(const std::string& currentDirectory, UniqueFd& folder)
{
    HostPlace place;
    if (currentDirectory.empty()) {
        folder.Reset(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    } else if (LocatePath(currentDirectory, place) && (!place.pinned || place.found)) {
        folder.Reset(OpenPlaceFolder(place));
    }
    if (!folder.Valid() || !AboveStandardDescriptors(folder)) {
        SetLastError(ERROR_DIRECTORY);
        return false;
    }
    return true;
}

}  // namespace

bool CloseHandle(HANDLE handle)
{
    if (!handle) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    delete handle;
    return true;
}

fs::path MutexLockPath(const std::string& name) { return MachineRoot() / "mutexes" / MutexFileName(name); }

HANDLE CreateMutex(bool initialOwner, const std::string& name)
{
    (void)initialOwner;
    // The names live inside the machine folder, which only its user may enter: no other user
    // can plant, hold or redirect a name, and every process of this machine sees the same one
    // whatever its temporary folder. Links are never followed.
    fs::path file = MutexLockPath(name);
    if (!MakeFolders(file.parent_path(), 0700)) {
        SetLastError(ErrorFromErrno(errno));
        return nullptr;
    }
    // Only our own folder and our own regular file count: what another user put there could
    // be held or replaced by them.
    auto ours = [](int fd, bool folder) {
        struct stat st {};
        return ::fstat(fd, &st) == 0 && (folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode)) &&
               st.st_uid == ::geteuid();
    };
    int dir = ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir >= 0 && !ours(dir, true)) {
        ::close(dir);
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    int fd = dir < 0 ? -1 : ::openat(dir, file.filename().c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    int err = errno;
    if (dir >= 0)
        ::close(dir);
    if (fd < 0) {
        SetLastError(ErrorFromErrno(err));
        return nullptr;
    }
    if (!ours(fd, false)) {
        ::close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK) {
            SetLastError(ERROR_ALREADY_EXISTS);
            return new MutexObject(-1);
        }
        SetLastError(ErrorFromErrno(err));
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return new MutexObject(fd);
}

bool ReleaseMutex(HANDLE mutex)
{
    // Ownership ends; the name lives on while the handle is open.
    return dynamic_cast<MutexObject*>(mutex) != nullptr;
}

std::vector<std::string> CommandLineToArgv(const std::string& cmd)
{
    std::vector<std::string> args;
    std::size_t i = 0, n = cmd.size();
    // The program name: up to the closing quote, or the first blank; no escapes.
    std::string prog;
    if (i < n && cmd[i] == '"') {
        ++i;
        while (i < n && cmd[i] != '"')
            prog += cmd[i++];
        if (i < n)
            ++i;
    } else {
        while (i < n && cmd[i] != ' ' && cmd[i] != '\t')
            prog += cmd[i++];
    }
    args.push_back(prog);
    // The arguments, by the C runtime's rules.
    for (;;) {
        while (i < n && (cmd[i] == ' ' || cmd[i] == '\t'))
            ++i;
        if (i >= n)
            break;
        std::string arg;
        bool inQuotes = false;
        while (i < n) {
            char c = cmd[i];
            if (!inQuotes && (c == ' ' || c == '\t'))
                break;
            if (c == '\\') {
                std::size_t slashes = 0;
                while (i < n && cmd[i] == '\\') {
                    ++slashes;
                    ++i;
                }
                if (i < n && cmd[i] == '"') {
                    arg.append(slashes / 2, '\\');
                    if (slashes % 2) {
                        arg += '"';
                        ++i;
                    }
                } else {
                    arg.append(slashes, '\\');
                }
                continue;
            }
            if (c == '"') {
                if (inQuotes && i + 1 < n && cmd[i + 1] == '"') {
                    arg += '"';
                    i += 2;
                    continue;
                }
                inQuotes = !inQuotes;
                ++i;
                continue;
            }
            arg += c;
            ++i;
        }
        args.push_back(arg);
    }
    return args;
}

fs::path FindOnPath(const std::string& name)
{
    const char* path = std::getenv("PATH");
    if (!path)
        return {};
    std::string all = path;
    std::size_t i = 0;
    while (i <= all.size()) {
        std::size_t j = all.find(':', i);
        if (j == std::string::npos)
            j = all.size();
        fs::path dir = all.substr(i, j - i);
        i = j + 1;
        if (dir.empty())
            continue;
        fs::path candidate = dir / name;
        if (::access(candidate.c_str(), X_OK) == 0 && !fs::is_directory(candidate))
            return candidate;
    }
    return {};
}

bool CreateProcess(const std::string& commandLine, DWORD creationFlags, const std::string& currentDirectory,
                   const STARTUPINFO& startup, PROCESS_INFORMATION& info, ProgramStart& start)
{
    (void)creationFlags;
    (void)startup;
    start.refused = false;
    start.reason.clear();
    start.ranAsInvokingUser = false;
    start.ranAsUid = 0;
    auto argv = CommandLineToArgv(commandLine);
    if (argv.empty() || argv[0].empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    UniqueFd folder;
    if (!OpenStartFolder(currentDirectory, folder))
        return false;
    OpenedProgram program;
    if (!OpenProgram(argv[0], program) || !AboveStandardDescriptors(program.fd))
        return false;
    Launch launch;
    if (!PlanLaunch(program, argv, launch))
        return false;
    std::optional<InvokingUser> runAs;
    if (!JudgeProgram(program, start, runAs))
        return false;
    if (start.check) {
        if (std::string why = start.check(program.fd.Get()); !why.empty())
            return Refuse(start, why);
    }
    if (!MarkExecutable(program, !runAs, start))
        return false;
    launch.folderFd = folder.Get();
    launch.user = runAs ? &*runAs : nullptr;
    ChildFailure failure;
    if (!LaunchChild(launch, info, failure)) {
        ReportChildFailure(failure, launch.user, start);
        return false;
    }
    start.ranAsInvokingUser = runAs.has_value();
    start.ranAsUid = runAs ? runAs->uid : ::geteuid();
    return true;
}

bool CreateProcess(const std::string& commandLine, DWORD creationFlags, const std::string& currentDirectory,
                   const STARTUPINFO& startup, PROCESS_INFORMATION& info)
{
    ProgramStart start;
    return CreateProcess(commandLine, creationFlags, currentDirectory, startup, info, start);
}

bool CreateHostProcess(const std::vector<std::string>& argv, const fs::path& currentDirectory,
                       PROCESS_INFORMATION& info)
{
    if (argv.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    std::error_code ec;
    if (!fs::is_directory(currentDirectory, ec)) {
        SetLastError(ERROR_DIRECTORY);
        return false;
    }
    return Spawn(argv, currentDirectory, info);
}

bool CreateHostProcessAt(const std::vector<std::string>& argv, int folder, int output, PROCESS_INFORMATION& info)
{
    if (argv.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    return Spawn(argv, {}, info, folder, output);
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    auto* proc = dynamic_cast<ProcessObject*>(handle);
    if (!proc) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    if (proc->TryReap(false))
        return WAIT_OBJECT_0;
    if (milliseconds == 0)
        return WAIT_TIMEOUT;
    if (milliseconds == INFINITE) {
        proc->TryReap(true);
        return WAIT_OBJECT_0;
    }
    // A pidfd wakes us as soon as the child ends; without one, poll in short steps.
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, proc->pid, 0));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            break;
        if (pidfd >= 0) {
            pollfd p{pidfd, POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(left));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(left, 5)));
        }
        if (proc->TryReap(false)) {
            if (pidfd >= 0)
                ::close(pidfd);
            return WAIT_OBJECT_0;
        }
    }
    if (pidfd >= 0)
        ::close(pidfd);
    return proc->TryReap(false) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

bool GetExitCodeProcess(HANDLE process, DWORD& exitCode)
{
    auto* proc = dynamic_cast<ProcessObject*>(process);
    if (!proc) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    proc->TryReap(false);
    exitCode = proc->exitCode;
    return true;
}

void Sleep(DWORD milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

}  // namespace win
