// bench_install: wall time of the install engine on 7z sections with the password against `7z x`
// of the same archives run directly, into a folder on the same disk; printed as a ratio, and
// beside it the engine's ratio without the fixed wait between "Finishing installation..." and
// "Done.".
//   bench_install [--mib N] [--runs N]   three sections, N MiB in all (default 1024) of files of
//                                        256 KiB; target without the wait: at most 1.05
//   bench_install --files N [--runs N]   one section of N small files (0.2 to 4 KiB) in folders
//                                        of 1,000; target: at most 1.2 at 100,000 files
// Default 3 runs each side.
#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ArchivePassword.h"
#include "BenchSupport.h"
#include "Files.h"
#include "Handles.h"
#include "Machine.h"
#include "NoInstallView.h"
#include "SetupState.h"
#include "TextCipher.h"
#include "UfrmWnd5.h"
#include "Uutils.h"
#include "Uversionini.h"

namespace fs = std::filesystem;

namespace {

// The engine waits this long between "Finishing installation..." and "Done.".
constexpr double kFixedWait = 0.100;

std::string SectionName(std::size_t i) { return i == 0 ? "Release 1.0" : "Update 1." + std::to_string(i); }

// Each archive's size and MD5 hash, as the manifest gives them. Taken by the program's own hash,
// as the updates page's start-up check takes them before every install: the engine then finds
// the digest of each unchanged archive and does not read it twice.
std::vector<std::pair<std::string, std::string>> Digests(const std::vector<std::string>& archives)
{
    std::vector<std::pair<std::string, std::string>> digests;
    for (const std::string& a : archives) {
        std::uint64_t size = 0;
        win::GetFileSize(DataDir + a, size);
        digests.emplace_back(std::to_string(size), FileMD5Hex(DataDir + a));
    }
    return digests;
}

void CheckAllSections(const std::vector<std::string>& archives,
                      const std::vector<std::pair<std::string, std::string>>& digests)
{
    delete InstalledManifest;
    InstalledManifest = new TVersionIni(InstallDir + "\\installed.ver");
    InstalledManifest->LoadToMem(true);
    for (std::size_t i = 0; i < archives.size(); ++i) {
        const std::string s = SectionName(i);
        for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
                 {"version", s}, {"numversion", std::to_string(1000 + i)}, {"date", "2026-12-01"},
                 {"ischecked", "true"}, {"isoptional", "false"}, {"isinstalled", "false"}, {"name0", s},
                 {"location0", "HDD"}, {"filename0", archives[i]}, {"type0", "xvp"}, {"cmdifexe0", "none"},
                 {"runfileafterinstall0", "none"}, {"runfileafterinstallcmd0", "none"},
                 {"size0", digests[i].first}, {"hash0", digests[i].second}})
            InstalledManifest->AddKey(s, key, value);
    }
}

