// The main form's RAR extraction into the install folder, through the library beside the program.
#include <filesystem>
#include <gtest/gtest.h>

#include "Library.h"
#include "RarWriter.h"
#include "SetupState.h"
#include "TempMachine.h"
#include "UfrmMain.h"
#include "untUnRar.h"

namespace fs = std::filesystem;

namespace {

// Each test gets a fresh temporary machine, an install folder whose name holds a space and a
// hyphen, and an archive from the project's writer with a file, a folder and a file inside that
// folder, so one pass shows both top-level and nested output.
class MainFormRar : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The reset comes before InstallDir is set, so the install folder set below is the one
        // that stays in effect.
        ResetSetupState();
        install = machine.DriveC() / "Games" / "Orbis 3-7";
        fs::create_directories(install);
        InstallDir = TempMachine::Win(install);
        archive = machine.DriveC() / "setup" / "data" / "update 1.rar";
        fs::create_directories(archive.parent_path());
        rartest::RarEntry readme, folder, config;
        readme.name = "readme.txt";
        readme.data = "first";
        folder.name = "bin";
        folder.directory = true;
        config.name = "bin/orbis.cfg";
        config.data = "x=1\r\n";
        rartest::writeRar(archive.string(), {readme, folder, config});
    }
    void TearDown() override
    {
        // Unloading and emptying the candidate list for "unrar.dll" keeps the unusable path set by
        // the no-library test from reaching the next test.
        UnloadUnrarDll();
        win::SetLibraryCandidates("unrar.dll", {});
        ResetSetupState();
    }
    TempMachine machine;
    fs::path install;
    fs::path archive;
};

TEST_F(MainFormRar, ExtractsIntoTheInstallFolderAndOverwritesOnTheSecondPass)
{
    TfrmMain form(false);
    // Building the form is what loads the library here, so the check follows the constructor
    // directly.
    ASSERT_TRUE(IsUnrarLoaded());
    EXPECT_TRUE(form.ExtractRar(TempMachine::Win(archive)));
    EXPECT_EQ(TempMachine::ReadHostFile(install / "readme.txt"), "first");
    EXPECT_EQ(TempMachine::ReadHostFile(install / "bin" / "orbis.cfg"), "x=1\r\n");
    // The user's change is overwritten on the second pass, so existing files are replaced rather
    // than skipped.
    TempMachine::WriteHostFile(install / "readme.txt", "changed by the user");
    EXPECT_TRUE(form.ExtractRar(TempMachine::Win(archive)));
    EXPECT_EQ(TempMachine::ReadHostFile(install / "readme.txt"), "first");
}

TEST_F(MainFormRar, FailuresAreReportedAsFalse)
{
    TfrmMain form(false);
    EXPECT_FALSE(form.ExtractRar(TempMachine::Win(archive.parent_path() / "missing.rar")));
    // An archive holding nothing but the signature fails as a missing file does, with false and no
    // exception.
    TempMachine::WriteHostFile(archive, "Rar!\x1a\x07");  // cut short after the signature
    EXPECT_FALSE(form.ExtractRar(TempMachine::Win(archive)));
}

TEST_F(MainFormRar, WithoutTheLibraryNothingIsExtracted)
{
    // The library is unloaded first, so the form's constructor has to load it again, and its only
    // candidate is a path that does not exist.
    UnloadUnrarDll();
    win::SetLibraryCandidates("unrar.dll", {"/nonexistent/libunrar.so"});
    TfrmMain form(false);
    EXPECT_FALSE(IsUnrarLoaded());
    EXPECT_FALSE(form.ExtractRar(TempMachine::Win(archive)));
    EXPECT_FALSE(fs::exists(install / "readme.txt"));
}

}  // namespace
