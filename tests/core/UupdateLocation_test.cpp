#include "UupdateLocation.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

#include "Files.h"
#include "MessageBox.h"
#include "SetupState.h"
#include "TempMachine.h"

namespace fs = std::filesystem;
using win::DriveInfo;

namespace {

// The disc label is compared exactly: a difference in case or length makes the search miss the
// disc.
const std::string kLabel = "Orbis 3-7";

class UpdateLocationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetSetupState();
        DataDir = "C:\\Setup\\data\\";
        fs::create_directories(m.DriveC() / "Setup" / "data");
    }
    void TearDown() override { ResetSetupState(); }

    // Lays out C: plus the given CD-ROM drives; a disc is a folder, no folder is no disc.
    void Drives(const std::vector<std::tuple<char, std::string, bool>>& cdroms)
    {
        // Each entry holds a letter, a host folder, a drive type and a label. C: is always present
        // and fixed.
        std::vector<DriveInfo> drives{{'C', m.DriveC(), win::DRIVE_FIXED, ""}};
        for (const auto& [letter, label, disc] : cdroms) {
            fs::path host = m.root / (std::string("cd_") + letter);
            // A drive without its folder stands for an empty drive, which the search must pass
            // over.
            if (disc)
                fs::create_directories(host);
            else
                fs::remove_all(host);
            drives.push_back({letter, host, win::DRIVE_CDROM, label});
        }
        ASSERT_TRUE(win::WriteDrives(drives));
    }
    fs::path Disc(char letter) const { return m.root / (std::string("cd_") + letter); }

    TempMachine m;
    RecordingResponder answers;
};

}  // namespace

