// page-screenshots: renders the wizard pages into PNG files so anyone can look at them.
// Usage: page-screenshots OUT_DIR [DATA_DIR]  (runs on Qt's offscreen platform)
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "Machine.h"
#include "MessageBox.h"
#include "SetupState.h"
#include "UfrmMain.h"
#include "UfrmWnd1.h"
#include "UfrmWnd2.h"
#include "UfrmWnd11.h"
#include "UfrmWnd9.h"
#include "UfrmWnd3.h"
#include "UfrmWnd5.h"
#include "UfrmWnd6.h"
#include "UfrmWnd7.h"
#include "UfrmWnd8.h"
#include "Uversionini.h"

namespace fs = std::filesystem;

// This is defined alongside the updates page; a nonzero result means at least one of its pictures
// failed.
int RenderUpdatesPages(const fs::path& out, const fs::path& work);

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: page-screenshots OUT_DIR [DATA_DIR]\n");
        return 2;
    }
    // The offscreen platform is used only if the caller has not chosen a platform already.
    if (!std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The uninstall page removes an install folder and the pages use the registry: always on a
    // machine of the tool's own, never on one the environment names, which may hold a real
    // installation.
    if (std::getenv("SETUP_MACHINE"))
        std::fprintf(stderr, "page-screenshots: SETUP_MACHINE is ignored; the pages run on a temporary machine\n");
    // mkdtemp replaces the XXXXXX in the buffer itself, so after it succeeds tmpl holds the path
    // of the new folder.
    std::string tmpl = (fs::temp_directory_path() / "page-screenshots-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) {
        std::perror("page-screenshots: mkdtemp");
        return 1;
    }
    const fs::path work = tmpl;
    ::setenv("SETUP_MACHINE", (work / "machine").c_str(), 1);
    win::ProvideRuntimeDir();
    QApplication app(argc, argv);
    fs::path out = fs::absolute(argv[1]);
    fs::create_directories(out);
    // Without a second argument the data comes from demo/data under the SETUP_SOURCE_DIR build
    // setting.
    fs::path data = argc == 3 ? fs::absolute(argv[2]) : fs::path(SETUP_SOURCE_DIR) / "demo/data";

    TfrmMain mainForm(false);
    ProductName = "Orbis 3-7 Demo";
    SetupTitle = ProductName + " Setup";
    // DataDir is held in Windows form with a trailing backslash.
    DataDir = win::ToWindowsPath(data) + "\\";
    ProductShortName = "Orbis";
    InstallDir = "C:\\Orbis 3-7 Demo";
    // The overview lists an installed release and an update (download-only items need no files).
    TVersionIni overview(InstallDir + "\\installed.ver");
    // Both sections get the same eight keys, and only isinstalled differs: "true" for the 1.0
    // release and "false" for Update 1.1.
    for (const auto& [section, installed] : {std::pair{"Orbis 3-7 Demo 1.0", "true"}, {"Orbis 3-7 Demo Update 1.1", "false"}})
        for (const auto& [key, value] : {std::pair<std::string, std::string>{"numversion", "1000"}, {"ischecked", "true"},
                                         {"isoptional", "true"}, {"isinstalled", installed}, {"name0", "Files"},
                                         {"location0", "HDD"}, {"filename0", "files.dat"}, {"type0", "dl"}})
            overview.AddKey(section, key, value);
    // The global points at this local manifest and is cleared before the updates pages run.
    InstalledManifest = &overview;
    // Every message is logged to stderr and answered with Ok, so no dialog waits for input.
    SetMessageResponder([](const std::string&, const std::string& text, MsgButtons) {
        std::fprintf(stderr, "message: %s\n", text.c_str());
        return MsgAnswer::Ok;
    });

    // The existing-installation pages show an install folder, which the uninstall page removes.
    VendorName = "Eridu Works";
    InstallDir = "C:\\Games\\Orbis 3-7 Demo";
    // The folder under drive_c on the machine root matches C:\Games\Orbis 3-7 Demo, and each file
    // holds its own name as content.
    fs::path install = win::MachineRoot() / "drive_c" / "Games" / "Orbis 3-7 Demo";
    for (const char* file : {"orbis.exe", "installed.ver", "data/world.dat", "data/textures/sky.dds"}) {
        fs::create_directories((install / file).parent_path());
        std::ofstream(install / file) << file;
    }

    // Each shot pairs an output file name with a factory, so every page is built fresh and
    // destroyed after its capture.
    struct Shot {
        const char* file;
        std::function<std::unique_ptr<QWidget>()> make;
    };
    const Shot shots[] = {
        {"welcome.png", [] { return std::make_unique<TfrmWnd1>(); }},
        {"licence.png", [] { return std::make_unique<TfrmWnd2>(); }},
        {"licence-accepted.png",
         [] {
             auto page = std::make_unique<TfrmWnd2>();
             // Clicking the first radio button before the capture shows the accepted state.
             page->rbtn1->click();
             return std::unique_ptr<QWidget>(std::move(page));
         }},
        {"select-action.png", [] { return std::make_unique<TfrmWnd11>(); }},
        {"select-action-uninstall.png",
         [] {
             auto page = std::make_unique<TfrmWnd11>();
             page->lblRadio2Click();
             return std::unique_ptr<QWidget>(std::move(page));
         }},
        {"uninstall.png", [] { return std::make_unique<TfrmWnd9>(); }},
        {"install-location.png", [] { return std::make_unique<TfrmWnd3>(); }},
        {"install-location-tree.png",
         [] {
             auto page = std::make_unique<TfrmWnd3>();
             page->btnBrowse->click();
             return std::unique_ptr<QWidget>(std::move(page));
         }},
        {"installation-overview.png", [] { return std::make_unique<TfrmWnd8>(); }},
        {"installing.png", [] { return std::make_unique<TfrmWnd5>(); }},
        {"additional-actions.png", [] { return std::make_unique<TfrmWnd7>(); }},
        {"completion.png", [] { return std::make_unique<TfrmWnd6>(); }},
        {"uninstall-done.png",
         [] {
             auto page = std::make_unique<TfrmWnd9>();
             // The page is shown before the uninstall click; since the click removes the install
             // folder, this shot comes last so the pages before it still see the folder.
             page->show();
             page->btnUninstall->click();
             return std::unique_ptr<QWidget>(std::move(page));
         }},
    };
    int rc = 0;
    for (const auto& shot : shots) {
        auto page = shot.make();
        page->show();
        // Processing events lets pending layout and painting finish before the page is grabbed.
        QApplication::processEvents();
        QPixmap pixmap = page->grab();
        fs::path file = out / shot.file;
        // A failed save sets the result to 1, but the remaining shots are still taken.
        if (!pixmap.save(QString::fromStdString(file.string()), "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", file.c_str());
            rc = 1;
        } else {
            std::printf("%s\n", file.c_str());
        }
        page->hide();
    }
    InstalledManifest = nullptr;
    // A failure in either set of pictures makes the exit code 1.
    rc = RenderUpdatesPages(out, work) ? 1 : rc;
    std::error_code ec;
    // The error_code overload keeps a cleanup failure from throwing or changing the result.
    fs::remove_all(work, ec);
    return rc;
}
