#include "Handles.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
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

bool Spawn(const std::vector<std::string>& argv, const fs::path& cwd, PROCESS_INFORMATION& info)
{
    ReapOrphans();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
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

enum class ProgramKind { Native, Windows, Unknown };

ProgramKind KindOf(const fs::path& host)
{
    std::ifstream in(host, std::ios::binary);
    char head[4] = {};
    in.read(head, 4);
    auto n = in.gcount();
    if (n >= 4 && head[0] == 0x7F && head[1] == 'E' && head[2] == 'L' && head[3] == 'F')
        return ProgramKind::Native;
    if (n >= 2 && head[0] == '#' && head[1] == '!')
        return ProgramKind::Native;
    if (n >= 2 && head[0] == 'M' && head[1] == 'Z')
        return ProgramKind::Windows;
    return ProgramKind::Unknown;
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

fs::path ResolveProgram(const std::string& windowsProgram)
{
    auto host = ToHostPath(windowsProgram);
    if (!host)
        return {};
    std::error_code ec;
    if (fs::is_regular_file(*host, ec))
        return *host;
    // Windows tries ".exe" for a name without an extension.
    if (!host->has_extension()) {
        auto withExe = ToHostPath(windowsProgram + ".exe");
        if (withExe && fs::is_regular_file(*withExe, ec))
            return *withExe;
    }
    SetLastError(ERROR_FILE_NOT_FOUND);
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
    fs::path cwd;
    if (currentDirectory.empty()) {
        cwd = fs::current_path();
    } else {
        auto host = ToHostPath(currentDirectory);
        std::error_code ec;
        if (!host || !fs::is_directory(*host, ec)) {
            SetLastError(ERROR_DIRECTORY);
            return false;
        }
        cwd = *host;
    }
    fs::path program = ResolveProgram(argv[0]);
    if (program.empty())
        return false;
    std::vector<std::string> hostArgv;
    switch (KindOf(program)) {
    case ProgramKind::Native:
        hostArgv.push_back(program.string());
        break;
    case ProgramKind::Windows: {
        fs::path wine = FindOnPath("wine");
        if (wine.empty()) {
            SetLastError(ERROR_BAD_FORMAT);
            return false;
        }
        hostArgv.push_back(wine.string());
        hostArgv.push_back(program.string());
        break;
    }
    case ProgramKind::Unknown:
        SetLastError(193);  // ERROR_BAD_EXE_FORMAT
        return false;
    }
    for (std::size_t k = 1; k < argv.size(); ++k)
        hostArgv.push_back(argv[k]);
    return Spawn(hostArgv, cwd, info);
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
