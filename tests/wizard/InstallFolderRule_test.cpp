// The one rule for install folders, seen from every page and step that judges one: what the
// location page accepts installs, updates and uninstalls; what it refuses never gets that far;
// a folder that the registry names goes ahead only with the install's mark.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Files.h"
#include "InstallFixture.h"
#include "MessageBox.h"
#include "PageDriver.h"
#include "Registry.h"
#include "StartupHelpers.h"
#include "TreeSnapshot.h"
#include "UfrmWnd3.h"
#include "UfrmWnd9.h"
#include "UinstallFolder.h"

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

namespace {

const char* const kProductKey = "SOFTWARE\\V7Eridu\\Orbis 3-7";

bool KeyExists(const std::string& key)
{
    win::Registry reg;
    reg.RootKey = win::HKEY_LOCAL_MACHINE;
    return reg.KeyExists(key);
}

void DeleteKey(const std::string& key)
{
    win::Registry reg;
    reg.RootKey = win::HKEY_LOCAL_MACHINE;
    reg.DeleteKey(key);
}

// Records the uninstall's lines; a stop can be asked for at any of its reports.
struct StoppingProgress : UninstallProgress {
    int stopAt = -1;  // the report at which the run stops, as a kill would
    int reports = 0;
    void Report()
    {
        if (reports++ == stopAt)
            throw std::runtime_error("stopped");
    }
    void Deleting(const std::string&) override { Report(); }
    void FilesListed(int) override { Report(); }
    void BarPosition(int) override { Report(); }
    void ProcessMessages() override { Report(); }
};

class InstallFolderRule : public InstallFixture {
protected:
    void SetUp() override
    {
        InstallFixture::SetUp();
        SetFreeSpaceSource([](const std::string&, std::uint64_t& bytes) {
            bytes = 20000ull * 1024 * 1024;
            return true;
        });
        MakeSevenZip(dataDir / "base.xvp", {{"bin/orbis.exe", "base"}});
        MakeSevenZip(dataDir / "update.xvp", {{"bin/update.txt", "update"}});
        fs::create_directories(machine.DriveC() / "Real");
        fs::create_directory_symlink(machine.DriveC() / "Real", machine.DriveC() / "Linked");
    }
    void TearDown() override
    {
        SetFreeSpaceSource(nullptr);
        InstallFixture::TearDown();
    }

    // A fresh manifest in the install folder's name, with one section to install.
    void Manifest(const std::string& section, const std::string& archive)
    {
        delete InstalledManifest;
        InstalledManifest = new TVersionIni(InstallDir + "\\" + InstalledManifestName);
        InstalledManifest->LoadToMem(true);
        AddSection(section, section == "Base" ? "1000" : "1001", "true", "false", {{section, archive, "xvp"}});
    }

