#include "Handles.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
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

// Where a child starts: a folder descriptor when there is one (a folder below a pin, reached
// without following links), else a host path.
struct StartFolder {
    fs::path path;
    int fd = -1;
};

// Starts argv with the program file `exec` (argv[0] when empty); its standard output and error
// go to `output` when that is a descriptor.
bool Spawn(const std::vector<std::string>& argv, const StartFolder& cwd, PROCESS_INFORMATION& info,
           const std::string& exec = {}, int output = -1)
{
    ReapOrphans();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (output >= 0) {
        posix_spawn_file_actions_adddup2(&actions, output, 1);
        posix_spawn_file_actions_adddup2(&actions, output, 2);
    }
    if (cwd.fd >= 0)
        posix_spawn_file_actions_addfchdir_np(&actions, cwd.fd);
    else
        posix_spawn_file_actions_addchdir_np(&actions, cwd.path.c_str());
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const char* file = exec.empty() ? args[0] : exec.c_str();
    int err = ::posix_spawn(&pid, file, &actions, nullptr, args.data(), environ);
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

enum class ProgramKind { Elf, Script, Windows, Unknown };

// A program file, opened once: what is judged is what runs, whatever is renamed around it.
struct OpenedProgram {
    UniqueFd fd;
    std::string host;  // its host path, for argv[0] and for wine
    bool pinned = false;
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
    program.pinned = place.pinned;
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
                   const STARTUPINFO& startup, PROCESS_INFORMATION& info)
{
    (void)creationFlags;
    (void)startup;
    auto argv = CommandLineToArgv(commandLine);
    if (argv.empty() || argv[0].empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    StartFolder cwd;
    UniqueFd cwdFd;
    if (currentDirectory.empty()) {
        cwd.path = fs::current_path();
    } else {
        HostPlace place;
        if (!LocatePath(currentDirectory, place) || (place.pinned && !place.found)) {
            SetLastError(ERROR_DIRECTORY);
            return false;
        }
        if (place.pinned) {
            // Below a pinned folder the child starts in the folder reached without links.
            cwdFd.Reset(OpenPlaceFolder(place));
            if (!cwdFd.Valid()) {
                SetLastError(ERROR_DIRECTORY);
                return false;
            }
            cwd.fd = cwdFd.Get();
        } else {
            std::error_code ec;
            if (!fs::is_directory(place.host, ec)) {
                SetLastError(ERROR_DIRECTORY);
                return false;
            }
            cwd.path = place.host;
        }
    }
    OpenedProgram program;
    if (!OpenProgram(argv[0], program))
        return false;
    // Below a pinned folder the child runs the file we opened and judged, by its descriptor,
    // never a path that could have been changed since.
    const std::string self = DescriptorPath(program.fd.Get());
    std::vector<std::string> hostArgv;
    std::string exec;
    switch (program.kind) {
    case ProgramKind::Elf:
        // Windows runs a program by what it is, not by a mode bit: a program that came without
        // one (from an archive made on Windows, or downloaded) gets its owner's execute bit,
        // never a set-user or set-group bit with it.
        if ((program.status.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0 &&
            ::fchmod(program.fd.Get(), (program.status.st_mode & 0777) | S_IXUSR) != 0) {
            SetLastError(ErrorFromErrno(errno));
            return false;
        }
        hostArgv.push_back(program.host);
        exec = program.pinned ? self : program.host;
        break;
    case ProgramKind::Script: {
        // The interpreter the "#!" line names reads the script, whatever its mode bits; it
        // must be named by a full path, as no folder of ours is searched for it.
        if (!InterpreterLine(program.head, hostArgv) || hostArgv.front().front() != '/') {
            SetLastError(193);  // ERROR_BAD_EXE_FORMAT
            return false;
        }
        // The script goes by its host path, checked just now for links below a pin: scripts
        // find their own folder by the name they were started with.
        exec = hostArgv.front();
        hostArgv.push_back(program.host);
        break;
    }
    case ProgramKind::Windows: {
        fs::path wine = FindOnPath("wine");
        if (wine.empty()) {
            SetLastError(ERROR_BAD_FORMAT);
            return false;
        }
        hostArgv.push_back(wine.string());
        hostArgv.push_back(program.host);
        break;
    }
    case ProgramKind::Unknown:
        SetLastError(193);  // ERROR_BAD_EXE_FORMAT
        return false;
    }
    for (std::size_t k = 1; k < argv.size(); ++k)
        hostArgv.push_back(argv[k]);
    return Spawn(hostArgv, cwd, info, exec);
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
    StartFolder cwd;
    cwd.path = currentDirectory;
    return Spawn(argv, cwd, info);
}

bool CreateHostProcessAt(const std::vector<std::string>& argv, int folder, int output, PROCESS_INFORMATION& info)
{
    if (argv.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    StartFolder cwd;
    cwd.fd = folder;
    return Spawn(argv, cwd, info, {}, output);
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
