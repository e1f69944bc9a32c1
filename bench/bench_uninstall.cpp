// bench_uninstall: the uninstall page removes a tree of 100,000 files in 5,000 folders with its
// memo and bar live (offscreen), against rm -rf of an identical tree. Prints both wall times,
// their ratio, and the longest gap between two rounds of processed events during the removal;
// the processor times beside them show the same when other work on the machine skews the clock.
// Usage: bench_uninstall [FILES_PER_FOLDER]   (trees go into $TMPDIR)
#include <QApplication>
#include <QElapsedTimer>
#include "LogMemo.h"
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

#include "BenchSupport.h"
#include "Machine.h"
#include "SetupState.h"
#include "UfrmMain.h"
#include "UfrmWnd9.h"

namespace fs = std::filesystem;

namespace {

constexpr int kTopFolders = 50;
constexpr int kSubFolders = 99;  // 50 + 50 * 99 = 5,000 folders below the root

void MakeTree(const fs::path& root, int filesPerFolder)
{
    auto fill = [filesPerFolder](const fs::path& folder) {
        fs::create_directories(folder);
        for (int f = 0; f < filesPerFolder; ++f)
            std::ofstream(folder / ("file" + std::to_string(f) + ".dat"), std::ios::binary) << "content " << f;
    };
    for (int t = 0; t < kTopFolders; ++t) {
        fs::path top = root / ("top" + std::to_string(t));
        fill(top);
        for (int s = 0; s < kSubFolders; ++s)
            fill(top / ("sub" + std::to_string(s)));
    }
    ::sync();
}

// Passes everything on to the page and notes where the longest stretch without processed
// events lay.
struct GapWatch : UninstallProgress {
    explicit GapWatch(UninstallProgress& page) : page(page) { clock.start(); }
    UninstallProgress& page;
    QElapsedTimer clock;
    qint64 last = 0, longest = 0;
    long lines = 0, longestAtLine = 0;
    bool filesListed = false, longestBeforeFiles = false;
    void Deleting(const std::string& path) override { ++lines; page.Deleting(path); }
    void FilesListed(int count) override { filesListed = true; page.FilesListed(count); }
    void BarPosition(int position) override { page.BarPosition(position); }
    void ProcessMessages() override
    {
        qint64 now = clock.nsecsElapsed();
        if (now - last > longest) {
            longest = now - last;
            longestAtLine = lines;
            longestBeforeFiles = !filesListed;
        }
        last = now;
        page.ProcessMessages();
    }
};

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// User and system time of this process, or of its ended children.
double CpuSeconds(int who, bool system = false)
{
    rusage use {};
    ::getrusage(who, &use);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return system ? seconds(use.ru_stime) : seconds(use.ru_utime) + seconds(use.ru_stime);
}

}  // namespace

int main(int argc, char** argv)
{
    // 20 files in each of the 5,000 folders: 100,000 files (the root holds none).
    int filesPerFolder = argc > 1 ? std::atoi(argv[1]) : 20;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const fs::path work = MakeBenchMachine("bench-uninstall");
    if (work.empty())
        return 1;
    QApplication app(argc, argv);
    TfrmMain mainForm(false);
    ProductName = "Orbis 3-7";
    SetupTitle = "Orbis 3-7 Setup";

    fs::path reference = work / "reference";
    fs::path installed = win::MachineRoot() / "drive_c" / "Games" / "Orbis 3-7";
    MakeTree(reference, filesPerFolder);
    MakeTree(installed, filesPerFolder);
    std::printf("tree: %d folders, %d files\n", kTopFolders * (1 + kSubFolders),
                kTopFolders * (1 + kSubFolders) * filesPerFolder);

    double cpu0 = CpuSeconds(RUSAGE_CHILDREN), sys0 = CpuSeconds(RUSAGE_CHILDREN, true);
    auto t0 = std::chrono::steady_clock::now();
    std::string rm = "rm -rf '" + reference.string() + "'";
    if (std::system(rm.c_str()) != 0)
        std::fprintf(stderr, "rm -rf failed\n");
    ::sync();
    double rmSeconds = Seconds(t0);
    double rmCpu = CpuSeconds(RUSAGE_CHILDREN) - cpu0, rmSys = CpuSeconds(RUSAGE_CHILDREN, true) - sys0;

    TfrmWnd9 page;
    page.show();
    QApplication::processEvents();
    InstallDir = "C:\\Games\\Orbis 3-7";
    cpu0 = CpuSeconds(RUSAGE_SELF);
    sys0 = CpuSeconds(RUSAGE_SELF, true);
    t0 = std::chrono::steady_clock::now();
    GapWatch watch(page);
    DeleteInstallFolder(InstallDir, watch);
    page.FlushMemo();
    watch.ProcessMessages();  // the stretch up to the end counts too
    ::sync();
    double pageSeconds = Seconds(t0);
    double pageCpu = CpuSeconds(RUSAGE_SELF) - cpu0, pageSys = CpuSeconds(RUSAGE_SELF, true) - sys0;

    bool gone = !fs::exists(installed);
    std::printf("rm -rf:              %.3f s  (processor %.3f s, of it system %.3f s)\n", rmSeconds, rmCpu, rmSys);
    std::printf("uninstall page:      %.3f s  (processor %.3f s, of it system %.3f s; %lld memo lines, tree %s)\n",
                pageSeconds, pageCpu, pageSys,
                static_cast<long long>(page.Memo->blockCount()), gone ? "removed" : "NOT removed");
    std::printf("ratio page / rm -rf: %.2f  (at most 2.0; processor times %.2f)\n", pageSeconds / rmSeconds,
                pageCpu / rmCpu);
    std::printf("longest gap between event rounds: %.1f ms, ending after memo line %ld%s  (at most 100 ms)\n",
                watch.longest / 1e6, watch.longestAtLine, watch.longestBeforeFiles ? ", while listing" : "");
    std::error_code ec;
    fs::remove_all(work, ec);
    return gone ? 0 : 1;
}