    // The uninstall page's click, answered with OK; the texts it showed.
    Lines ClickUninstall()
    {
        RecordingResponder answers(MsgAnswer::Ok);
        TfrmWnd9 page;
        page.show();
        page.btnUninstall->click();
        lastUninstallDone = page.btnUninstall->text() == "Finish";
        return answers.Texts();
    }
    bool lastUninstallDone = false;
};

TEST_F(InstallFolderRule, WhatTheLocationPageAcceptsInstallsUpdatesAndUninstalls)
{
    const std::string setup = TempMachine::Win(setupDir);
    const std::string machineFolder = TempMachine::Win(machine.root);
    struct Row {
        std::string text;  // typed into the folder box
        bool accepted;
    };
    const Row rows[] = {
        {"C:\\Games\\Orbis 3-7", true},
        {"C:\\Games\\Trailing\\", true},
        {"c:\\games\\lower case", true},
        {"C:\\Program Files\\Orbis 3-7", true},
        {"C:\\Games\\a#b", true},
        {"C:\\Games\\Orbis.x", true},
        {setup + "\\Orbis", true},
        {"C:\\Games\\Orbis.", false},
        {"C:\\Games\\Orbis ", false},
        {"C:\\Games \\Orbis", false},
        {"C:\\Games\\Orbis. \\x", false},
        {"C:\\Games\\CON", false},
        {"C:\\Games\\nul.txt", false},
        {"C:\\Games\\a\"b", false},
        {"C:\\Linked", false},
        {"C:\\Linked\\Orbis", false},
        {"C:\\Program Files", false},
        {"C:\\", false},
        {setup, false},
        {setup + "\\data", false},
        {setup + "\\data\\sub", false},
        {setup.substr(0, setup.rfind('\\')), false},
        {machineFolder, false},
        {machineFolder + "\\mutexes", false},
        // The host's own folders, on the drive that maps the host's "/".
        {"Z:\\etc", false},
        {"Z:\\usr\\bin", false},
        {"Z:\\var\\lib", false},
        {"Z:\\home", false},
    };
    const std::string cfg = TempMachine::ReadHostFile(dataDir / "setup.cfg");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        ResetQuitRequest();
        ExistingInstall = false;
        InstallDir = "C:\\Orbis 3-7";
        auto before = ContentSnapshot(machine.root);

        TfrmWnd3 page;
        page.edFolder->setText(QString::fromStdString(row.text));
        EXPECT_EQ(page.btnNext->isEnabled(), row.accepted) << page.lbl3->text().toStdString();
        if (!row.accepted) {
            EXPECT_EQ(page.lbl3->palette().color(QPalette::WindowText), QColor(255, 0, 0));
            EXPECT_FALSE(page.lbl3->text().isEmpty());
            EXPECT_EQ(ContentSnapshot(machine.root), before);
            continue;
        }
        RecordingResponder answers(MsgAnswer::Ok);  // "not empty" is answered with OK
        ASSERT_EQ(RunModal(page, [](TfrmWnd3& p) { p.btnNext->click(); }), 2);
        const std::string folder = InstallDir;

        // A fresh install.
        Manifest("Base", "base.xvp");
        RecordingView fresh;
        EXPECT_TRUE(InstallSelected(fresh));
        EXPECT_TRUE(fresh.finished);
        EXPECT_TRUE(KeyExists(kProductKey));
        EXPECT_TRUE(fs::exists(*win::ToHostPath(folder + "\\bin\\orbis.exe")));

        // An update, as a later start of Setup makes it.
        ExistingInstall = true;
        Manifest("Update", "update.xvp");
        InstalledManifest->AddKey("Base", "isinstalled", "true");
        RecordingView update;
        EXPECT_TRUE(InstallSelected(update));
        EXPECT_TRUE(update.finished);
        EXPECT_TRUE(fs::exists(*win::ToHostPath(folder + "\\bin\\update.txt")));
        EXPECT_EQ(answers.Texts().size(), 0u) << answers.Texts().front();

        // The uninstall.
        Lines shown = ClickUninstall();
        ASSERT_EQ(shown.size(), 1u) << shown.back();
        EXPECT_EQ(shown[0].rfind("WARNING: This will delete ALL files located in " + folder + "!", 0), 0u);
        EXPECT_TRUE(lastUninstallDone);
        EXPECT_FALSE(fs::exists(*win::ToHostPath(folder)));
        EXPECT_FALSE(KeyExists(kProductKey));
        EXPECT_EQ(TempMachine::ReadHostFile(dataDir / "setup.cfg"), cfg);
    }
}

TEST_F(InstallFolderRule, AFreshInstallIntoSetupsOwnFoldersTouchesNothing)
{
    for (const fs::path& folder : {dataDir, setupDir, dataDir / "sub", machine.root}) {
        SCOPED_TRACE(folder);
        ExistingInstall = false;
        InstallDir = TempMachine::Win(folder);
        Manifest("Base", "base.xvp");
        auto before = ContentSnapshot(machine.root);
        RecordingResponder answers;
        RecordingView run;
        EXPECT_FALSE(InstallSelected(run));
        ASSERT_EQ(answers.Texts().size(), 1u);
        EXPECT_EQ(answers.Texts()[0].rfind("Setup will not install into " + InstallDir + ", because ", 0), 0u);
        EXPECT_EQ(ContentSnapshot(machine.root), before);
        EXPECT_FALSE(KeyExists(kProductKey));
    }
}

