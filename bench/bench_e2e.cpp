// bench_e2e: a fresh install of the demo, stage by stage, each against the reference tools run
// directly on the same input:
//   1. the updates page's start-up check of the files downloaded.ver lists, against md5sum;
//   2. the download job fetching what the online manifest adds (update 1.2) from the demo
//      server, against curl -o of the same URLs from the same server and md5sum of the files;
//   3. the install engine on every section, against 7z x / unrar x of the archives and the
//      items' scripts run directly with sh, into a folder on the same disk.
// Prints each stage's medians and ratio and the total over all stages (target: at most 1.10).
// The download job also checks each file's MD5 once it has arrived, which curl does not: its
// reference is curl and then md5sum of the fetched files; curl alone is printed beside it.
// Usage: bench_e2e [--mib N] [--runs N]   (defaults: update 1.2 of 300 MiB, 3 runs)
#include <QApplication>
#include <QPushButton>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "ArchivePassword.h"
#include "BenchSupport.h"
#include "Handles.h"
#include "Machine.h"
#include "NoInstallView.h"
#include "MessageBox.h"
#include "SetupState.h"
#include "TextCipher.h"
#include "UfrmMain.h"
#include "UfrmWnd4.h"
#include "UfrmWnd5.h"
#include "UpdateSelection.h"
#include "UpdateTransfers.h"
#include "Uversionini.h"

namespace fs = std::filesystem;

