/*
 * Provides the benchmarks' shared machinery: silenced child programs, wall-clock timing, medians,
 * deterministic inputs, argument parsing and a temporary emulated machine. Seconds syncs dirty
 * pages, then times one call with standard output and error sent to /dev/null. SideBySide drives
 * two caller callbacks that push their own times into the ours and ref vectors. Print then reads
 * those vectors pairwise, so both must end the same length.
 */
#include "BenchSupport.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <unistd.h>

#include "Handles.h"
#include "Machine.h"
#include "RarTool.h"


namespace fs = std::filesystem;

int RunQuiet(const std::vector<std::string>& argv, const fs::path& cwd) { return rartool::RunProgram(argv, cwd); }

QuietOutput::QuietOutput()
{
    // Flushing before the redirect sends text already buffered to the terminal rather than to
    // /dev/null.
    std::fflush(stdout);
    std::fflush(stderr);
    // These duplicates keep the real terminal descriptors so the destructor can put them back and
    // close them.
    out_ = dup(1);
    err_ = dup(2);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    close(null);
}

QuietOutput::~QuietOutput()
{
    dup2(out_, 1);
    dup2(err_, 2);
    close(out_);
    close(err_);
}

double Seconds(const std::function<bool()>& run, bool& ok)
{
    // The previous run's output is written back first, so that no run pays for another's.
    ::sync();
    auto t0 = std::chrono::steady_clock::now();
    {
        QuietOutput quiet;
        ok = run();
    }
    // The quiet scope has already ended here, so restoring the descriptors is inside the measured
    // span.
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    // Gives the upper median for even counts: {1,2,3,4} gives index 2, which is 3. An empty vector
    // is not allowed.
    return v[v.size() / 2];
}

bool MakeRandomFile(const fs::path& file, std::uint64_t size, std::uint64_t seed)
{
    FILE* out = std::fopen(file.c_str(), "wb");
    if (!out)
        return false;
    std::vector<std::uint64_t> block(1 << 19);  // 4 MiB
    std::mt19937_64 gen(seed);
    bool ok = true;
    for (std::uint64_t done = 0; ok && done < size;) {
        for (auto& w : block)
            w = gen();
        // Only the last chunk is trimmed: 5 MiB writes 4 MiB, then 1 MiB of a fully generated
        // block. The same seed always yields the same bytes.
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size - done, block.size() * 8));
        ok = std::fwrite(block.data(), 1, n, out) == n;
        done += n;
    }
    return std::fclose(out) == 0 && ok;
}

std::string FileData(std::size_t size, unsigned seed)
{
    static const char* words[] = {"terrain", "mesh",  "texture", "airport", "runway", "0.125", "-42.75", "scenery",
                                  "tile",    "vertex", "normal", "lod",     "object", "1013",  "heading", "\r\n"};
    std::mt19937 gen(seed);
    std::string s;
    s.reserve(size + 16);
    while (s.size() < size) {
        unsigned r = gen();
        // The low 4 bits pick one of the 16 words. For r = 0x123 that is index 3; then 0x12 % 7 =
        // 4, so no number is appended.
        s += words[r & 15];
        s += ' ';
        if ((r >> 4) % 7 == 0) {
            char num[16];
            std::snprintf(num, sizeof num, "%u ", (r >> 8) % 100000);
            s += num;
        }
    }
    // The loop overshoots by up to one word and number, so the string is cut to exactly `size`,
    // possibly mid-word.
    s.resize(size);
    return s;
}

double Print(const char* what, const std::vector<double>& ours, const std::vector<double>& ref, double target)
{
    double a = Median(ours), b = Median(ref);
    if (target > 0)
        std::printf("%-50s median %7.2f s vs %7.2f s   ratio %.3f (target <= %.2f)\n", what, a, b, a / b, target);
    else
        std::printf("%-50s median %7.2f s vs %7.2f s   ratio %.3f\n", what, a, b, a / b);
    std::printf("  runs:");
    for (std::size_t i = 0; i < ours.size(); ++i)
        std::printf("  %.2f/%.2f", ours[i], ref[i]);
    std::printf("\n");
    // Above 1 means ours is slower: 2.2 s against 2.0 s gives 1.100.
    return a / b;
}

// One untimed run of each side first, so that the timed ones find the caches alike; then the
// timed runs, alternating which side goes first. Dirty pages are flushed before every run, so
// one run's writeback does not land in the next one's time. False as soon as either side fails.
bool SideBySide(int runs, const std::function<void(bool&)>& runOursRaw, const std::function<void(bool&)>& runRefRaw,
                std::vector<double>& ours, std::vector<double>& ref)
{
    auto runOurs = [&](bool& ok) {
        ::sync();
        runOursRaw(ok);
    };
    auto runRef = [&](bool& ok) {
        ::sync();
        runRefRaw(ok);
    };
    bool a = false, b = false;
    runOurs(a);
    runRef(b);
    // The warm-up runs' callbacks pushed times too. Clearing here drops them, so only timed runs
    // remain.
    ours.clear();
    ref.clear();
    bool ok = a && b;
    for (int r = 0; r < runs && ok; ++r) {
        a = b = false;
        // Even rounds run ours first and odd rounds run ref first, so neither side always follows
        // the other.
        if (r % 2 == 0) {
            runOurs(a);
            runRef(b);
        } else {
            runRef(b);
            runOurs(a);
        }
        ok = a && b;
    }
    return ok;
}


bool ParseSizeAndRuns(int argc, char** argv, const char* name, std::size_t& mib, int& runs, std::size_t* files)
{
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--mib") && i + 1 < argc) {
            mib = std::strtoul(argv[++i], nullptr, 10);
        } else if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) {
            // Runs are clamped to at least 1, so "--runs 0" or a non-number gives 1. `mib` is not
            // clamped.
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (files && !std::strcmp(argv[i], "--files") && i + 1 < argc) {
            *files = std::max<std::size_t>(1, std::strtoul(argv[++i], nullptr, 10));
        } else {
            std::fprintf(stderr, "usage: %s [--mib N] [--runs N]%s\n", name, files ? " [--files N]" : "");
            return false;
        }
    }
    return true;
}

fs::path HostSevenZip()
{
    fs::path p = win::FindOnPath("7z");
    if (p.empty())
        p = win::FindOnPath("7zz");
    return p;
}

fs::path MakeBenchMachine(const char* name)
{
    std::string tmpl = (fs::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
    // mkdtemp rewrites the XXXXXX in place, which is why it gets the string's writable buffer.
    if (!mkdtemp(tmpl.data())) {
        std::perror("mkdtemp");
        return {};
    }
    const fs::path work = tmpl;
    ::setenv("SETUP_MACHINE", (work / "machine").c_str(), 1);
    win::MachineRoot();
    win::ProvideRuntimeDir();
    return work;
}