// A registry value anyone may have changed: an update or an uninstall goes ahead only in a
// folder that the install marked as its own.
TEST_F(InstallFolderRule, AnUnmarkedFolderIsNeitherUpdatedNorRemoved)
{
    const fs::path other = machine.DriveC() / "Users" / "pilot";
    TempMachine::WriteHostFile(other / "secret.txt", "mine");
    ::chmod((other / "secret.txt").c_str(), 0600);
    struct Row {
        const char* name;
        std::function<void()> plant;  // what stands in the folder besides the user's file
    };
    const Row rows[] = {
        {"nothing", [] {}},
        {"a link named setup.cfg", [&] { fs::create_symlink(dataDir / "setup.cfg", other / "setup.cfg"); }},
        {"a folder named installed.ver", [&] { fs::create_directories(other / "installed.ver"); }},
        {"a hard link to a file elsewhere",
         [&] { fs::create_hard_link(dataDir / "setup.cfg", other / "setup.cfg"); }},
    };
    ExistingInstall = true;
    InstallDir = TempMachine::Win(other);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.plant();
        auto before = ContentSnapshot(machine.root);
        {
            Manifest("Update", "update.xvp");
            RecordingResponder answers;
            RecordingView run;
            EXPECT_FALSE(InstallSelected(run));
            ASSERT_EQ(answers.Texts().size(), 1u);
            EXPECT_EQ(answers.Texts()[0].rfind("Setup will not install into " + InstallDir + ", because ", 0), 0u);
            EXPECT_NE(answers.Texts()[0].find("Remove the registry entry (HKLM\\" + std::string(kProductKey) + ")"),
                      std::string::npos);
        }
        Lines shown = ClickUninstall();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].rfind("Setup will not uninstall from " + InstallDir + ", because ", 0), 0u);
        EXPECT_FALSE(lastUninstallDone);
        EXPECT_EQ(ContentSnapshot(machine.root), before);
        for (const char* name : {"setup.cfg", "installed.ver"})
            fs::remove(other / name);
    }
    // The file another user put there is no mark either.
    if (::geteuid() == 0) {
        TempMachine::WriteHostFile(other / "setup.cfg", "planted");
        ASSERT_EQ(::chown((other / "setup.cfg").c_str(), 4321, 4321), 0);
        EXPECT_FALSE(CarriesInstallMark(InstallDir));
    }
    // What an install writes is.
    for (const char* name : {"setup.cfg", "installed.ver"}) {
        fs::remove(other / "setup.cfg");
        TempMachine::WriteHostFile(other / name, "written by the install");
        EXPECT_TRUE(CarriesInstallMark(InstallDir)) << name;
        fs::remove(other / name);
    }
}

