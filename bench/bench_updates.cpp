// Benchmark: an update file fetched by DownloadFileWithResume and checked by FileMatches, as the
// download job does, against curl -o of the same URL from the same local server followed by
// md5sum of the file (wall-time ratio, and the longest gap between processed events during our
// download), and the updates page's start-up check of 2 GiB of downloaded files against md5sum
// of the same files (wall-time ratio). Medians of a few rounds each.
// Usage: bench_updates [--mib N] [--runs N]  (default 1024 MiB, 3 runs)
#include <httplib.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "BenchSupport.h"
#include "Handles.h"
#include "Machine.h"
#include "MessageBox.h"
#include "SetupState.h"
#include "StartupHelpers.h"
#include "UfrmWnd4.h"
#include "UpdateFiles.h"
#include "UpdateTransfers.h"
#include "Uutils.h"
#include "Uversionini.h"

namespace fs = std::filesystem;

namespace {

}  // namespace

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    std::size_t mib = 1024;
    int runs = 3;
    if (!ParseSizeAndRuns(argc, argv, "bench_updates", mib, runs))
        return 2;
    // Both tools are resolved to full paths once, so the timed runs do not search PATH.
    const fs::path curl = win::FindOnPath("curl");
    const fs::path md5sum = win::FindOnPath("md5sum");
    if (curl.empty() || md5sum.empty()) {
        std::fprintf(stderr, "bench_updates needs curl and md5sum\n");
        return 2;
    }
    const fs::path work = MakeBenchMachine("bench-updates");
    if (work.empty())
        return 2;
    fs::create_directories(work / "server");
    fs::create_directories(work / "data");
    // Cleared so that curl reaches the local server directly rather than through a proxy named in
    // the environment.
    for (const char* proxy : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
        ::unsetenv(proxy);
    QApplication app(argc, argv);
    // Every message is printed and answered Ok, so no run waits on a dialog for a user's answer.
    SetMessageResponder([](const std::string&, const std::string& text, MsgButtons) {
        std::fprintf(stderr, "message: %s\n", text.c_str());
        return MsgAnswer::Ok;
    });

    const fs::path source = work / "server" / "big.rar";
    std::printf("making a %zu MiB file in %s\n", mib, work.c_str());
    // MiB shifted left by 20 gives bytes, for example 1024 gives 1,073,741,824; the fixed seed
    // keeps the content the same between runs.
    if (!MakeRandomFile(source, static_cast<std::uint64_t>(mib) << 20, 20261210)) {
        std::fprintf(stderr, "cannot write %s\n", source.c_str());
        fs::remove_all(work);
        return 2;
    }
    const std::uint64_t size = fs::file_size(source);
    // Taken once from the source; it serves as the expected digest for our download check and for
    // both manifest entries later.
    const std::string hash = FileMD5Hex(win::ToWindowsPath(source));

    // The server streams the file from the page cache.
    int fd = ::open(source.c_str(), O_RDONLY);
    httplib::Server server;
    server.Get("/updates/big.rar", [&](const httplib::Request& req, httplib::Response& res) {
        // Clearing the parsed ranges makes the handler ignore any Range header, so every request
        // is answered with the whole file.
        const_cast<httplib::Request&>(req).ranges.clear();
        res.set_content_provider(size, "application/octet-stream",
                                 [fd](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                     // One 1 MiB buffer per server thread; pread reads at the
                                     // given offset without moving the shared descriptor's
                                     // position. A short pread of zero, an error, or a failed
                                     // write returns false and ends the response.
                                     static thread_local std::vector<char> buf(1 << 20);
                                     ssize_t n = ::pread(fd, buf.data(), std::min(length, buf.size()),
                                                         static_cast<off_t>(offset));
                                     return n > 0 && sink.write(buf.data(), static_cast<std::size_t>(n));
                                 });
    });
    // The system picks the port; binding before listening lets the URL be built from it, and the
    // loop below waits until the server runs before any request.
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread thread([&] { server.listen_after_bind(); });
    while (!server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/updates/";
    ServerUrl = url;
    SplitUrlHostPath(url, ServerHost, ServerPath);
    SetupTitle = "Benchmark Setup";
    // The data folder is given in Windows form with a trailing backslash, so file names can be
    // appended directly.
    DataDir = win::ToWindowsPath(work / "data") + "\\";

    QLabel label;
    QProgressBar bar;
    QTimer dlTimer;
    dlTimer.setInterval(1000);
    TUpdateTransfers transfers(&label, &bar, &dlTimer, [](const std::string&) {});
    // Once a second the download timer calls DLTimerTimer.
    QObject::connect(&dlTimer, &QTimer::timeout, [&] { transfers.DLTimerTimer(); });
    // The longest stretch between two passes of the event loop during our download.
    QElapsedTimer clock;
    qint64 last = -1, longest = 0;
    std::vector<qint64> gaps;
    QTimer tick;
    tick.setInterval(1);
    // Each firing of the 1 ms tick is a pass of the event loop; the widest spacing between firings
    // is the longest stretch without processed events. last of -1 makes the first firing only set
    // the mark; firings at 10, 11 and 95 ms give 84.
    QObject::connect(&tick, &QTimer::timeout, [&] {
        qint64 now = clock.elapsed();
        if (last >= 0)
            longest = std::max(longest, now - last);
        last = now;
    });

    const fs::path ours = work / "data" / "big.rar";
    const fs::path theirs = work / "curl.rar";
    std::vector<double> tOurs, tCurl, tMd5Fetched;
    bool ok = SideBySide(
        runs,
        [&](bool& good) {
            // Each round starts with no file at the destination, and the gap tracking starts
            // afresh.
            fs::remove(ours);
            last = -1;
            longest = 0;
            clock.start();
            tick.start();
            // The download job's road: the transfer, then the check of the file that arrived.
            tOurs.push_back(Seconds(
                [&] {
                    return transfers.DownloadFileWithResume("big.rar", DataDir + "big.rar",
                                                            static_cast<std::int32_t>(size), hash) &&
                           FileMatches(DataDir + "big.rar", static_cast<std::int32_t>(size), hash);
                },
                good));
            tick.stop();
            gaps.push_back(longest);
        },
        [&](bool& good) {
            fs::remove(theirs);
            tCurl.push_back(Seconds(
                [&] { return RunQuiet({curl.string(), "-s", "-o", theirs.string(), url + "big.rar"}) == 0; }, good));
            // md5sum is timed on its own flag, which starts as curl's result; the round counts as
            // good only if both curl and md5sum succeeded.
            bool hashed = good;
            tMd5Fetched.push_back(Seconds([&] { return RunQuiet({md5sum.string(), theirs.string()}) == 0; }, hashed));
            good = good && hashed;
        },
        tOurs, tCurl);
    server.stop();
    thread.join();
    ::close(fd);
    int rc = 0;
    if (!ok) {
        std::fprintf(stderr, "a download failed\n");
        rc = 1;
    } else {
        // The untimed first round is left out, as SideBySide does.
        std::vector<double> tCurlMd5(tCurl);
        // tMd5Fetched records every round, the untimed first included, so entry i of tCurl pairs
        // with entry i + 1 of it.
        for (std::size_t i = 0; i < tCurlMd5.size(); ++i)
            tCurlMd5[i] += tMd5Fetched[i + 1];
        // gaps[0] comes from the untimed first round and is skipped here and in the list below.
        const qint64 worst = *std::max_element(gaps.begin() + 1, gaps.end());
        // Rates from the medians: 1024 MiB with a median of 2 s prints 512 MiB/s.
        std::printf("download of %zu MiB and its MD5 check: ours %.0f MiB/s, curl -o alone %.0f MiB/s\n", mib,
                    static_cast<double>(mib) / Median(tOurs), static_cast<double>(mib) / Median(tCurl));
        const double ratio = Print("DownloadFileWithResume + FileMatches vs curl -o + md5sum", tOurs, tCurlMd5, 1.05);
        std::printf("  gaps:");
        for (std::size_t i = 1; i < gaps.size(); ++i)
            std::printf("  %lld ms", static_cast<long long>(gaps[i]));
        std::printf("\ndownload ratio %.3f (target at most 1.05): %s\n", ratio, ratio <= 1.05 ? "met" : "NOT met");
        std::printf("longest gap between processed events %lld ms (target at most 100): %s\n",
                    static_cast<long long>(worst), worst <= 100 ? "met" : "NOT met");
    }

    // The start-up check: two files of the size above (the download and a link to the source),
    // listed in the downloaded-updates manifest, against md5sum of both.
    if (rc == 0) {
        const fs::path second = work / "data" / "big2.rar";
        // The hard link gives a second file of the same size and digest without writing another
        // copy, so both manifest entries can share size and hash.
        fs::create_hard_link(source, second);
        DownloadedManifestName = "downloaded.ver";
        InstalledManifestName = "installed.ver";
        InstallDir = win::ToWindowsPath(work);
        ArchiveExt = "xvp";
        ServerList.clear();
        {
            // The manifest object is scoped so that it is written and destroyed before the page
            // reads the file.
            TVersionIni ini(DataDir + DownloadedManifestName);
            for (const char* file : {"big.rar", "big2.rar"}) {
                std::string section = std::string("Update ") + file;
                ini.AddKey(section, "name0", file);
                ini.AddKey(section, "filename0", file);
                ini.AddKey(section, "type0", "rar");
                ini.AddKey(section, "size0", std::to_string(size));
                ini.AddKey(section, "hash0", hash);
            }
            ini.WriteFromMem(DataDir + DownloadedManifestName, true);
        }
        // A new start knows nothing of what the transfer above hashed on the way.
        ForgetWrittenFile(DataDir + "big.rar");
        std::vector<double> tPage, tMd5;
        bool sound = true;
        bool checked = SideBySide(
            runs,
            [&](bool& good) {
                TfrmWnd4 page;
                // A new page each round; TimerTimer runs the check directly, and the round counts
                // as good only when the Next button ends up enabled.
                tPage.push_back(Seconds([&] { page.TimerTimer(); return page.btnNext->isEnabled(); }, good));
                // Set false by any failed round of ours, so the error message can say whether the
                // files failed their check.
                sound = sound && good;
            },
            [&](bool& good) {
                tMd5.push_back(Seconds([&] { return RunQuiet({md5sum.string(), ours.string(), second.string()}) == 0; }, good));
            },
            tPage, tMd5);
        if (checked) {
            double ratio = Print("start-up check of 2 files against md5sum", tPage, tMd5, 1.05);
            std::printf("check ratio ours/md5sum %.3f (target at most 1.05): %s\n", ratio, ratio <= 1.05 ? "met" : "NOT met");
        } else {
            std::fprintf(stderr, "the start-up check failed%s\n", sound ? "" : " (the files did not check out)");
            rc = 1;
        }
        // Releases the manifests held in globals before the folder their files lie in is removed.
        DownloadedManifest.reset();
        delete InstalledManifest;
        InstalledManifest = nullptr;
    }
    fs::remove_all(work);
    return rc;
}
