// Benchmark: an update file fetched by DownloadFileWithResume against curl -o of the same URL
// from the same local server (throughput ratio, and the longest gap between processed events
// during our download), and the updates page's start-up check of 2 GiB of downloaded files
// against md5sum of the same files (wall-time ratio). Medians of a few rounds each.
// Usage: bench_updates [size in MiB, default 1024]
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
#include "Machine.h"
#include "MessageBox.h"
#include "SetupState.h"
#include "StartupHelpers.h"
#include "UfrmWnd4.h"
#include "UpdateTransfers.h"
#include "Uutils.h"
#include "Uversionini.h"

namespace fs = std::filesystem;
using bench::MakeFile;
using bench::Median;
using bench::Seconds;

namespace {

constexpr int kRounds = 3;

int Run(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    fs::path work = fs::temp_directory_path() / ("bench-updates-" + std::to_string(::getpid()));
    fs::create_directories(work / "server");
    fs::create_directories(work / "data");
    if (!std::getenv("SETUP_MACHINE"))
        ::setenv("SETUP_MACHINE", (work / "machine").c_str(), 1);
    for (const char* proxy : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
        ::unsetenv(proxy);
    QApplication app(argc, argv);
    SetMessageResponder([](const std::string&, const std::string& text, MsgButtons) {
        std::fprintf(stderr, "message: %s\n", text.c_str());
        return MsgAnswer::Ok;
    });

    const fs::path source = work / "server" / "big.rar";
    std::printf("making a %llu MiB file in %s\n", static_cast<unsigned long long>(mib), work.c_str());
    if (!MakeFile(source, mib << 20, 20261210)) {
        std::fprintf(stderr, "cannot write %s\n", source.c_str());
        fs::remove_all(work);
        return 2;
    }
    const std::uint64_t size = fs::file_size(source);
    const std::string hash = FileMD5Hex(win::ToWindowsPath(source));

    // The server streams the file from the page cache.
    int fd = ::open(source.c_str(), O_RDONLY);
    httplib::Server server;
    server.Get("/updates/big.rar", [&](const httplib::Request& req, httplib::Response& res) {
        const_cast<httplib::Request&>(req).ranges.clear();
        res.set_content_provider(size, "application/octet-stream",
                                 [fd](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                     static thread_local std::vector<char> buf(1 << 20);
                                     ssize_t n = ::pread(fd, buf.data(), std::min(length, buf.size()),
                                                         static_cast<off_t>(offset));
                                     return n > 0 && sink.write(buf.data(), static_cast<std::size_t>(n));
                                 });
    });
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread thread([&] { server.listen_after_bind(); });
    while (!server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/updates/";
    ServerUrl = url;
    SplitUrlHostPath(url, ServerHost, ServerPath);
    SetupTitle = "Benchmark Setup";
    DataDir = win::ToWindowsPath(work / "data") + "\\";

    QLabel label;
    QProgressBar bar;
    QTimer dlTimer;
    dlTimer.setInterval(1000);
    TUpdateTransfers transfers(&label, &bar, &dlTimer, [](const std::string& line) { std::printf("log: %s\n", line.c_str()); });
    QObject::connect(&dlTimer, &QTimer::timeout, [&] { transfers.DLTimerTimer(); });
    QElapsedTimer clock;
    qint64 last = -1, longest = 0, worst = 0;
    QTimer tick;
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        qint64 now = clock.elapsed();
        if (last >= 0)
            longest = std::max(longest, now - last);
        last = now;
    });

    const fs::path ours = work / "data" / "big.rar";
    const fs::path theirs = work / "curl.rar";
    std::vector<double> tOurs, tCurl;
    int rc = 0;
    auto runCurl = [&] {
        fs::remove(theirs);
        tCurl.push_back(Seconds([&] { rc = Run({"curl", "-s", "-o", theirs.string(), url + "big.rar"}); }));
    };
    auto runOurs = [&] {
        fs::remove(ours);
        last = -1;
        clock.start();
        tick.start();
        tOurs.push_back(Seconds([&] {
            transfers.DownloadFileWithResume("big.rar", DataDir + "big.rar", static_cast<std::int32_t>(size), hash);
        }));
        tick.stop();
        std::printf("round: ours %.3f s, longest gap %lld ms\n", tOurs.back(), static_cast<long long>(longest));
        worst = std::max(worst, longest);
        longest = 0;
    };
    // Taking turns at going first, so neither side always meets the other's dirty pages.
    for (int r = 0; r < kRounds && rc == 0; ++r) {
        if (r % 2 == 0) {
            runCurl();
            runOurs();
        } else {
            runOurs();
            runCurl();
        }
        if (fs::file_size(ours) != size || fs::file_size(theirs) != size) {
            std::fprintf(stderr, "a download came out short\n");
            rc = 1;
        }
    }
    if (rc == 0) {
        double a = Median(tOurs), b = Median(tCurl);
        double m = static_cast<double>(size) / (1 << 20);
        std::printf("DownloadFileWithResume median %.3f s (%.0f MiB/s)\n", a, m / a);
        std::printf("curl -o                median %.3f s (%.0f MiB/s)\n", b, m / b);
        std::printf("throughput ratio ours/curl %.3f (target at least 0.95): %s\n", b / a, b / a >= 0.95 ? "met" : "NOT met");
        std::printf("longest gap between processed events %lld ms (target at most 100): %s\n",
                    static_cast<long long>(worst), worst <= 100 ? "met" : "NOT met");
    }
    server.stop();
    thread.join();
    ::close(fd);

    // The start-up check: two files of the size above (the download and a link to the source),
    // listed in the downloaded-updates manifest, against md5sum of both.
    if (rc == 0) {
        fs::create_hard_link(source, work / "data" / "big2.rar");
        DownloadedManifestName = "downloaded.ver";
        InstalledManifestName = "installed.ver";
        InstallDir = win::ToWindowsPath(work);
        ArchiveExt = "xvp";
        ServerList.clear();
        {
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
        std::vector<double> tPage, tMd5;
        bool sound = true;
        Run({"md5sum", ours.string(), (work / "data" / "big2.rar").string()});  // warm the cache
        for (int r = 0; r < kRounds; ++r) {
            TfrmWnd4 page;
            tPage.push_back(Seconds([&] { page.TimerTimer(); }));
            sound = sound && page.btnNext->isEnabled();
            tMd5.push_back(Seconds([&] { Run({"md5sum", ours.string(), (work / "data" / "big2.rar").string()}); }));
        }
        double a = Median(tPage), b = Median(tMd5);
        std::printf("start-up check of %.0f MiB median %.3f s, md5sum median %.3f s\n",
                    2.0 * static_cast<double>(size) / (1 << 20), a, b);
        std::printf("check ratio ours/md5sum %.3f (target at most 1.05): %s%s\n", a / b, a / b <= 1.05 ? "met" : "NOT met",
                    sound ? "" : " (but the files did not check out)");
        DownloadedManifest.reset();
        delete InstalledManifest;
        InstalledManifest = nullptr;
    }
    fs::remove_all(work);
    return rc;
}
