// bench_archive: wall times of the two archive entry points against a reference tool on the same
// input, run side by side (a warm-up each, then alternating which goes first, median of the
// runs), printed as ratios.
//   Run7zExtract of a 7z archive (many files, password)  vs  the same 7-Zip with the same switches
//   ExtractRarWith of a stored RAR 5 (BLAKE2sp) through the stand-in  vs  bsdtar -xf
//   ExtractRarWith of a packed RAR 5 made by rar (password on data and headers) through the
//   UnRAR library  vs  unrar x -p with the same password
// Usage: bench_archive [--mib N] [--runs N] [--only 7z,rar,unrar]   (defaults: 1024 MiB, 3 runs, all)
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
#include "RarTool.h"
#include "RarWriter.h"
#include "SetupState.h"
#include "TextCipher.h"
#include "U7zExtract.h"
#include "URarExtract.h"

extern char** environ;

namespace fs = std::filesystem;

int main(int argc, char** argv)
{
    std::size_t mib = 1024;
    int runs = 3;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--mib") && i + 1 < argc)
            mib = std::strtoul(argv[++i], nullptr, 10);
        else if (!std::strcmp(argv[i], "--runs") && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--only") && i + 1 < argc)
            only = argv[++i];
        else {
            std::fprintf(stderr, "usage: bench_archive [--mib N] [--runs N] [--only 7z,rar,unrar]\n");
            return 2;
        }
    }
    auto wanted = [&](const char* part) {
        return only.empty() || ("," + only + ",").find("," + std::string(part) + ",") != std::string::npos;
    };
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
    double standinRatio = 0, unrarRatio = 0;
    // --- 7z ---
    const fs::path archive7z = dataHost / "product.xvp";
    if (!wanted("7z")) {
    } else if (std::printf("making the 7z archive (password, encrypted headers)...\n"), std::fflush(stdout),
               RunQuiet({sevenZip.string(), "a", "-t7z", "-mx=1", "-mhe=on", "-p" + password, archive7z.string(), "."},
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
            ours.push_back(Seconds([&] { return Run7zExtract(archiveWin).whole; }, a));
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

    // The packed RAR 5 archive for the UnRAR library, made by rar from the same files.
    const fs::path archivePacked = dataHost / "product packed.rar";
    fs::path unrar = win::FindOnPath("unrar");
    bool packedMade = false;
    if (wanted("unrar")) {
        std::printf("making the packed RAR archive (RAR 5, password on data and headers)...\n");
        std::fflush(stdout);
        std::string error = rartool::MissingRar();
        if (error.empty() && unrar.empty())
            error = "unrar is missing: install the Debian package unrar with scripts/install-deps.sh";
        if (error.empty())
            error = rartool::MissingUnrarLibrary();
        if (error.empty())
            error = rartool::MakeRar(archivePacked, source, {"-m3", "-hp" + password});
        if (!error.empty()) {
            std::fprintf(stderr, "%s\n", error.c_str());
            status = 1;
        }
        packedMade = error.empty();
    }
    fs::remove_all(source);

    // --- RAR: stored RAR 5 with BLAKE2sp hashes, which both sides check ---
    const fs::path archiveRar = dataHost / "product.rar";
    if (wanted("rar")) {
        std::printf("making the stored RAR archive (RAR 5, BLAKE2sp hashes)...\n");
        std::fflush(stdout);
        rartest::RarOptions options;
        options.format = rartest::RarFormat::Rar5;
        for (auto& e : entries)
            e.hash = rartest::RarHash::Blake2;
        rartest::writeRar(archiveRar.string(), entries, options);
    }
    entries.clear();
    entries.shrink_to_fit();
    // ExtractRarWith over the library `library` against the reference command extracting into
    // the folder it is given; the ratio, 0 when a run failed.
    auto compareRar = [&](const char* what, const std::string& library, const fs::path& archive, double target,
                          const std::function<std::vector<std::string>(const fs::path&)>& reference) {
        win::SetLibraryCandidates("unrar.dll", {library});
        double ratio = 0;
        {
            TDFUnRar component;
            const std::string archiveWin = win::ToWindowsPath(archive);
            const fs::path oursDir = driveC / "Games" / "Install rar";
            const fs::path refDir = driveC / "Games" / "Reference rar";
            std::vector<double> ours, ref;
            auto runOurs = [&](bool& a) {
                fs::remove_all(oursDir);
                InstallDir = win::ToWindowsPath(oursDir);
                ours.push_back(Seconds([&] { return ExtractRarWith(component, archiveWin).whole; }, a));
            };
            auto runRef = [&](bool& b) {
                fs::remove_all(refDir);
                fs::create_directories(refDir);
                ref.push_back(Seconds([&] { return RunQuiet(reference(refDir)) == 0; }, b));
            };
            if (!SideBySide(runs, runOurs, runRef, ours, ref)) {
                std::fprintf(stderr, "a RAR extraction failed (%s)\n", what);
                status = 1;
            } else {
                ratio = Print(what, ours, ref, target);
            }
            fs::remove_all(oursDir);
            fs::remove_all(refDir);
        }
        win::SetLibraryCandidates("unrar.dll", {});
        return ratio;
    };
    if (wanted("rar")) {
        standinRatio = compareRar("ExtractRarWith (stand-in) vs bsdtar -xf", UNRAR_STANDIN_PATH, archiveRar, 1.10,
                                  [&](const fs::path& dir) {
                                      return std::vector<std::string>{bsdtar.string(), "-xf", archiveRar.string(),
                                                                      "-C", dir.string()};
                                  });
        fs::remove(archiveRar);
    }
    // The packed archive through the UnRAR library against unrar x with the same password.
    if (packedMade)
        unrarRatio = compareRar("ExtractRarWith (UnRAR library) vs unrar x -p", "libunrar.so.5", archivePacked, 1.05,
                                [&](const fs::path& dir) {
                                    return std::vector<std::string>{unrar.string(),         "x",  "-idq", "-y",
                                                                    "-p" + password,        archivePacked.string(),
                                                                    dir.string() + "/"};
                                });
    if (standinRatio > 0 || unrarRatio > 0) {
        auto shown = [](double r) { return r > 0 ? std::to_string(r).substr(0, 5) : std::string("-"); };
        std::printf("RAR ratios: UnRAR library %s (target <= 1.05)   stand-in %s (target <= 1.10)\n",
                    shown(unrarRatio).c_str(), shown(standinRatio).c_str());
    }

    std::error_code ec;
    fs::remove_all(work, ec);
    return status;
}
