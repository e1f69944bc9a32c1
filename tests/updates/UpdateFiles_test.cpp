// Update files: the size text, the resume rule, the speed and the file check.
#include <gtest/gtest.h>

#include "TempMachine.h"
#include "UMessageName.h"
#include "UpdateFiles.h"
#include "UpdateServer.h"

namespace fs = std::filesystem;

TEST(UpdateFiles, FormatSizeChangesUnitAt1024And1048576)
{
    const struct {
        std::int64_t n;
        const char* point;
        const char* comma;
    } rows[] = {
        {-5, "-5 bytes", "-5 bytes"},
        {0, "0 bytes", "0 bytes"},
        {1023, "1023 bytes", "1023 bytes"},
        {1024, "1.00 KB", "1,00 KB"},
        {1536, "1.50 KB", "1,50 KB"},
        {1048575, "1024.00 KB", "1024,00 KB"},
        {1048576, "1.00 MB", "1,00 MB"},
        {2147483647, "2048.00 MB", "2048,00 MB"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(FormatSize(row.n, '.'), row.point);
        EXPECT_EQ(FormatSize(row.n, ','), row.comma);
    }
}

TEST(UpdateFiles, ResumeRule)
{
    const struct {
        std::int64_t fileSize;
        std::int32_t expected;
        std::int64_t position;
    } rows[] = {
        {-1, 1000000, -1},           // no file
        {0, 1000000, -1},            // an empty file is never resumed
        {550000, 1000000, -1},       // exactly the threshold
        {550001, 550001, 25713},     // just above it
        {550001, 1000000, 25713},
        {600000, 600000, 75712},     // full size with a wrong hash: the last 512 KiB again
        {600001, 600000, -1},        // larger than expected: start over
        {600000, 0, -1},             // size 0 stands for the server's length: never resumed
        {600000, -1, -1},
    };
    for (const auto& row : rows)
        EXPECT_EQ(ResumePosition(row.fileSize, row.expected), row.position) << row.fileSize << " " << row.expected;
}

TEST(UpdateFiles, SpeedRoundsToNearestTiesToEven)
{
    const std::pair<std::int32_t, std::int32_t> rows[] = {
        {0, 0}, {511, 0}, {512, 0}, {513, 1}, {1536, 2}, {2560, 2}, {2561, 3}, {1048576, 1024}};
    for (auto [bytes, kbs] : rows)
        EXPECT_EQ(SpeedFromBytes(bytes), kbs) << bytes;
}

TEST(UpdateFiles, FileMatchesNeedsSizeAndExactHash)
{
    TempMachine machine;
    fs::path file = machine.DriveC() / "data" / "a.rar";
    std::string bytes = TestBytes(5000);
    TempMachine::WriteHostFile(file, bytes);
    std::string path = TempMachine::Win(file);
    std::string hash = Md5Hex(bytes);
    std::string lower = hash;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

    EXPECT_TRUE(FileMatches(path, 5000, hash));
    EXPECT_FALSE(FileMatches(path, 5000, lower));
    EXPECT_FALSE(FileMatches(path, 4999, hash));
    EXPECT_FALSE(FileMatches(path + ".missing", 5000, hash));
    EXPECT_EQ(LocalFileSize(path), 5000);
    EXPECT_EQ(LocalFileSize(path + ".missing"), -1);
}

TEST(UpdateFiles, ItemsThatCanNeverMatchAreRefusedWithTheirCause)
{
    const std::string hash(32, 'A');
    const std::string sizeCause = "\" of the file \"a.rar\" is refused: it is not a whole number from 0 to 2147483647.";
    const struct {
        std::string filename, size, hash;
        std::string refusal;  // empty: accepted
    } rows[] = {
        {"a.rar", "5000", hash, ""},
        {"a.rar", "0", hash, ""},
        {"a.rar", "2147483647", hash, ""},
        {"a.rar", "12x", hash, "The size \"12x" + sizeCause},
        {"a.rar", "", hash, "The size \"" + sizeCause},
        {"a.rar", "-1", hash, "The size \"-1" + sizeCause},
        {"a.rar", "2147483648", hash, "The size \"2147483648" + sizeCause},
        {"a.rar", "5000", std::string(32, 'a'),
         "The hash \"" + std::string(32, 'a') +
             "\" of the file \"a.rar\" is refused: it is not 32 digits from 0 to 9 and A to F."},
        // The first fault is named: the name before the size, the size before the hash.
        {"..\\a.rar", "12x", "1", "The file name \"..\\a.rar\" is refused: it is not a plain file name."},
        {"a.rar", "12x", "1", "The size \"12x" + sizeCause},
        // No host file name is that long: the server would be asked for it in vain.
        {std::string(255, 'n'), "5000", hash, ""},
        {std::string(1 << 20, 'n'), "5000", hash,
         "The file name \"" + NameInMessage(std::string(1 << 20, 'n')) + "\" is refused: it is not a plain file name."},
    };
    for (const auto& row : rows)
        EXPECT_EQ(UpdateItemRefusal(row.filename, row.size, row.hash), row.refusal)
            << row.filename.substr(0, 40) << " " << row.size;
}