// The host's own folders: those of the operating system and its packages with everything in
// them, and the folders that hold the users' places themselves; judged on the host path the
// Windows path maps to, through any drive, in any letter case, links resolved.
TEST_F(InstallFolderRule, TheHostsSystemFoldersAreRefusedWhateverDriveNamesThem)
{
    const fs::path usrLink = machine.root / "looks-harmless";
    fs::create_directory_symlink("/usr/share", usrLink);
    ASSERT_TRUE(win::WriteDrives({{'C', machine.DriveC(), win::DRIVE_FIXED, ""},
                                  {'U', "/usr/share", win::DRIVE_FIXED, ""},
                                  {'L', usrLink, win::DRIVE_FIXED, ""},
                                  {'Z', "/", win::DRIVE_FIXED, ""}}));
    const std::string fresh = "orbis-" + std::to_string(::getpid());  // a folder nobody made
    const std::string system = ", which belongs to the operating system and its packages";
    const std::string holder = ", which holds the folders of other users";
    struct Row {
        std::string folder;
        std::string reason;  // empty: allowed; "*": refused, for whatever reason comes first
    };
    const Row rows[] = {
        {"Z:\\boot", "it is part of /boot" + system},
        {"Z:\\dev", "it is part of /dev" + system},
        {"Z:\\etc", "it is part of /etc" + system},
        {"Z:\\ETC", "it is part of /etc" + system},
        {"Z:\\etc\\" + fresh, "it is part of /etc" + system},
        {"Z:\\proc", "it is part of /proc" + system},
        {"Z:\\root", "*"},
        {"Z:\\run", "it is part of /run" + system},
        {"Z:\\sys", "it is part of /sys" + system},
        {"Z:\\usr", "*"},  // above drive U: too
        {"z:\\Usr\\Bin", "it is part of /usr" + system},
        {"Z:\\usr\\local\\" + fresh, "it is part of /usr" + system},
        {"Z:\\var", "it is part of /var" + system},
        {"Z:\\var\\lib", "it is part of /var" + system},
        {"Z:\\var\\tmp", "it is part of /var" + system},
        {"Z:\\var\\tmp\\" + fresh, "it is part of /var" + system},
        {"Z:\\bin", "*"},  // a link on merged systems, else a system folder
        {"Z:\\sbin", "*"},
        {"Z:\\lib", "*"},
        {"Z:\\lib64", "*"},
        {"Z:\\tmp\\..\\etc", "*"},
        {"Z:\\home", "it is /home" + holder},
        {"Z:\\mnt", "it is /mnt" + holder},
        {"Z:\\media", "it is /media" + holder},
        {"Z:\\opt", "it is /opt" + holder},
        {"Z:\\srv", "it is /srv" + holder},
        {"Z:\\tmp", "*"},  // the tests' machines live in it: above drive C: too
        {"Z:\\TMP", "*"},
        {"Z:\\dev\\shm", "it is /dev/shm" + holder},
        {"Z:\\dev\\shm\\" + fresh, ""},  // every user's memory-backed /tmp
        {"Z:\\home\\" + fresh, ""},
        {"Z:\\tmp\\" + fresh, ""},
        {"Z:\\opt\\" + fresh, ""},
        // A drive whose folder lies in /usr, named as it is or through a link.
        {"U:\\Orbis", "it is part of /usr" + system},
        {"L:\\Orbis", "it is part of /usr" + system},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.folder);
        const std::string refusal = ProtectedFolderRefusal(row.folder);
        if (row.reason == "*")
            EXPECT_NE(refusal, "");
        else
            EXPECT_EQ(refusal, row.reason);
    }

    // The install into one of them writes nothing there and leaves no product key. The folders
    // do not exist, so that even a rule that let them pass could not reach the host's own files.
    for (const std::string& folder : {"Z:\\etc\\" + fresh, "U:\\" + fresh}) {
        SCOPED_TRACE(folder);
        InstallDir = folder;
        ExistingInstall = false;
        Manifest("Base", "base.xvp");
        RecordingResponder answers;
        RecordingView run;
        EXPECT_FALSE(InstallSelected(run));
        ASSERT_EQ(answers.Texts().size(), 1u);
        EXPECT_EQ(answers.Texts()[0], "Setup will not install into " + folder + ", because " +
                                          ProtectedFolderRefusal(folder) + ".");
        EXPECT_NE(ProtectedFolderRefusal(folder).find("operating system"), std::string::npos);
        EXPECT_FALSE(KeyExists(kProductKey));
        EXPECT_FALSE(fs::exists(*win::ToHostPath(folder)));
    }
}

// The machine folder keeps the drives and the registry: never an install folder, whatever
// letter the drives file gives to the host's "/", and judged on the drives as they are now.
TEST_F(InstallFolderRule, TheMachineFolderIsRefusedWhateverTheDrivesSay)
{
    const std::string machineFolder = "Z:" + machine.root.string();
    auto windows = [](std::string p) {
        std::replace(p.begin(), p.end(), '/', '\\');
        return p;
    };
    ASSERT_TRUE(win::WriteDrives({{'C', "/", win::DRIVE_FIXED, ""}, {'Z', "/", win::DRIVE_FIXED, ""}}));
    for (const std::string& folder : {windows("C:" + machine.root.string()), windows(machineFolder),
                                      windows("C:" + machine.root.string() + "/mutexes")})
        EXPECT_NE(ProtectedFolderRefusal(folder).find("machine folder"), std::string::npos)
            << folder << ": " << ProtectedFolderRefusal(folder);
    // A drive added since the last judgement counts at the next one.
    const fs::path games = machine.root / "drive_g";
    fs::create_directories(games / "Orbis");
    EXPECT_NE(ProtectedFolderRefusal(windows("C:" + (games / "Orbis").string())), "");
    ASSERT_TRUE(win::WriteDrives({{'C', "/", win::DRIVE_FIXED, ""}, {'G', games, win::DRIVE_FIXED, ""}}));
    EXPECT_EQ(ProtectedFolderRefusal("G:\\Orbis"), "");
    EXPECT_NE(ProtectedFolderRefusal("G:\\Orbis\\.."), "");
}

