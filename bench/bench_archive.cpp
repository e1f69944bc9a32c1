// bench_archive: wall times of the two archive entry points against a reference tool on the same
// input, run side by side (a warm-up each, then alternating which goes first, median of the
// runs), printed as ratios.
//   Run7zExtract of a 7z archive (many files, password)  vs  the same 7-Zip with the same switches
//   ExtractRarWith of a stored RAR through the stand-in   vs  bsdtar -xf
// Usage: bench_archive [--mib N] [--runs N]   (defaults: 1024 MiB, 3 runs)
#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "ArchivePassword.h"
#include "BenchSupport.h"
#include "DFUnRar.h"
#include "Handles.h"
#include "Library.h"
#include "Machine.h"
#include "RarWriter.h"
#include "SetupState.h"
#include "TextCipher.h"
#include "U7zExtract.h"
#include "URarExtract.h"


namespace fs = std::filesystem;


int main(int argc, char** argv)
{
    std::size_t mib = 1024;
    int runs = 3;
    if (!ParseSizeAndRuns(argc, argv, "bench_archive", mib, runs))
        return 2;
    QCoreApplication app(argc, argv);  // the pumping wait processes events as in the wizard

    fs::path sevenZip = HostSevenZip();
    fs::path bsdtar = win::FindOnPath("bsdtar");
    if (sevenZip.empty() || bsdtar.empty()) {
        std::fprintf(stderr, "bench_archive needs 7-Zip (7z or 7zz) and bsdtar on PATH\n");
        return 1;
    }

    const fs::path work = MakeBenchMachine("bench-archive");
    if (work.empty())
        return 1;
    const fs::path driveC = win::FindDrive('C')->hostRoot;
    fs::create_directories(driveC / "Setup" / "data");
    DataDir = "C:\\Setup\\data\\";
    const fs::path dataHost = driveC / "Setup" / "data";
    const std::string password = DecipherString(EncipheredArchivePassword);

    // Inputs: the same files for both archives, many of them.
    const std::size_t fileSize = 512 * 1024;
    const std::size_t files = std::max<std::size_t>(1, mib * 1024 * 1024 / fileSize);
    std::printf("bench_archive: %zu files of %zu KiB (%zu MiB), %d runs each side, alternating\n", files,
                fileSize / 1024, files * fileSize >> 20, runs);
    const fs::path source = work / "source";
    std::vector<rartest::RarEntry> entries;
    for (std::size_t i = 0; i < files; ++i) {
        rartest::RarEntry e;
        e.name = "scenery/region " + std::to_string(i % 16) + "/tile" + std::to_string(i) + ".dat";
        e.data = FileData(fileSize, static_cast<unsigned>(i));
        fs::create_directories((source / e.name).parent_path());
        FILE* f = std::fopen((source / e.name).c_str(), "wb");
        std::fwrite(e.data.data(), 1, e.data.size(), f);
        std::fclose(f);
        entries.push_back(std::move(e));
    }
    std::fflush(stdout);

    int status = 0;
    // --- 7z ---
    const fs::path archive7z = dataHost / "product.xvp";
    std::printf("making the 7z archive (password, encrypted headers)...\n");
    std::fflush(stdout);
    if (RunQuiet({sevenZip.string(), "a", "-t7z", "-mx=1", "-mhe=on", "-p" + password, archive7z.string(), "."},
                 source) != 0) {
        std::fprintf(stderr, "7-Zip could not make the archive\n");
        status = 1;
    } else {
        const std::string archiveWin = win::ToWindowsPath(archive7z);
        const fs::path oursDir = driveC / "Games" / "Install 7z";
        const fs::path refDir = driveC / "Games" / "Reference 7z";
        std::vector<double> ours, ref;
        bool ok = true;
        auto runOurs = [&](bool& a) {
            fs::remove_all(oursDir);
            InstallDir = win::ToWindowsPath(oursDir);
            ours.push_back(Seconds([&] { return Run7zExtract(archiveWin); }, a));
        };
        auto runRef = [&](bool& b) {
            fs::remove_all(refDir);
            ref.push_back(Seconds(
                [&] {
                    return RunQuiet({sevenZip.string(), "x", "-y", "-p" + password, "-o" + refDir.string(),
                                     archive7z.string()},
                                    dataHost) == 0;
                },
                b));
        };
        ok = SideBySide(runs, runOurs, runRef, ours, ref);
        if (!ok) {
            std::fprintf(stderr, "a 7z extraction failed\n");
            status = 1;
        } else {
            Print("Run7zExtract vs 7-Zip x with the same switches", ours, ref, 1.05);
        }
        fs::remove_all(oursDir);
        fs::remove_all(refDir);
        fs::remove(archive7z);
    }
    fs::remove_all(source);

    // --- RAR ---
    std::printf("making the stored RAR archive...\n");
    std::fflush(stdout);
    const fs::path archiveRar = dataHost / "product.rar";
    rartest::writeRar(archiveRar.string(), entries, {});
    entries.clear();
    entries.shrink_to_fit();
    {
        win::SetLibraryCandidates("unrar.dll", {UNRAR_STANDIN_PATH});
        TDFUnRar component;
        const std::string archiveWin = win::ToWindowsPath(archiveRar);
        const fs::path oursDir = driveC / "Games" / "Install rar";
        const fs::path refDir = driveC / "Games" / "Reference rar";
        std::vector<double> ours, ref;
        bool ok = true;
        auto runOurs = [&](bool& a) {
            fs::remove_all(oursDir);
            InstallDir = win::ToWindowsPath(oursDir);
            ours.push_back(Seconds([&] { return ExtractRarWith(component, archiveWin); }, a));
        };
        auto runRef = [&](bool& b) {
            fs::remove_all(refDir);
            fs::create_directories(refDir);
            ref.push_back(Seconds(
                [&] { return RunQuiet({bsdtar.string(), "-xf", archiveRar.string(), "-C", refDir.string()}) == 0; }, b));
        };
        ok = SideBySide(runs, runOurs, runRef, ours, ref);
        if (!ok) {
            std::fprintf(stderr, "a RAR extraction failed\n");
            status = 1;
        } else {
            Print("ExtractRarWith (stand-in) vs bsdtar -xf", ours, ref, 1.10);
        }
        fs::remove_all(oursDir);
        fs::remove_all(refDir);
    }

    std::error_code ec;
    fs::remove_all(work, ec);
    return status;
}
