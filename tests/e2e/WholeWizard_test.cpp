// The whole wizard on one machine: a fresh install with updates fetched from a local server, a
// second start that installs the next update, then the uninstall. Every page is the real one,
// reached through start-up and the page chain, and pressed with the mouse.
#include <QAbstractButton>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ArchivePassword.h"
#include "Lnkinfo.h"
#include "MessageBox.h"
#include "PageChain.h"
#include "PageDriver.h"
#include "RarWriter.h"
#include "Registry.h"
#include "SetupState.h"
#include "TempMachine.h"
#include "TextCipher.h"
#include "TreeSnapshot.h"
#include "UfrmMain.h"
#include "UfrmWnd1.h"
#include "UfrmWnd11.h"
#include "UfrmWnd2.h"
#include "UfrmWnd3.h"
#include "UfrmWnd4.h"
#include "UfrmWnd5.h"
#include "UfrmWnd6.h"
#include "UfrmWnd7.h"
#include "UfrmWnd8.h"
#include "UfrmWnd9.h"
#include "UpdateServer.h"
#include "UpdatesPages.h"
#include "Uversionini.h"
#include "WizardPages.h"

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using Paths = std::set<std::string>;

namespace {

const char* const kProductKey = "SOFTWARE\\V7Eridu\\Orbis 3-7";

struct File {
    std::string name;
    std::string bytes;
    std::string type;
};
struct Update {
    std::string name;
    std::string numversion;
    std::vector<File> files;
};

// The mouse on a button: it must be there to be pressed.
void Press(QAbstractButton* button)
{
    if (button->isVisible() && button->isEnabled()) {
        QTest::mouseClick(button, Qt::LeftButton);
        return;
    }
    ADD_FAILURE() << button->window()->objectName().toStdString() << ": " << button->objectName().toStdString()
                  << " cannot be pressed";
    // The run ends here rather than waiting on the page.
    PageResult = 0;
    static_cast<QDialog*>(button->window())->done(0);
}

std::string Command(const std::string& command)
{
    std::string text;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, p))
            text += buf;
        ::pclose(p);
    }
    return text;
}

