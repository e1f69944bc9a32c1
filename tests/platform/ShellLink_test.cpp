/*
 * Checks the shortcut files ShellLink writes, in two ways. Files saved through the emulated C:
 * drive are read back by the external lnkinfo tool through Lnkinfo, whose fields come back as a
 * map from label to text, while the bytes from Serialize are checked at fixed offsets with U32.
 * The fixture skips its tests when the tool is missing; the format tests need no tool.
 */
#include "Lnkinfo.h"
#include "ShellLink.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "Files.h"
#include "LastError.h"
#include "TempMachine.h"

namespace fs = std::filesystem;
using namespace win;

namespace {


// Reads the little-endian 32-bit value at byte offset at; the caller must make sure at + 4 does
// not pass the end. Each byte is cast to uint8_t first so bytes above 0x7F do not sign-extend into
// the upper bits.
std::uint32_t U32(const std::string& b, std::size_t at)
{
    return std::uint32_t(std::uint8_t(b[at])) | std::uint32_t(std::uint8_t(b[at + 1])) << 8 |
           std::uint32_t(std::uint8_t(b[at + 2])) << 16 | std::uint32_t(std::uint8_t(b[at + 3])) << 24;
}

class ShellLinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The check runs before each test body, after the TempMachine member has been constructed.
        if (!HaveLnkinfo())
            GTEST_SKIP() << "lnkinfo (Debian package liblnk-utils) is not installed";
    }
    TempMachine m;
};

}  // namespace

TEST_F(ShellLinkTest, AnIndependentReaderSeesEveryProperty)
{
    // The target is given exactly 1234 bytes so that the File size field has a known value.
    TempMachine::WriteHostFile(m.DriveC() / "Program Files" / "Orbis" / "orbis.exe", std::string(1234, 'x'));
    ShellLink link;
    link.SetIconLocation("C:\\Program Files\\Orbis\\orbis.ico", 0);
    link.SetPath("C:\\Program Files\\Orbis\\orbis.exe");
    link.SetArguments("-window \"two words\"");
    link.SetDescription("Starts the program");
    link.SetWorkingDirectory("C:\\Program Files\\Orbis\\");
    // Save takes a Windows path, which ends up under m.DriveC() on the host.
    ASSERT_TRUE(link.Save("C:\\users\\Public\\Desktop\\Orbis.lnk"));

    auto f = Lnkinfo(m.DriveC() / "users" / "Public" / "Desktop" / "Orbis.lnk");
    EXPECT_EQ(f["Local path"], "C:\\Program Files\\Orbis\\orbis.exe");
    EXPECT_EQ(f["Command line arguments"], "-window \"two words\"");
    EXPECT_EQ(f["Working directory"], "C:\\Program Files\\Orbis\\");
    EXPECT_EQ(f["Description"], "Starts the program");
    EXPECT_EQ(f["Icon location"], "C:\\Program Files\\Orbis\\orbis.ico");
    EXPECT_EQ(f["Icon index"], "0");
    EXPECT_EQ(f["Drive type"], "Fixed (3)");
    EXPECT_EQ(f["File size"], "1234 bytes");
}

TEST_F(ShellLinkTest, EmptyTextsAreLeftOutAndOtherTextsSurvive)
{
    ShellLink link;
    link.SetPath("C:\\Spiele\\Gr\xC3\xBC\xC3\x9F" "e.exe");  // UTF-8
    link.SetDescription("Caf\xE9");                          // Windows-1252
    ASSERT_TRUE(link.Save("C:\\a.lnk"));
    auto f = Lnkinfo(m.DriveC() / "a.lnk");
    EXPECT_EQ(f["Local path"], "C:\\Spiele\\Gr\xC3\xBC\xC3\x9F" "e.exe");
    // Both texts come back from the reader as UTF-8: the UTF-8 path unchanged, the single-byte
    // description converted.
    EXPECT_EQ(f["Description"], "Caf\xC3\xA9");
    // Texts that were never set are missing from the reader's output altogether, not written as
    // empty.
    EXPECT_EQ(f.count("Working directory"), 0u);
    EXPECT_EQ(f.count("Command line arguments"), 0u);
    EXPECT_EQ(f.count("Icon location"), 0u);
}

TEST_F(ShellLinkTest, ATargetWithoutDriveIsKeptAsTheRelativePath)
{
    ShellLink link;
    // A target without a drive letter is stored as a relative path, and no local path is written.
    link.SetPath("bin\\tool.exe");
    ASSERT_TRUE(link.Save("C:\\rel.lnk"));
    auto f = Lnkinfo(m.DriveC() / "rel.lnk");
    EXPECT_EQ(f["Relative path"], "bin\\tool.exe");
    EXPECT_EQ(f.count("Local path"), 0u);
}

TEST(ShellLinkFormat, HeaderAndFlagsAsTheFormatFixes)
{
    TempMachine m;
    ShellLink link;
    link.SetPath("C:\\x.exe");
    link.SetArguments("a");
    std::string b = link.Serialize();
    // The size check keeps every fixed offset read below, up to 0x3C and the last four bytes,
    // inside the string.
    ASSERT_GE(b.size(), 0x4Cu + 4);
    EXPECT_EQ(U32(b, 0), 0x4Cu);
    const unsigned char clsid[16] = {0x01, 0x14, 0x02, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
    EXPECT_EQ(b.substr(4, 16), std::string(reinterpret_cast<const char*>(clsid), 16));
    // Link info, arguments and Unicode strings; nothing that was not set.
    EXPECT_EQ(U32(b, 0x14), 0x2u | 0x20u | 0x80u);
    EXPECT_EQ(U32(b, 0x3C), 1u);  // shown normally
    EXPECT_EQ(U32(b, b.size() - 4), 0u);  // terminal block
}

TEST(ShellLinkFormat, SavingIntoAMissingFolderFails)
{
    TempMachine m;
    ShellLink link;
    link.SetPath("C:\\x.exe");
    SetLastError(0);
    // Save does not create a missing folder; it fails with ERROR_PATH_NOT_FOUND and leaves nothing
    // on the host.
    EXPECT_FALSE(link.Save("C:\\no such folder\\x.lnk"));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_FALSE(fs::exists(m.DriveC() / "no such folder"));
}
