// Real RAR archives for tests through the `rar` archiver.
#include "RarTool.h"

#include "Handles.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern char** environ;

namespace fs = std::filesystem;

namespace rartool {

namespace {

// The hint names the missing tool, the Debian package that provides it and the install script.
std::string InstallHint(const std::string& what, const std::string& package)
{
    return what + " is missing: install the Debian package " + package +
           " (from non-free) with scripts/install-deps.sh";
}

}  // namespace

fs::path RarProgram() { return win::FindOnPath("rar"); }

// Each Missing function returns an empty string when the tool is available, and an install hint
// otherwise.
std::string MissingRar() { return RarProgram().empty() ? InstallHint("the rar archiver", "rar") : std::string(); }

std::string MissingUnrarLibrary()
{
    // RTLD_NOW resolves every symbol at load time, so a library that is present but cannot be
    // fully resolved also counts as missing. The handle is closed at once because this only probes
    // the library.
    void* h = ::dlopen("libunrar.so.5", RTLD_NOW | RTLD_LOCAL);
    if (!h)
        return InstallHint("the UnRAR library (libunrar.so.5)", "libunrar5");
    ::dlclose(h);
    return {};
}

std::string MissingSevenZipRarCodec()
{
    fs::path sevenZip = win::FindOnPath("7z");
    if (sevenZip.empty())
        return "7-Zip (7z) is missing: install the Debian package p7zip-full with scripts/install-deps.sh";
    std::string out;
    // 40305 is the RAR 5 decoder in the codec list; the format list names RAR even without it.
    if (RunProgram({sevenZip.string(), "i"}, fs::current_path(), &out) != 0 || out.find(" 40305 Rar5") == std::string::npos)
        return InstallHint("7-Zip's RAR codec", "p7zip-rar");
    return {};
}

std::string MissingUnrar()
{
    return win::FindOnPath("unrar").empty() ? InstallHint("the unrar program", "unrar") : std::string();
}

std::string ExtractWithUnrar(const fs::path& archive, const fs::path& destination, const std::string& password)
{
    fs::path unrar = win::FindOnPath("unrar");
    if (unrar.empty())
        return MissingUnrar();
    fs::create_directories(destination);
    std::string out;
    // The archive and destination are made absolute because the child runs in the destination
    // directory. An empty password passes -p- so unrar does not prompt. The trailing slash marks
    // the destination as a directory.
    int code = RunProgram({unrar.string(), "x", "-idq", "-o+", password.empty() ? "-p-" : "-p" + password,
                           fs::absolute(archive).string(), fs::absolute(destination).string() + "/"},
                          destination, &out);
    if (code != 0)
        return "unrar ended with " + std::to_string(code) + ": " + out;
    return {};
}

// RunProgram returns the exit status, 128 plus the signal number for a killed child (SIGKILL gives
// 137), or -1 when the pipe or the spawn fails.
int RunProgram(const std::vector<std::string>& argv, const fs::path& cwd, std::string* output)
{
    // Without `output` the program writes to /dev/null, with no reader to wait for.
    int pipeFds[2] = {-1, -1};
    // The pipe ends are close-on-exec. dup2 onto 1 and 2 gives the child copies without that flag,
    // so the child keeps no stray read end, and the parent sees EOF when the child exits.
    if (output && ::pipe2(pipeFds, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input from /dev/null makes a program that prompts read EOF instead of waiting for
    // input.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (output) {
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn does not search PATH, so argv[0] must name the program's file; the callers pass
    // the result of win::FindOnPath.
    int err = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (output) {
        ::close(pipeFds[1]);
        std::string text;
        char buf[4096];
        ssize_t n;
        // All output is read before waitpid, so a child with more output than the pipe holds is
        // not blocked forever. Reads interrupted by a signal (EINTR) are retried.
        while ((n = ::read(pipeFds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
            if (n > 0)
                text.append(buf, static_cast<std::size_t>(n));
        ::close(pipeFds[0]);
        *output = text;
    }
    // When the spawn failed, no child exists to wait for.
    if (err != 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string MakeRar(const fs::path& archive, const fs::path& source, const std::vector<std::string>& switches,
                    const std::vector<std::string>& inputs)
{
    fs::path rar = RarProgram();
    if (rar.empty())
        return MissingRar();
    // The child runs in source, so the archive path is made absolute, and any inputs are taken
    // relative to source.
    fs::create_directories(archive.parent_path());
    // In this command, a adds files, -y answers yes to every query and -r recurses. The caller's
    // switches go before the archive name, where rar reads switches.
    std::vector<std::string> argv = {rar.string(), "a", "-idq", "-y", "-r"};
    argv.insert(argv.end(), switches.begin(), switches.end());
    argv.push_back(fs::absolute(archive).string());
    argv.insert(argv.end(), inputs.begin(), inputs.end());
    std::string out;
    int code = RunProgram(argv, source, &out);
    if (code != 0)
        return "rar ended with " + std::to_string(code) + ": " + out;
    return {};
}

}  // namespace rartool