class WholeWizard : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* proxy : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            ::unsetenv(proxy);
        ResetSetupState();
        ResetQuitRequest();
        RegisterWizardPages();
        RegisterUpdatesPages();
        setupDir = machine.DriveC() / "Orbis Setup";
        dataDir = setupDir / "data";
        install = machine.DriveC() / "Games" / "Orbis 3-7";
        programLog = machine.root / "programs.log";
        MakeSetupFolder();
    }
    void TearDown() override
    {
        ClearPages();
        ClearStartState();
    }

    // What a release ships: the enciphered configuration with the local server, the licence,
    // the base archive and the downloaded-updates manifest listing it.
    void MakeSetupFolder()
    {
        Lines cfg = {"V7Eridu", "Orbis", "unused", "Orbis 3-7", "bin\\orbis.exe", "orbis.exe",
                     "installed.ver", "downloaded.ver", "online.ver", "unused",
                     "Local server," + server.Url()};
        std::string text;
        for (const std::string& line : cfg)
            text += EncipherString(line) + "\r\n";
        TempMachine::WriteHostFile(dataDir / "setup.cfg", text);
        TempMachine::WriteHostFile(dataDir / "license.txt", "{\\rtf1\\ansi Terms of use.\\par}");
        base = {"Base 1.0", "1", {{"base.xvp", SevenZip({{"bin/orbis.exe", Program()}, {"data/world.dat", "w1"}}), "xvp"}}};
        // Large enough to be resumed, random so that it stays large inside the archive.
        scenery = {"Scenery 1.0", "2",
                   {{"terrain.xvp", SevenZip({{"scenery/terrain.dat", TestBytes(700000, 7)}}), "xvp"},
                    {"maps.rar", Rar("maps/north.map", "north"), "rar"}}};
        patch = {"Patch 1.1", "3", {{"patch1.xvp", SevenZip({{"data/world.dat", "w2"}, {"data/patch.txt", "p"}}), "xvp"}}};
        TempMachine::WriteHostFile(dataDir / "base.xvp", base.files[0].bytes);
        WriteManifest(dataDir / "downloaded.ver", {base}, "HDD");
    }

    // A program that appends "its name|its arguments" to the program log.
    std::string Program() const
    {
        return "#!/bin/sh\necho \"$(basename \"$0\")|$*\" >> '" + programLog.string() + "'\n";
    }
    // A 7z archive with the archive password holding the files given.
    std::string SevenZip(const std::map<std::string, std::string>& files)
    {
        fs::path staging = machine.root / "staging", archive = machine.root / "staging.7z";
        for (const auto& [name, content] : files) {
            TempMachine::WriteHostFile(staging / name, content);
            fs::permissions(staging / name, fs::perms::owner_all);
        }
        std::string command = "cd '" + staging.string() + "' && 7z a -bd -t7z -mx=1 -p'" +
                              DecipherString(EncipheredArchivePassword) + "' -mhe=on '" + archive.string() +
                              "' . >/dev/null 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        std::string bytes = TempMachine::ReadHostFile(archive);
        fs::remove_all(staging);
        fs::remove(archive);
        return bytes;
    }
    std::string Rar(const std::string& name, const std::string& data)
    {
        fs::path archive = machine.root / "staging.rar";
        rartest::RarEntry entry;
        entry.name = name;
        entry.data = data;
        rartest::writeRar(archive.string(), {entry});
        std::string bytes = TempMachine::ReadHostFile(archive);
        fs::remove(archive);
        return bytes;
    }

    static void WriteManifest(const fs::path& file, const std::vector<Update>& updates, const std::string& location)
    {
        const std::string path = TempMachine::Win(file);
        TVersionIni ini(path);
        ini.LoadToMem(true);
        for (const Update& u : updates) {
            ini.AddKey(u.name, "version", u.name);
            ini.AddKey(u.name, "numversion", u.numversion);
            ini.AddKey(u.name, "date", "2026-12-01");
            ini.AddKey(u.name, "subof", "0");
            // A release ships its updates chosen for install; the server leaves the choice to the page.
            ini.AddKey(u.name, "ischecked", location == "HDD" ? "true" : "false");
            ini.AddKey(u.name, "isoptional", "false");
            ini.AddKey(u.name, "isinstalled", "false");
            for (std::size_t j = 0; j < u.files.size(); ++j) {
                const File& f = u.files[j];
                const std::string n = std::to_string(j);
                ini.AddKey(u.name, "name" + n, f.name);
                ini.AddKey(u.name, "location" + n, location);
                ini.AddKey(u.name, "filename" + n, f.name);
                ini.AddKey(u.name, "type" + n, f.type);
                ini.AddKey(u.name, "cmdifexe" + n, "none");
                ini.AddKey(u.name, "runfileafterinstall" + n, "none");
                ini.AddKey(u.name, "runfileafterinstallcmd" + n, "none");
                ini.AddKey(u.name, "size" + n, std::to_string(f.bytes.size()));
                ini.AddKey(u.name, "hash" + n, Md5Hex(f.bytes));
            }
        }
        ini.WriteFromMem(path, true);
    }
    // The online manifest and every file it lists, on the server.
    void Publish(const std::vector<Update>& updates)
    {
        fs::path scratch = machine.root / "online.ver";
        WriteManifest(scratch, updates, "www");
        server.Put("updates/online.ver", TempMachine::ReadHostFile(scratch));
        fs::remove(scratch);
        for (const Update& u : updates)
            for (const File& f : u.files)
                server.Put("updates/" + f.name, f.bytes);
    }

    // Start-up as the program runs it: the configuration read, the registry asked, then the
    // chain from the first page; each step acts on the next page shown. The pages seen.
    Lines Start(const std::vector<std::function<void(QWidget*)>>& steps)
    {
        TfrmMain form(false);
        form.ProgramFile = TempMachine::Win(setupDir / "Setup.exe");
        Lines seen = DrivePages([&] { form.FormCreate(); }, steps);
        EXPECT_FALSE(form.Stopped()) << form.StopMessage();
        EXPECT_TRUE(QuitRequested());
        ClearStartState();
        return seen;
    }
    // What one run leaves in memory and the next start makes afresh.
    static void ClearStartState()
    {
        delete InstalledManifest;
        InstalledManifest = nullptr;
        delete NewInstalledManifest;
        NewInstalledManifest = nullptr;
        DownloadedManifest.reset();
        OnlineManifest.reset();
        ResetSetupState();
        ResetQuitRequest();
    }

    // The updates page once the start-up check of the downloaded files has run: Check Now,
    // then Download when something was offered, then Next. The log as it stood before Next.
    static void FetchAndGoOn(QWidget* w, Lines& log)
    {
        auto* p = static_cast<TfrmWnd4*>(w);
        ASSERT_TRUE(QTest::qWaitFor([p] { return !p->Timer->isActive() && !p->pnlVerify->isVisible(); }, 5000));
        Press(p->btnCheckNow);
        if (p->btnDownload->isVisible())
            Press(p->btnDownload);
        for (const QString& line : p->MemoStatus->toPlainText().split('\n'))
            if (!line.isEmpty())
                log.push_back(line.toStdString());
        Press(p->btnNext);
    }
    // Welcome, licence, location, updates, overview, installing, additional actions, completion;
    // atTheEnd looks at the completion page before its Finish.
    Lines FreshInstall(Lines& log, const std::function<void(QWidget*)>& atTheEnd = [](QWidget*) {})
    {
        return Start({
            [](QWidget* w) { Next(w); },
            [](QWidget* w) {
                auto* p = static_cast<TfrmWnd2*>(w);
                Press(p->rbtn1);
                Press(p->btnAgree);
            },
            [this](QWidget* w) {
                auto* p = static_cast<TfrmWnd3*>(w);
                p->edFolder->setText(QString::fromStdString(TempMachine::Win(install)));
                Press(p->btnNext);
            },
            [&log](QWidget* w) { FetchAndGoOn(w, log); },
            [](QWidget* w) { Next(w); },
            [](QWidget*) {},  // the installing page moves on by itself
            [](QWidget* w) { Next(w); },
            [&atTheEnd](QWidget* w) {
                atTheEnd(w);
                Next(w);
            },
        });
    }
    // A part of the large file is left from an earlier, broken off download.
    void LeavePartOfTheLargeFile() const
    {
        TempMachine::WriteHostFile(dataDir / "terrain.xvp", scenery.files[0].bytes.substr(0, 600000));
    }
    std::map<std::string, Lines> RangesAsked() const
    {
        std::map<std::string, Lines> ranges;
        for (const auto& s : server.Requests())
            ranges[s.path].push_back(s.range);
        return ranges;
    }
    static void Next(QWidget* w, const char* button = "btnNext")
    {
        Press(w->findChild<QAbstractButton*>(button));
    }

    // Every entry on drive C: (the registry and the program log live beside it).
    Paths Tree() const
    {
        return Snapshot(machine.DriveC());
    }
    static std::string ReadValue(win::HKEY root, const std::string& key, const std::string& name)
    {
        win::Registry reg;
        reg.RootKey = root;
        if (!reg.OpenKey(key, false))
            return "<no key>";
        return reg.ValueExists(name) ? reg.ReadString(name) : "<no value>";
    }
    static bool KeyExists(const std::string& key)
    {
        win::Registry reg;
        reg.RootKey = win::HKEY_LOCAL_MACHINE;
        return reg.KeyExists(key);
    }
    static std::set<std::string> KeyGrants(const std::string& key)
    {
        std::vector<win::RegAccessEntry> entries;
        std::set<std::string> sids;
        if (win::GetKeyAccessList(win::HKEY_LOCAL_MACHINE, key, entries))
            for (const auto& e : entries)
                sids.insert(e.sid);
        return sids;
    }
    // A manifest on disk, deciphered: "section|key=value" for the keys named.
    static Lines Manifest(const fs::path& file, const Lines& keys)
    {
        TVersionIni ini(TempMachine::Win(file));
        ini.LoadToMem(true);
        Lines out;
        for (const TIniSection& s : ini.data.section)
            for (const TIniKey& k : s.key)
                if (std::find(keys.begin(), keys.end(), k.name) != keys.end())
                    out.push_back(s.name + "|" + k.name + "=" + k.value);
        return out;
    }
    fs::path DesktopLink() const { return machine.DriveC() / "users" / "Public" / "Desktop" / "Orbis 3-7.lnk"; }
    fs::path GroupLink() const
    {
        return machine.DriveC() / "ProgramData" / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "V7Eridu" /
               "Orbis 3-7.lnk";
    }

    // The checks after an install: the whole tree (the machine before, the downloads added to
    // the data folder, the install folder and the two shortcuts), the hive values and grants,
    // the folder's ACL and the shortcuts' targets.
    void ExpectInstalled(const Paths& before, const Paths& downloaded, const Paths& installed)
    {
        Paths expected = before;
        for (const std::string& p : downloaded)
            expected.insert("Orbis Setup/data/" + p);
        expected.insert({"Games/", "Games/Orbis 3-7/"});
        for (const std::string& p : installed)
            expected.insert("Games/Orbis 3-7/" + p);
        for (const fs::path& link : {DesktopLink(), GroupLink()})
            expected.insert(link.lexically_relative(machine.DriveC()).string());
        expected.insert(GroupLink().parent_path().lexically_relative(machine.DriveC()).string() + "/");
        EXPECT_EQ(Tree(), expected);
        const std::string dir = TempMachine::Win(install);
        EXPECT_EQ(ReadValue(win::HKEY_LOCAL_MACHINE, kProductKey, "baseDir"), dir);
        EXPECT_EQ(ReadValue(win::HKEY_CURRENT_USER, "SOFTWARE\\V7Eridu\\Settings", "Q7Exe"),
                  dir + "\\bin\\orbis.exe");
        std::set<std::string> grants = KeyGrants(kProductKey);
        EXPECT_TRUE(grants.count("S-1-1-0") && grants.count("S-1-5-32-545"));
        if (std::system("command -v getfacl >/dev/null 2>&1") == 0) {
            std::string acl = Command("getfacl -cp '" + install.string() + "' 2>/dev/null");
            for (const char* line : {"group:users:rwx", "default:group:users:rwx", "other::rwx", "default:other::rwx"})
                EXPECT_NE(acl.find(line), std::string::npos) << line << " in\n" << acl;
            std::string fileAcl = Command("getfacl -cp '" + (install / "data" / "world.dat").string() + "' 2>/dev/null");
            EXPECT_NE(fileAcl.find("group:users:rw"), std::string::npos) << fileAcl;
        }
        ASSERT_TRUE(fs::exists(DesktopLink()));
        ASSERT_TRUE(fs::exists(GroupLink()));
        if (HaveLnkinfo())
            for (const fs::path& link : {DesktopLink(), GroupLink()}) {
                auto f = Lnkinfo(link);
                EXPECT_EQ(f["Local path"], dir + "\\bin\\orbis.exe") << link;
                EXPECT_EQ(f["Working directory"], dir + "\\bin\\") << link;
            }
    }

    TempMachine machine;
    UpdateServer server;
    RecordingResponder boxes{MsgAnswer::Ok};
    fs::path setupDir, dataDir, install, programLog;
    Update base, scenery, patch;
};