namespace {

constexpr double kTarget = 1.10;

// What the code under test shows; printed after a stage, since timed runs are silenced.
std::vector<std::string> gMessages;

void PrintMessages()
{
    for (const std::string& text : gMessages)
        std::fprintf(stderr, "message: %s\n", text.c_str());
    gMessages.clear();
}

// The work folder goes whatever way the benchmark ends.
struct RemoveOnExit {
    fs::path folder;
    ~RemoveOnExit()
    {
        std::error_code ec;
        if (!folder.empty())
            fs::remove_all(folder, ec);
    }
};

// The demo's update server, stopped when this goes (and by the system if the benchmark dies).
class DemoServer {
public:
    bool Start(const fs::path& root, const fs::path& portFile)
    {
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execl(DEMO_SERVER_PATH, DEMO_SERVER_PATH, "--root", root.c_str(), "--port-file", portFile.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        if (pid_ < 0)
            return false;
        // The server writes the file by renaming it into place: a port read is a whole one.
        for (int i = 0; i < 100; ++i) {
            std::ifstream in(portFile);
            if (in >> port_ && port_ > 0)
                return true;
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            ::usleep(100000);
        }
        return false;
    }
    ~DemoServer()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGTERM);
        for (int i = 0; i < 50; ++i) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_)
                return;
            ::usleep(100000);
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    int Port() const { return port_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

std::vector<std::string> Words(const std::string& text)
{
    std::istringstream in(text);
    return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

// One reference command of the install stage. A script is run as the host runs it: directly
// when it may be executed, else with sh.
struct Step {
    std::vector<std::string> argv;
    fs::path cwd;
    bool script = false;
};

bool RunStep(const Step& step, const fs::path& sh)
{
    if (!step.script)
        return RunQuiet(step.argv, step.cwd) == 0;
    std::vector<std::string> argv = step.argv;
    if (::access(argv[0].c_str(), X_OK) != 0)
        argv.insert(argv.begin(), sh.string());
    // As in the engine, only a start that failed counts, not the exit code.
    return RunQuiet(argv, step.cwd) != -1;
}

// The reference commands for the sections of the manifest, in the engine's order: archives
// extracted by 7-Zip (RAR archives by unrar when it is there), programs run from the data folder,
// post-install programs run in the install folder.
std::vector<Step> ReferenceSteps(const TVersionIni& manifest, const fs::path& dataHost, const fs::path& target,
                                 const fs::path& sevenZip, const fs::path& unrar, const std::string& password)
{
    std::vector<Step> steps;
    for (const TIniSection& section : manifest.data.section) {
        const std::int32_t n = manifest.GetNumFileItems(section.name);
        for (std::int32_t k = 0; k < n; ++k) {
            const TFileItem item = manifest.GetFileItem(section.name, k);
            const std::string file = (dataHost / item.filename).string();
            if (item.typename_ == "rar" && !unrar.empty())
                steps.push_back({{unrar.string(), "x", "-y", "-idq", "-p" + password, file, target.string() + "/"},
                                 dataHost});
            else if (item.typename_ == "rar" || item.typename_ == ArchiveExt)
                steps.push_back({{sevenZip.string(), "x", "-y", "-p" + password, "-o" + target.string(), file},
                                 dataHost});
            if (item.typename_ == "exe" || item.typename_ == "exehidden") {
                Step step{{file}, dataHost, true};
                if (item.cmdifexe != "none")
                    for (const std::string& w : Words(item.cmdifexe))
                        step.argv.push_back(w);
                steps.push_back(step);
            }
            if (item.runfileafterinstall != "none") {
                Step step{{(target / item.runfileafterinstall).string()}, target, true};
                if (item.runfileafterinstallcmd != "none") {
                    step.argv.push_back(dataHost.parent_path().string());
                    for (const std::string& w : Words(item.runfileafterinstallcmd))
                        step.argv.push_back(w);
                }
                steps.push_back(step);
            }
        }
    }
    return steps;
}

// The files of a manifest's items that the updates page fetches and checks, in its order.
std::vector<std::string> FetchedFiles(const TVersionIni& manifest, const TVersionIni* except = nullptr)
{
    std::vector<std::string> files;
    for (const TIniSection& section : manifest.data.section) {
        if (except && except->SectionExists(section.name))
            continue;
        for (std::int32_t k = 0; k < manifest.GetNumFileItems(section.name); ++k) {
            const TFileItem item = manifest.GetFileItem(section.name, k);
            if (IsFetchedItemType(item.typename_))
                files.push_back(item.filename);
        }
    }
    return files;
}

bool SetText(const fs::path& file, const std::string& text)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out.flush());
}

}  // namespace

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    std::size_t mib = 300;
    int runs = 3;
    if (!ParseSizeAndRuns(argc, argv, "bench_e2e", mib, runs))
        return 2;
    const fs::path sevenZip = HostSevenZip();
    const fs::path curl = win::FindOnPath("curl"), md5sum = win::FindOnPath("md5sum");
    const fs::path sh = win::FindOnPath("sh"), bash = win::FindOnPath("bash");
    const fs::path unrar = win::FindOnPath("unrar");  // else 7-Zip extracts the RAR archives
    if (sevenZip.empty() || curl.empty() || md5sum.empty() || sh.empty() || bash.empty()) {
        std::fprintf(stderr, "bench_e2e needs 7z (or 7zz), curl, md5sum, sh and bash on PATH\n");
        return 2;
    }
    for (const char* proxy : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
        ::unsetenv(proxy);

    RemoveOnExit work{MakeBenchMachine("bench-e2e")};
    if (work.folder.empty())
        return 2;
    const fs::path demo = work.folder / "demo", serverRoot = work.folder / "server";
    const std::string makeDemo = BENCH_SOURCE_DIR "/tools/make-demo.sh";
    ::setenv("DEMO_BIG_MIB", std::to_string(mib).c_str(), 1);
    ::setenv("DEMO_CACHE", (work.folder / "cache").c_str(), 0);
    std::printf("bench_e2e: the demo with update 1.2 of %zu MiB in %s, %d runs each side\n", mib,
                work.folder.c_str(), runs);
    std::fflush(stdout);
    if (RunQuiet({bash.string(), makeDemo, BENCH_BUILD_DIR, demo.string(), serverRoot.string()}) != 0) {
        std::fprintf(stderr, "make-demo.sh could not lay out the demo\n");
        return 2;
    }
    DemoServer server;
    if (!server.Start(serverRoot, work.folder / "port")) {
        std::fprintf(stderr, "the demo server did not start\n");
        return 2;
    }
    if (RunQuiet({bash.string(), makeDemo, "--server-port", std::to_string(server.Port()), BENCH_BUILD_DIR,
                  demo.string()}) != 0) {
        std::fprintf(stderr, "make-demo.sh could not point setup.cfg at port %d\n", server.Port());
        return 2;
    }

    QApplication app(argc, argv);
    SetMessageResponder([](const std::string&, const std::string& text, MsgButtons buttons) {
        gMessages.push_back(text);
        return buttons == MsgButtons::YesNo ? MsgAnswer::Yes : MsgAnswer::Ok;
    });
    // Start-up as the program runs it, with no pages registered: it reads setup.cfg and the
    // registry, then ends where the first page would open (with a message saying so).
    TfrmMain mainForm(false);
    mainForm.ProgramFile = win::ToWindowsPath(demo / "Setup");
    mainForm.FormCreate();
    // The end of the chain asked the application to quit: that must not end a later wait.
    QCoreApplication::removePostedEvents(&app, QEvent::MetaCall);
    if (mainForm.Stopped() || ExistingInstall || ServerList.empty()) {
        std::fprintf(stderr, "start-up did not reach the first page of a fresh install\n");
        PrintMessages();
        return 2;
    }
    gMessages.clear();
    const fs::path dataHost = demo / "data";
    const std::string password = DecipherString(EncipheredArchivePassword);

    std::vector<double> ours[3], ref[3];
    auto failed = [&](const char* stage) {
        std::fprintf(stderr, "stage %s failed\n", stage);
        PrintMessages();
        return 1;
    };

    // 1. The check of the downloaded files when the updates page opens.
    std::vector<std::string> checkArgs = {md5sum.string()};
    for (const std::string& file : FetchedFiles(*LoadManifest(DataDir + DownloadedManifestName)))
        checkArgs.push_back((dataHost / file).string());
    if (!SideBySide(
            runs,
            [&](bool& good) {
                TfrmWnd4 page;
                ours[0].push_back(Seconds([&] { page.TimerTimer(); return page.btnNext->isEnabled(); }, good));
            },
            [&](bool& good) { ref[0].push_back(Seconds([&] { return RunQuiet(checkArgs, dataHost) == 0; }, good)); },
            ours[0], ref[0]))
        return failed("1 (start-up check)");

    // 2. The download job: every file of the sections the online manifest adds, from the
    // chosen server. Each round starts from the layout's downloaded-updates manifest.
    const fs::path manifestHost = dataHost / DownloadedManifestName;
    std::string pristine;
    {
        std::ifstream in(manifestHost, std::ios::binary);
        pristine.assign(std::istreambuf_iterator<char>(in), {});
    }
    const fs::path serverFolder = serverRoot / ServerPath.substr(ServerPath.find_first_not_of('/'));
    const auto downloaded = LoadManifest(DataDir + DownloadedManifestName);
    const auto online = LoadManifest(win::ToWindowsPath(serverFolder / OnlineManifestName));
    const std::vector<std::string> fresh = FetchedFiles(*online, downloaded.get());
    if (fresh.empty()) {
        std::fprintf(stderr, "the online manifest in %s offers nothing to download\n", serverFolder.c_str());
        return 2;
    }
    const fs::path refDownloads = work.folder / "curl";
    fs::create_directories(refDownloads);
    std::vector<std::string> curlArgs = {curl.string(), "-s", "--fail"};
    for (const std::string& file : fresh) {
        curlArgs.push_back("-o");
        curlArgs.push_back((refDownloads / file).string());
        curlArgs.push_back(UpdateFileUrl(ServerUrl, ServerHost, ServerPath, file));
    }
    std::vector<std::string> hashArgs = {md5sum.string()};
    for (const std::string& file : fresh)
        hashArgs.push_back((refDownloads / file).string());
    std::vector<double> refHash;
    auto allSections = [&] {
        for (const TIniSection& s : online->data.section)
            if (!DownloadedManifest || !DownloadedManifest->SectionExists(s.name))
                return false;
        return true;
    };
    if (!SideBySide(
            runs,
            [&](bool& good) {
                good = SetText(manifestHost, pristine);
                for (const std::string& file : fresh)
                    fs::remove(dataHost / file);
                TfrmWnd4 page;
                page.TimerTimer();
                page.btnCheckNowClick();
                if (!good || page.btnDownload->isHidden() || !page.btnDownload->isEnabled()) {
                    good = false;
                    return;
                }
                ours[1].push_back(Seconds([&] { page.btnDownloadClick(); return allSections(); }, good));
            },
            [&](bool& good) {
                fs::remove_all(refDownloads);
                fs::create_directories(refDownloads);
                ref[1].push_back(Seconds([&] { return RunQuiet(curlArgs, refDownloads) == 0; }, good));
                // The job also checks each file's MD5 once it has arrived; curl does not.
                bool hashed = false;
                refHash.push_back(Seconds([&] { return RunQuiet(hashArgs, refDownloads) == 0; }, hashed));
                good = good && hashed;
            },
            ours[1], ref[1]))
        return failed("2 (download)");
    fs::remove_all(refDownloads);

    // 3. The install of every section the data folder now holds, into a fresh folder, as the
    // installing page runs it after the overview with every section chosen.
    const auto installHost = win::ToHostPath(InstallDir);
    const fs::path refInstall = win::FindDrive('C')->hostRoot / "Reference";
    if (!installHost) {
        std::fprintf(stderr, "the install folder %s has no host folder\n", InstallDir.c_str());
        return 2;
    }
    auto chooseAll = [&] {
        ReloadInstalledManifest();
        DownloadedManifest = LoadManifest(DataDir + DownloadedManifestName);
        HandOverDownloaded(*DownloadedManifest, *InstalledManifest);
        for (const TIniSection& s : InstalledManifest->data.section)
            InstalledManifest->SetKey(s.name, "ischecked", "true");
    };
    auto allInstalled = [&] {
        for (const TIniSection& s : InstalledManifest->data.section)
            if (InstalledManifest->GetKey(s.name, "isinstalled") != "true")
                return false;
        return true;
    };
    chooseAll();
    const std::vector<Step> steps = ReferenceSteps(*InstalledManifest, dataHost, refInstall, sevenZip, unrar, password);
    const std::size_t sections = InstalledManifest->data.section.size();
    if (!SideBySide(
            runs,
            [&](bool& good) {
                fs::remove_all(*installHost);
                fs::create_directories(*installHost);  // the install location page made it
                chooseAll();
                NoInstallView view;
                ours[2].push_back(Seconds([&] { return InstallSelected(view) && allInstalled(); }, good));
            },
            [&](bool& good) {
                fs::remove_all(refInstall);
                fs::create_directories(refInstall);
                ref[2].push_back(Seconds(
                    [&] {
                        for (const Step& step : steps)
                            if (!RunStep(step, sh))
                                return false;
                        return true;
                    },
                    good));
            },
            ours[2], ref[2]))
        return failed("3 (install)");

    char what[3][80];
    std::snprintf(what[0], sizeof what[0], "1. start-up check of %zu files vs md5sum", checkArgs.size() - 1);
    std::snprintf(what[1], sizeof what[1], "2. download job (%zu files) vs curl -o + md5sum", fresh.size());
    std::snprintf(what[2], sizeof what[2], "3. install of %zu sections vs %s", sections,
                  unrar.empty() ? "7z x" : "7z x + unrar x");
    // The job checks every file's MD5 once it has arrived, so its reference is curl and then
    // md5sum of the same files. The untimed first round is left out, as SideBySide does.
    std::vector<double> curlOnly(ref[1]);
    for (std::size_t i = 0; i < ref[1].size(); ++i)
        ref[1][i] += refHash[i + 1];
    double sumOurs = 0, sumRef = 0;
    for (int s = 0; s < 3; ++s) {
        Print(what[s], ours[s], ref[s], kTarget);
        sumOurs += Median(ours[s]);
        sumRef += Median(ref[s]);
        if (s == 1)
            Print("   for comparison: against curl -o alone", ours[1], curlOnly, 0);
    }
    const double total = sumOurs / sumRef;
    std::printf("%-50s median %7.2f s vs %7.2f s   ratio %.3f (target <= %.2f): %s\n", "total of the stages", sumOurs,
                sumRef, total, kTarget, total <= kTarget ? "met" : "NOT met");
    PrintMessages();
    delete InstalledManifest;
    InstalledManifest = nullptr;
    DownloadedManifest.reset();
    OnlineManifest.reset();
    return 0;
}