bool WriteFile(const fs::path& file, const std::string& data)
{
    FILE* f = std::fopen(file.c_str(), "wb");
    if (!f)
        return false;
    bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv)
{
    std::size_t mib = 1024, files = 0;
    int runs = 3;
    if (!ParseSizeAndRuns(argc, argv, "bench_install", mib, runs, &files))
        return 2;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    fs::path sevenZip = HostSevenZip();
    if (sevenZip.empty()) {
        std::fprintf(stderr, "bench_install needs 7-Zip (7z or 7zz) on PATH\n");
        return 1;
    }
    const fs::path work = MakeBenchMachine("bench-install");
    if (work.empty())
        return 1;
    QApplication app(argc, argv);
    const fs::path driveC = win::FindDrive('C')->hostRoot;
    const fs::path dataHost = driveC / "Setup" / "data";
    fs::create_directories(dataHost);
    ExeDir = "C:\\Setup\\";
    DataDir = ExeDir + "data\\";
    SetupCfgName = "setup.cfg";
    ArchiveExt = "xvp";
    RegValueBaseDir = "baseDir";
    VendorName = "V7Eridu";
    ProductShortName = "Orbis";
    ProductName = "Orbis 3-7";
    MainExePath = "bin\\orbis.exe";
    InstalledManifestName = "installed.ver";
    win::WriteFileAtomic(DataDir + SetupCfgName, "config\r\n");
    PinDataFolder();
    const std::string password = DecipherString(EncipheredArchivePassword);

    // Many small files in one section, or three sections of large ones.
    const bool small = files > 0;
    const std::size_t sections = small ? 1 : 3;
    const std::size_t fileSize = 256 * 1024;
    const std::size_t perSection = small ? files : std::max<std::size_t>(1, mib * 1024 * 1024 / fileSize / 3);
    if (small)
        std::printf("bench_install: 1 section of %zu small files (0.2 to 4 KiB), %d runs each side\n", files, runs);
    else
        std::printf("bench_install: 3 sections of %zu files of %zu KiB (%zu MiB in all), %d runs each side\n",
                    perSection, fileSize / 1024, 3 * perSection * fileSize >> 20, runs);
    std::printf("making the 7z archives (password, encrypted headers)...\n");
    std::fflush(stdout);
    std::vector<std::string> archives;
    std::vector<fs::path> archiveHosts;
    for (std::size_t s = 0; s < sections; ++s) {
        const fs::path source = work / ("source" + std::to_string(s));
        for (std::size_t i = 0; i < perSection; ++i) {
            const unsigned seed = static_cast<unsigned>(s * 1000003 + i);
            fs::path file = small ? source / "objects" / ("group " + std::to_string(i / 1000)) /
                                        ("object" + std::to_string(i) + ".obj")
                                  : source / "scenery" / ("region " + std::to_string(i % 16)) /
                                        ("tile" + std::to_string(s) + "-" + std::to_string(i) + ".dat");
            if (small ? i % 1000 == 0 : i < 16)
                fs::create_directories(file.parent_path());
            const std::size_t size = small ? 200 + seed * 2654435761u % 3900 : fileSize;
            if (!WriteFile(file, FileData(size, seed))) {
                std::fprintf(stderr, "cannot write %s\n", file.c_str());
                fs::remove_all(work);
                return 1;
            }
        }
        archives.push_back("section" + std::to_string(s) + ".xvp");
        archiveHosts.push_back(dataHost / archives.back());
        if (RunQuiet({sevenZip.string(), "a", "-t7z", "-mx=1", "-mhe=on", "-p" + password, archiveHosts.back().string(),
                      "."},
                     source) != 0) {
            std::fprintf(stderr, "7-Zip could not make an archive\n");
            fs::remove_all(work);
            return 1;
        }
        fs::remove_all(source);
    }

    const auto digests = Digests(archives);
    const fs::path oursDir = driveC / "Games" / "Orbis";
    const fs::path refDir = driveC / "Games" / "Reference";
    std::vector<double> ours, ref;
    auto runOurs = [&](bool& ok) {
        fs::remove_all(oursDir);
        fs::create_directories(oursDir);  // the install location page made it
        InstallDir = win::ToWindowsPath(oursDir);
        CheckAllSections(archives, digests);
        NoInstallView view;
        ours.push_back(Seconds([&] { return InstallSelected(view); }, ok));
        ok = ok && InstalledManifest->GetKey(SectionName(sections - 1), "isinstalled") == "true";
    };
    auto runRef = [&](bool& ok) {
        fs::remove_all(refDir);
        ref.push_back(Seconds(
            [&] {
                for (const fs::path& a : archiveHosts)
                    if (RunQuiet({sevenZip.string(), "x", "-y", "-p" + password, "-o" + refDir.string(), a.string()},
                                 dataHost) != 0)
                        return false;
                return true;
            },
            ok));
    };
    int status = 0;
    if (!SideBySide(runs, runOurs, runRef, ours, ref)) {
        std::fprintf(stderr, "an install or an extraction failed\n");
        status = 1;
    } else {
        const std::string what = small ? "install engine vs 7z x of the same archive"
                                       : "install engine vs 7z x of the same three archives";
        Print(what.c_str(), ours, ref, small ? 1.2 : 0);
        std::vector<double> unwaited;
        for (double t : ours)
            unwaited.push_back(t - kFixedWait);
        const double ratio = Median(unwaited) / Median(ref);
        if (small)
            std::printf("  without the fixed wait: ratio %.3f\n", ratio);
        else
            std::printf("  without the fixed wait: ratio %.3f (target <= 1.05)\n", ratio);
    }
    delete InstalledManifest;
    InstalledManifest = nullptr;
    std::error_code ec;
    fs::remove_all(work, ec);
    return status;
}