const Lines kFreshPages = {"frmWnd1", "frmWnd2", "frmWnd3", "frmWnd4", "frmWnd8", "frmWnd5", "frmWnd7", "frmWnd6"};

TEST_F(WholeWizard, FreshInstallThenTheNextUpdateThenTheUninstall)
{
    Publish({base, scenery});
    LeavePartOfTheLargeFile();
    const std::string& terrain = scenery.files[0].bytes;
    const Paths before = Tree();

    // 1. A fresh install.
    Lines log;
    Lines pages = FreshInstall(log);
    EXPECT_EQ(pages, kFreshPages);
    EXPECT_EQ(boxes.Texts(), Lines{});
    EXPECT_EQ(log, (Lines{"Downloading file: terrain.xvp", "Trying to resume download at position 75712",
                          "Downloading file: maps.rar", "Done."}));
    auto ranges = RangesAsked();
    EXPECT_EQ(ranges["/updates/terrain.xvp"], Lines{"bytes=75712-"});
    EXPECT_EQ(ranges["/updates/maps.rar"], Lines{""});
    EXPECT_EQ(ranges.count("/updates/base.xvp"), 0u);
    EXPECT_TRUE(TempMachine::ReadHostFile(dataDir / "terrain.xvp") == terrain);

    const Paths firstInstall = {"bin/", "bin/orbis.exe", "data/", "data/world.dat", "scenery/",
                                "scenery/terrain.dat", "maps/", "maps/north.map", "installed.ver", "setup.cfg"};
    ExpectInstalled(before, {"maps.rar"}, firstInstall);
    EXPECT_TRUE(TempMachine::ReadHostFile(install / "scenery" / "terrain.dat") == TestBytes(700000, 7));
    EXPECT_EQ(Manifest(install / "installed.ver", {"numversion", "ischecked", "isinstalled", "location0"}),
              (Lines{"Base 1.0|numversion=1", "Base 1.0|ischecked=false", "Base 1.0|isinstalled=true",
                     "Base 1.0|location0=HDD", "Scenery 1.0|numversion=2", "Scenery 1.0|ischecked=false",
                     "Scenery 1.0|isinstalled=true", "Scenery 1.0|location0=HDD"}));
    EXPECT_EQ(Manifest(dataDir / "downloaded.ver", {"numversion", "location1", "hash0"}),
              (Lines{"Base 1.0|numversion=1", "Base 1.0|hash0=" + Md5Hex(base.files[0].bytes),
                     "Scenery 1.0|numversion=2", "Scenery 1.0|hash0=" + Md5Hex(terrain),
                     "Scenery 1.0|location1=HDD"}));

    // 2. A second start finds the installation and installs the next update.
    Publish({base, scenery, patch});
    server.ClearRequests();
    log.clear();
    pages = Start({
        [](QWidget* w) {
            auto* p = static_cast<TfrmWnd11*>(w);
            EXPECT_TRUE(p->rBtnOnlineUpdate->isChecked());
            Next(w);
        },
        [&log](QWidget* w) { FetchAndGoOn(w, log); },
        [](QWidget* w) { Next(w); },
        [](QWidget*) {},
        [](QWidget* w) { Next(w); },
        [](QWidget* w) { Next(w); },
    });
    EXPECT_EQ(pages, (Lines{"frmWnd11", "frmWnd4", "frmWnd8", "frmWnd5", "frmWnd7", "frmWnd6"}));
    EXPECT_EQ(boxes.Texts(), Lines{});
    EXPECT_EQ(log, (Lines{"Downloading file: patch1.xvp", "Done."}));
    Paths updated = firstInstall;
    updated.insert("data/patch.txt");
    ExpectInstalled(before, {"maps.rar", "patch1.xvp"}, updated);
    EXPECT_EQ(TempMachine::ReadHostFile(install / "data" / "world.dat"), "w2");
    EXPECT_EQ(Manifest(install / "installed.ver", {"isinstalled"}),
              (Lines{"Base 1.0|isinstalled=true", "Scenery 1.0|isinstalled=true", "Patch 1.1|isinstalled=true"}));
    EXPECT_EQ(Manifest(dataDir / "downloaded.ver", {"numversion"}),
              (Lines{"Base 1.0|numversion=1", "Scenery 1.0|numversion=2", "Patch 1.1|numversion=3"}));

    // 3. The uninstall: confirmed, then Finish.
    pages = Start({
        [](QWidget* w) {
            auto* p = static_cast<TfrmWnd11*>(w);
            Press(p->rBtnUninstall);
            Press(p->btnNext);
        },
        [](QWidget* w) {
            auto* p = static_cast<TfrmWnd9*>(w);
            Press(p->btnUninstall);
            EXPECT_EQ(p->btnUninstall->text(), "Finish");
            Press(p->btnUninstall);
        },
    });
    EXPECT_EQ(pages, (Lines{"frmWnd11", "frmWnd9"}));
    EXPECT_EQ(boxes.Texts().size(), 1u);  // the confirmation
    EXPECT_FALSE(KeyExists(kProductKey));
    EXPECT_FALSE(KeyExists("SOFTWARE\\V7Eridu"));
    EXPECT_FALSE(fs::exists(DesktopLink()));
    EXPECT_FALSE(fs::exists(GroupLink().parent_path()));
    // What is left is the machine as it was with the setup folder's downloads added.
    Paths expected = before;
    for (const char* added : {"Orbis Setup/data/maps.rar", "Orbis Setup/data/patch1.xvp"})
        expected.insert(added);
    EXPECT_EQ(Tree(), expected);
    EXPECT_EQ(Manifest(dataDir / "downloaded.ver", {"numversion"}),
              (Lines{"Base 1.0|numversion=1", "Scenery 1.0|numversion=2", "Patch 1.1|numversion=3"}));
}


