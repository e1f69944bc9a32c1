// Fixture of the install tests: a machine root with a setup folder, an install folder, the
// setup state that start-up would set, manifests built in memory, 7z archives made with 7-Zip,
// and small programs (shell scripts) that record how they were started.
#pragma once
#include <QCryptographicHash>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ArchivePassword.h"
#include "PageChain.h"
#include "SetupState.h"
#include "TempMachine.h"
#include "TextCipher.h"
#include "UfrmMain.h"
#include "UfrmWnd5.h"
#include "Uversionini.h"

struct ItemSpec {
    std::string name;
    std::string filename;
    std::string type;
    std::string location = "HDD";
    std::string cmdifexe = "none";
    std::string runfileafterinstall = "none";
    std::string runfileafterinstallcmd = "none";
};

// What the engine showed: the page's labels, progress and log as data.
struct RecordingView : InstallView {
    std::vector<std::string> shown;
    std::vector<std::string> log;
    int max = -1;
    int steps = 0;
    bool finished = false;
    std::vector<std::string> stopped;  // the reasons of early ends
    void ShowFile(const std::string& text) override { shown.push_back(text); }
    void SetProgressMax(int m) override { max = m; }
    void StepProgress() override { ++steps; }
    void Log(const std::string& line) override { log.push_back(line); }
    void FinishInstall() override { finished = true; }
    void StopInstall(const std::string& reason) override { stopped.push_back(reason); }
};

class InstallFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetSetupState();
        ResetQuitRequest();
        form = std::make_unique<TfrmMain>(false);
        setupDir = machine.DriveC() / "setup";
        dataDir = setupDir / "data";
        install = machine.DriveC() / "Games" / "Orbis";
        std::filesystem::create_directories(dataDir);
        std::filesystem::create_directories(install);
        ExeDir = TempMachine::Win(setupDir) + "\\";
        DataDir = ExeDir + "data\\";
        // Start-up pins the data folder for the whole run.
        ASSERT_TRUE(PinDataFolder());
        InstallDir = TempMachine::Win(install);
        SetupCfgName = "setup.cfg";
        ArchiveExt = "xvp";
        RegValueBaseDir = "baseDir";
        RegRootKey = win::HKEY_LOCAL_MACHINE;
        VendorName = "V7Eridu";
        ProductShortName = "Orbis";
        ProductName = "Orbis 3-7";
        MainExePath = "bin\\orbis.exe";
        IconExePath = MainExePath;
        BinExeName = "orbis.exe";
        InstalledManifestName = "installed.ver";
        DownloadedManifestName = "downloaded.ver";
        SetupTitle = "Orbis 3-7 Setup";
        TempMachine::WriteHostFile(dataDir / "setup.cfg", "config lines\r\n");
        programLog = machine.root / "programs.log";
        InstalledManifest = new TVersionIni(TempMachine::Win(install / "installed.ver"));
        InstalledManifest->LoadToMem(true);
    }
    void TearDown() override
    {
        delete InstalledManifest;
        InstalledManifest = nullptr;
        delete NewInstalledManifest;
        NewInstalledManifest = nullptr;
        ClearPages();
        ResetSetupState();
    }

    // What an earlier install left in the install folder: the copy of setup.cfg that marks it.
    void MarkInstalled() const { TempMachine::WriteHostFile(install / "setup.cfg", "config lines\r\n"); }

    static std::string Password() { return DecipherString(EncipheredArchivePassword); }

    // A 7z archive with the archive password, holding the files given (name: content).
    void MakeSevenZip(const std::filesystem::path& archive, const std::map<std::string, std::string>& files)
    {
        std::filesystem::path staging = machine.root / "staging";
        std::filesystem::remove_all(staging);
        for (const auto& [name, content] : files)
            TempMachine::WriteHostFile(staging / name, content);
        std::filesystem::create_directories(archive.parent_path());
        std::string command = "cd '" + staging.string() + "' && 7z a -bd -t7z -p'" + Password() + "' -mhe=on '" +
                              archive.string() + "' . >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        std::filesystem::remove_all(staging);
    }

    // A program that appends "its name|its folder|its arguments" to the program log. Its name is
    // written into it: the interpreter reads it by its descriptor's path, not by this name.
    void MakeProgram(const std::filesystem::path& file)
    {
        TempMachine::WriteHostFile(file, "#!/bin/sh\necho \"" + file.filename().string() + "|$(pwd)|$*\" >> '" +
                                             programLog.string() + "'\n");
        std::filesystem::permissions(file, std::filesystem::perms::owner_all);
    }
    std::vector<std::string> ProgramRuns() const
    {
        std::vector<std::string> runs;
        std::string text = TempMachine::ReadHostFile(programLog);
        std::size_t start = 0;
        for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            runs.push_back(text.substr(start, end - start));
        return runs;
    }

    static void AddSection(TVersionIni& manifest, const std::string& name, const std::string& numversion,
                           const std::string& ischecked, const std::string& isinstalled,
                           const std::vector<ItemSpec>& items, const std::string& isoptional = "true")
    {
        manifest.AddKey(name, "version", name + " version");
        manifest.AddKey(name, "numversion", numversion);
        manifest.AddKey(name, "date", "2026-12-01");
        manifest.AddKey(name, "subof", "none");
        manifest.AddKey(name, "ischecked", ischecked);
        manifest.AddKey(name, "isoptional", isoptional);
        manifest.AddKey(name, "isinstalled", isinstalled);
        for (std::size_t k = 0; k < items.size(); ++k) {
            const ItemSpec& it = items[k];
            std::string i = std::to_string(k);
            manifest.AddKey(name, "name" + i, it.name);
            manifest.AddKey(name, "location" + i, it.location);
            manifest.AddKey(name, "filename" + i, it.filename);
            manifest.AddKey(name, "type" + i, it.type);
            manifest.AddKey(name, "cmdifexe" + i, it.cmdifexe);
            manifest.AddKey(name, "runfileafterinstall" + i, it.runfileafterinstall);
            manifest.AddKey(name, "runfileafterinstallcmd" + i, it.runfileafterinstallcmd);
            manifest.AddKey(name, "size" + i, std::to_string(100 + k));
            manifest.AddKey(name, "hash" + i, "HASH" + i);
        }
    }
    // As above on InstalledManifest; an item whose file is in the data folder already gets that
    // file's size and MD5 hash, which the engine checks right before it uses the file.
    void AddSection(const std::string& name, const std::string& numversion, const std::string& ischecked,
                    const std::string& isinstalled, const std::vector<ItemSpec>& items,
                    const std::string& isoptional = "true")
    {
        AddSection(*InstalledManifest, name, numversion, ischecked, isinstalled, items, isoptional);
        SealItems(*InstalledManifest, name, dataDir);
    }
    // Gives each item of the section whose file lies in folder that file's size and MD5 hash.
    static void SealItems(TVersionIni& manifest, const std::string& section, const std::filesystem::path& folder)
    {
        for (std::int32_t k = 0; k < manifest.GetNumFileItems(section); ++k) {
            const std::filesystem::path file = folder / manifest.GetFileItem(section, k).filename;
            std::error_code ec;
            if (!std::filesystem::is_regular_file(file, ec))
                continue;
            const std::string bytes = TempMachine::ReadHostFile(file);
            const std::string i = std::to_string(k);
            manifest.SetKey(section, "size" + i, std::to_string(bytes.size()));
            manifest.SetKey(section, "hash" + i,
                            QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Md5)
                                .toHex()
                                .toUpper()
                                .toStdString());
        }
    }

    // The installed-updates manifest on disk, as "section|key=value" lines.
    std::vector<std::string> ManifestOnDisk() const
    {
        TVersionIni written(TempMachine::Win(install / "installed.ver"));
        written.LoadToMem(true);
        std::vector<std::string> lines;
        for (const TIniSection& s : written.data.section)
            for (const TIniKey& k : s.key)
                lines.push_back(s.name + "|" + k.name + "=" + k.value);
        return lines;
    }

    TempMachine machine;
    std::unique_ptr<TfrmMain> form;
    std::filesystem::path setupDir;
    std::filesystem::path dataDir;
    std::filesystem::path install;
    std::filesystem::path programLog;
};