// The result is the root "X:\" of the lowest-lettered CD-ROM drive that holds a disc with the
// exact label, or "" when there is none. Drive letters win by alphabetical order, not by the order
// they were listed.
TEST_F(UpdateLocationTest, DiscSearch)
{
    struct Case {
        const char* what;
        std::vector<std::tuple<char, std::string, bool>> drives;
        std::string root;
    } cases[] = {
        {"no CD-ROM drive", {}, ""},
        {"one disc", {{'E', kLabel, true}}, "E:\\"},
        {"earlier letter wins", {{'F', kLabel, true}, {'D', kLabel, true}}, "D:\\"},
        {"empty drive passed over", {{'D', kLabel, false}, {'E', kLabel, true}}, "E:\\"},
        {"label differs in case", {{'D', "orbis 3-7", true}}, ""},
        {"label longer", {{'D', kLabel + " ", true}}, ""},
        {"label shorter", {{'D', "Orbis 3", true}}, ""},
        {"other disc first", {{'A', "Music", true}, {'Z', kLabel, true}}, "Z:\\"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Drives(c.drives);
        EXPECT_EQ(FindProductDiscDrive(), c.root);
    }
    // The critical-error mode is back as it was.
    win::SetErrorMode(0);
    FindProductDiscDrive();
    EXPECT_EQ(win::SetErrorMode(0), 0u);
    // A fixed drive with the label is no disc.
    ASSERT_TRUE(win::WriteDrives({{'C', m.DriveC(), win::DRIVE_FIXED, kLabel}}));
    EXPECT_EQ(FindProductDiscDrive(), "");
    EXPECT_TRUE(answers.messages.empty());
}

TEST_F(UpdateLocationTest, EveryLocationAndItsMessage)
{
    Drives({{'D', kLabel, true}});
    TempMachine::WriteHostFile(m.DriveC() / "Setup" / "data" / "here.xvp", "x");
    // Files for the "CD" location are looked for in the disc's ofa folder, while "HDD" means
    // DataDir.
    TempMachine::WriteHostFile(Disc('D') / "ofa" / "ondisc.xvp", "x");
    fs::create_directories(m.DriveC() / "Setup" / "data" / "folder.xvp");
    ASSERT_EQ(::mkfifo((m.DriveC() / "Setup" / "data" / "pipe.xvp").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((Disc('D') / "ofa" / "pipe.xvp").c_str(), 0600), 0);
    fs::create_symlink(m.DriveC() / "Setup" / "data" / "here.xvp", m.DriveC() / "Setup" / "data" / "link.xvp");
    // Start-up pins the data folder: no link in it is followed.
    ASSERT_TRUE(PinDataFolder());
    // For each case, the result and at most one message are checked, and every message has only
    // the Ok button. Location names are case-sensitive, so "hdd" and "cd" are unknown.
    struct Case {
        std::string file, location;
        bool ok;
        std::string message;
    } cases[] = {
        {"here.xvp", "www", false, "here.xvp. Error: The file could not be downloaded."},
        {"here.xvp", "HDD", true, ""},
        {"gone.xvp", "HDD", false,
         "The following update file is missing in the Setup's data folder: \"gone.xvp\". Setup will now attempt to "
         "redownload the file. Be sure your internet connection is up before pressing OK."},
        // What no read may take is named at once, never waited on later.
        {"folder.xvp", "HDD", false,
         "The update file \"folder.xvp\" in the Setup's data folder cannot be used: it is a folder, not a plain file."},
        {"pipe.xvp", "HDD", false,
         "The update file \"pipe.xvp\" in the Setup's data folder cannot be used: it is a pipe (FIFO), not a plain "
         "file."},
        {"link.xvp", "HDD", false,
         "The update file \"link.xvp\" in the Setup's data folder cannot be used: it is a link, not a plain file."},
        {"pipe.xvp", "CD", false,
         "The update file \"pipe.xvp\" on your product CD cannot be used: it is a pipe (FIFO), not a plain file."},
        {"ondisc.xvp", "CD", true, ""},
        {"missing.xvp", "CD", false,
         "missing.xvp The file could not be found on your product CD. Please make sure the disc is not damaged."},
        {"here.xvp", "hdd", false, "here.xvp The location of the file is unknown. Setup can not continue."},
        {"ondisc.xvp", "cd", false, "ondisc.xvp The location of the file is unknown. Setup can not continue."},
        {"x.xvp", "", false, "x.xvp The location of the file is unknown. Setup can not continue."},
        {"bad|name", "HDD", false,
         "The following update file is missing in the Setup's data folder: \"bad|name\". Setup will now attempt to "
         "redownload the file. Be sure your internet connection is up before pressing OK."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file + " at " + c.location);
        // Messages are cleared before each case, so each case sees only its own message.
        answers.messages.clear();
        EXPECT_EQ(CheckUpdateFileLocation(c.file, c.location), c.ok);
        if (c.message.empty()) {
            EXPECT_TRUE(answers.messages.empty());
        } else {
            ASSERT_EQ(answers.messages.size(), 1u);
            EXPECT_EQ(answers.messages[0].text, c.message);
            EXPECT_EQ(answers.messages[0].buttons, MsgButtons::Ok);
        }
    }
}

// No disc in the drive and a disc with another label both give the "disc could not be found" text.
// Only a disc with the right label that lacks the file gives the "damaged" text.
TEST_F(UpdateLocationTest, NoDiscIsToldApartFromADamagedOne)
{
    Drives({{'D', kLabel, false}});
    EXPECT_FALSE(CheckUpdateFileLocation("f.xvp", "CD"));
    Drives({{'D', "Other", true}});
    EXPECT_FALSE(CheckUpdateFileLocation("f.xvp", "CD"));
    Drives({{'D', kLabel, true}});
    EXPECT_FALSE(CheckUpdateFileLocation("f.xvp", "CD"));
    const std::string notFound = "f.xvp The disc could not be found. Please insert the disc in one of your drives, "
                                 "press Back and then Next to try again.";
    ASSERT_EQ(answers.Texts().size(), 3u);
    EXPECT_EQ(answers.Texts()[0], notFound);
    EXPECT_EQ(answers.Texts()[1], notFound);
    EXPECT_EQ(answers.Texts()[2],
              "f.xvp The file could not be found on your product CD. Please make sure the disc is not damaged.");
}