// A fresh install whose every archive fails (made with another password) says on the completion
// page that the product was not installed completely, and leaves no product key: the next start
// shows the welcome page.
TEST_F(WholeWizard, AFreshInstallThatInstalledNothingStartsAfreshNextTime)
{
    const fs::path wrong = machine.root / "wrong.7z";
    const std::string command = "cd '" + machine.root.string() + "' && echo x > w.txt && 7z a -bd -t7z -p'wrong' " +
                                "-mhe=on '" + wrong.string() + "' w.txt >/dev/null 2>&1 && rm w.txt";
    ASSERT_EQ(std::system(command.c_str()), 0);
    base.files[0].bytes = TempMachine::ReadHostFile(wrong);
    fs::remove(wrong);
    TempMachine::WriteHostFile(dataDir / "base.xvp", base.files[0].bytes);
    WriteManifest(dataDir / "downloaded.ver", {base}, "HDD");
    Publish({base});
    std::string completion;
    bool startOffered = true;
    Lines log;
    Lines pages = FreshInstall(log, [&completion, &startOffered](QWidget* w) {
        completion = static_cast<TfrmWnd6*>(w)->lbl2->text().toStdString();
        startOffered = static_cast<TfrmWnd6*>(w)->CBRun->isEnabled();
    });
    EXPECT_EQ(pages, kFreshPages);
    ASSERT_EQ(boxes.Texts().size(), 1u);
    EXPECT_EQ(boxes.Texts()[0].rfind("Unable to extract base.xvp.", 0), 0u) << boxes.Texts()[0];
    EXPECT_EQ(completion, "The product was not installed completely: 1 section was not installed. Starting Setup "
                          "again offers it again.");
    EXPECT_FALSE(KeyExists(kProductKey));
    EXPECT_FALSE(KeyExists("SOFTWARE\\V7Eridu"));
    EXPECT_FALSE(fs::exists(install / "setup.cfg"));
    EXPECT_FALSE(fs::exists(install / "installed.ver"));
    // No shortcut leads to the product that is not there, and it is not offered to start.
    EXPECT_FALSE(fs::exists(DesktopLink()));
    EXPECT_FALSE(fs::exists(GroupLink()));
    EXPECT_FALSE(startOffered);

    pages = Start({[](QWidget* w) { Next(w, "btnCancel"); }});
    EXPECT_EQ(pages, Lines{"frmWnd1"});
}

