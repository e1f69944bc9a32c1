// Benchmark: FileMD5Hex against md5sum on the same file, as a ratio of median wall times.
// Usage: bench_md5 [file]. Without a file, a 1 GiB file is made in a temporary folder and
// deleted afterwards. The file is read once first so both sides read from the page cache.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "BenchSupport.h"
#include "Machine.h"
#include "Uutils.h"

// Declared for posix_spawnp, which hands md5sum this process's environment, including the
// SETUP_MACHINE value main may set.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// Each round times both sides once, and the report uses the median of these rounds on each side.
constexpr int kRounds = 3;
// Upper bound for the ratio of medians, FileMD5Hex over md5sum; a ratio at or below it is reported
// as met.
constexpr double kTarget = 1.05;

// Reads the whole file in 1 MiB chunks and discards the data, so the first timed read does not
// also pay for the disk; a file that cannot be opened is silently skipped.
void ReadThrough(const fs::path& file)
{
    FILE* in = std::fopen(file.c_str(), "rb");
    if (!in)
        return;
    std::vector<char> buf(1 << 20);
    while (std::fread(buf.data(), 1, buf.size(), in) > 0) {
    }
    std::fclose(in);
}

// Runs md5sum on the file; its digest in upper case, empty on failure.
std::string Md5sum(const fs::path& file)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdout becomes the pipe's write end, and both original descriptors are closed in
    // the child, so fd 1 is the only write end md5sum holds.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    std::string path = file.string();
    char* argv[] = {const_cast<char*>("md5sum"), const_cast<char*>("--"), path.data(), nullptr};
    pid_t pid = 0;
    int err = ::posix_spawnp(&pid, "md5sum", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // The parent closed its own write end just above, so the read loop ends at end of file once
    // md5sum exits; without that close the read would wait forever.
    std::string out;
    if (err == 0) {
        char buf[256];
        ssize_t n;
        while ((n = ::read(fds[0], buf, sizeof(buf))) > 0)
            out.append(buf, static_cast<std::size_t>(n));
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A non-zero exit or death by a signal discards the output, so the caller gets an empty
        // string.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            out.clear();
    }
    ::close(fds[0]);
    // md5sum prints 32 hex digits and then the name; keeping the first 32 and upper-casing them
    // gives the form compared against FileMD5Hex's digest.
    if (out.size() < 32)
        return {};
    out.resize(32);
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Wall time of one call to f, on the steady clock so that adjustments to the system clock do not
// skew it.
template <typename F>
double Seconds(F&& f)
{
    auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv)
{
    // The process id in the folder name keeps two runs at once apart.
    fs::path work = fs::temp_directory_path() / ("bench-md5-" + std::to_string(::getpid()));
    fs::create_directories(work);
    // A machine of its own, unless one is named: the benchmark leaves nothing behind.
    if (!std::getenv("SETUP_MACHINE"))
        ::setenv("SETUP_MACHINE", (work / "machine").c_str(), 1);

    fs::path file;
    bool made = false;
    if (argc > 1) {
        file = fs::absolute(argv[1]);
    } else {
        file = work / "input.bin";
        std::printf("making a 1 GiB file in %s\n", work.c_str());
        // A fixed seed gives the same content on every run; 1 << 30 bytes is 1 GiB.
        if (!MakeRandomFile(file, std::uint64_t(1) << 30, 20240601)) {
            std::fprintf(stderr, "cannot write %s\n", file.c_str());
            fs::remove_all(work);
            return 2;
        }
        made = true;
    }
    // FileMD5Hex is given the Windows form of the path while md5sum gets the host path; both name
    // the same file.
    std::string windows = win::ToWindowsPath(file);
    int rc = 0;
    try {
        ReadThrough(file);  // warm the page cache for both sides
        std::vector<double> ours, theirs;
        std::string oursHash, theirsHash;
        // Both sides run in turn within each round; the first md5sum failure or digest mismatch
        // sets rc and stops the loop, which also skips the report.
        for (int r = 0; r < kRounds; ++r) {
            ours.push_back(Seconds([&] { FileMD5Hex(windows, oursHash); }));
            theirs.push_back(Seconds([&] { theirsHash = Md5sum(file); }));
            if (theirsHash.empty()) {
                std::fprintf(stderr, "md5sum failed\n");
                rc = 2;
                break;
            }
            if (oursHash != theirsHash) {
                std::fprintf(stderr, "digests differ: %s (FileMD5Hex) against %s (md5sum)\n", oursHash.c_str(),
                             theirsHash.c_str());
                rc = 1;
                break;
            }
        }
        if (rc == 0) {
            double a = Median(ours), b = Median(theirs);
            // Size in MiB for the rates: a 1 GiB file gives 1024, and a median of 2 s then prints
            // 512 MiB/s.
            double size = static_cast<double>(fs::file_size(file)) / (1 << 20);
            std::printf("file %s, %.0f MiB, digest %s\n", file.c_str(), size, oursHash.c_str());
            std::printf("FileMD5Hex median %.3f s (%.0f MiB/s)\n", a, size / a);
            std::printf("md5sum     median %.3f s (%.0f MiB/s)\n", b, size / b);
            std::printf("ratio FileMD5Hex/md5sum %.3f (target at most %.2f): %s\n", a / b, kTarget,
                        a / b <= kTarget ? "met" : "NOT met");
        }
    } catch (const std::exception& e) {
        // Any exception from the measuring block lands here, fs::file_size included, and ends with
        // 2 like an md5sum failure.
        std::fprintf(stderr, "FileMD5Hex failed: %s\n", e.what());
        rc = 2;
    }
    // Only a generated file is deleted; a file named on the command line stays, while the work
    // folder goes either way.
    if (made)
        fs::remove(file);
    fs::remove_all(work);
    return rc;
}