// The uninstall stopped between any two of its steps, as a kill or a power cut would stop it,
// leaves either an installation that a new start removes again, or no product key.
TEST_F(InstallFolderRule, AnUninstallStoppedAnywhereCanBeFinishedOrIsGone)
{
    const std::string folder = TempMachine::Win(install);
    auto installAfresh = [&] {
        fs::remove_all(machine.DriveC() / "Games");
        fs::create_directories(install);
        DeleteKey(kProductKey);
        ExistingInstall = false;
        InstallDir = folder;
        Manifest("Base", "base.xvp");
        RecordingView run;
        ASSERT_TRUE(InstallSelected(run));
        TempMachine::WriteHostFile(install / "data" / "world.dat", "w");
        ExistingInstall = true;
    };
    StoppingProgress count;
    installAfresh();
    UninstallProduct(folder, count);
    ASSERT_FALSE(fs::exists(install));
    ASSERT_GT(count.reports, 10);
    for (int stop = 0; stop < count.reports; ++stop) {
        SCOPED_TRACE(stop);
        installAfresh();
        StoppingProgress stopping;
        stopping.stopAt = stop;
        EXPECT_THROW(UninstallProduct(folder, stopping), std::runtime_error);
        if (!KeyExists(kProductKey))
            continue;  // a new start shows the welcome page
        // A new start finds the installation and may remove it.
        ASSERT_TRUE(win::DirectoryExists(folder));
        ASSERT_EQ(InstallFolderRefusal(folder, InstallFolderUse::InstalledProduct), "");
        Lines shown = ClickUninstall();
        EXPECT_EQ(shown.size(), 1u);
        EXPECT_TRUE(lastUninstallDone);
        EXPECT_FALSE(KeyExists(kProductKey));
        EXPECT_FALSE(fs::exists(install));
    }
}

// A registry key name may hold any character but the backslash.
TEST_F(InstallFolderRule, ProductKeysGoWhateverTheNamesHoldButABackslash)
{
    struct Row {
        std::string vendor, product;
        bool usable;
    };
    const Row rows[] = {
        {"V7Eridu", "Orbis 3-7: Gold", true},
        {"V7Eridu", "Orbis <3|7>?*\"", true},
        {"CON", "NUL", true},
        {"V7Eridu", "..", true},
        {"V7\\Eridu", "Orbis", false},
        {"V7Eridu", "Orbis\\Gold", false},
        {"", "Orbis", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.vendor + " / " + row.product);
        VendorName = row.vendor;
        ProductName = row.product;
        const std::string key = "SOFTWARE\\" + row.vendor + "\\" + row.product;
        install = machine.DriveC() / "Games" / "Orbis";
        fs::create_directories(install);
        ExistingInstall = false;
        InstallDir = TempMachine::Win(install);
        Manifest("Base", "base.xvp");
        RecordingResponder answers;
        RecordingView run;
        ASSERT_TRUE(InstallSelected(run));
        EXPECT_EQ(answers.Texts() == Lines{"Unable to create a registry key!"}, !row.usable);
        EXPECT_EQ(KeyExists(key), row.usable);
        if (row.usable) {
            ExistingInstall = true;
            Lines shown = ClickUninstall();
            EXPECT_TRUE(lastUninstallDone);
            EXPECT_FALSE(KeyExists(key));
            EXPECT_FALSE(KeyExists("SOFTWARE\\" + row.vendor));
        }
        EXPECT_TRUE(KeyExists("SOFTWARE\\Microsoft\\Windows\\CurrentVersion"));
        fs::remove_all(install);
        DeleteKey("SOFTWARE\\V7Eridu");
    }
}

// Without ProgramFilesDir the click shows the confirmation first, and the update no warning.
TEST_F(InstallFolderRule, AMissingProgramFilesValueIsReadSilently)
{
    {
        win::Registry reg;
        reg.RootKey = win::HKEY_LOCAL_MACHINE;
        ASSERT_TRUE(reg.OpenKey("SOFTWARE\\Microsoft\\Windows\\CurrentVersion", false));
        ASSERT_TRUE(reg.DeleteValue("ProgramFilesDir"));
        ASSERT_TRUE(reg.OpenKey(std::string("\\") + kProductKey, true));
    }
    MarkInstalled();
    ExistingInstall = true;
    Manifest("Update", "update.xvp");
    {
        RecordingResponder answers;
        RecordingView run;
        EXPECT_TRUE(InstallSelected(run));
        EXPECT_EQ(answers.Texts(), Lines{});
    }
    RecordingResponder answers(MsgAnswer::Cancel);
    TfrmWnd9 page;
    page.show();
    page.btnUninstall->click();
    ASSERT_EQ(answers.Texts().size(), 1u);
    EXPECT_EQ(answers.messages[0].buttons, MsgButtons::OkCancel);
    EXPECT_TRUE(fs::exists(install / "bin" / "update.txt"));
}

}  // namespace