// The same fresh install from a server that answers every range with the whole file and breaks
// off the first long answer: the large file still arrives whole and installs.
TEST_F(WholeWizard, AServerThatIgnoresRangesAndBreaksOffOnce)
{
    Publish({base, scenery});
    LeavePartOfTheLargeFile();
    server.mode = UpdateServer::Mode::IgnoreRanges;
    server.cutAt = 650000;
    server.cutsLeft = 1;
    const Paths before = Tree();
    Lines log;
    EXPECT_EQ(FreshInstall(log), kFreshPages);
    EXPECT_EQ(boxes.Texts(), Lines{});
    EXPECT_EQ(RangesAsked()["/updates/terrain.xvp"], (Lines{"bytes=75712-", "bytes=125712-"}));
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(Lines(log.begin(), log.begin() + 3),
              (Lines{"Downloading file: terrain.xvp", "Trying to resume download at position 75712",
                     "Resume failed. Server may not support it."}));
    EXPECT_EQ(std::count(log.begin(), log.end(), "Resume failed. Server may not support it."), 2);
    EXPECT_EQ(Lines(log.end() - 2, log.end()), (Lines{"Downloading file: maps.rar", "Done."}));
    EXPECT_TRUE(TempMachine::ReadHostFile(dataDir / "terrain.xvp") == scenery.files[0].bytes);
    ExpectInstalled(before, {"maps.rar"},
                    {"bin/", "bin/orbis.exe", "data/", "data/world.dat", "scenery/", "scenery/terrain.dat", "maps/",
                     "maps/north.map", "installed.ver", "setup.cfg"});
    EXPECT_TRUE(TempMachine::ReadHostFile(install / "scenery" / "terrain.dat") == TestBytes(700000, 7));
}

// With the maintenance notice on the server, Check Now shows it and fetches nothing; the base
// release the setup folder holds is installed alone.
TEST_F(WholeWizard, TheMaintenanceNoticeFetchesNothingAndTheBaseReleaseInstalls)
{
    Publish({base, scenery});
    server.Put("updates/maintenance.on", "The update server is down for maintenance until noon.");
    const Paths before = Tree();
    Lines log;
    EXPECT_EQ(FreshInstall(log), kFreshPages);
    EXPECT_EQ(boxes.Texts(), Lines{"The update server is down for maintenance until noon."});
    std::vector<UpdateServer::Seen> seen = server.Requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, "/updates/maintenance.on");
    EXPECT_EQ(log, Lines{});
    ExpectInstalled(before, {}, {"bin/", "bin/orbis.exe", "data/", "data/world.dat", "installed.ver", "setup.cfg"});
    EXPECT_EQ(Manifest(install / "installed.ver", {"isinstalled"}), Lines{"Base 1.0|isinstalled=true"});
    EXPECT_EQ(Manifest(dataDir / "downloaded.ver", {"numversion"}), Lines{"Base 1.0|numversion=1"});
}

}  // namespace
