/*
 * Table tests for the name checks: IsSafeRelativeName for paths that must stay below a folder,
 * IsSafeSingleName for one path component, and SameEntryName for Windows-style name equality. Each
 * row gives the expected answer, and a failure prints the quoted name.
 */
#include "URelativeName.h"

#include <gtest/gtest.h>

namespace {

struct NameCase {
    const char* name;
    bool safe;
};

TEST(RelativeName, TableOfNames)
{
    // 255 characters in a component pass and 256 fail, whether the component stands alone or below
    // a folder.
    const std::string longest(255, 'n'), tooLong(256, 'n');
    const std::string longestBelow = "bin\\" + longest, tooLongBelow = "bin\\" + tooLong + "\\x";
    // Both separators count; "." components pass, but "..", any component of only dots and blanks,
    // rooted, drive, stream and wildcard forms, control characters and the empty name fail.
    const NameCase cases[] = {
        {"base.xvp", true},
        {"bin\\orbis.exe", true},
        {"bin/orbis.exe", true},
        {"data\\.\\x.dat", true},
        {"a b (x86)\\c-d_e #1.txt", true},
        {"folder\\", true},
        {".hidden", true},
        {"x..y", true},
        {"", false},
        {".", false},
        {".\\", false},
        {"\\\\", false},
        {"..", false},
        {"..\\..\\x", false},
        {"a\\..\\b", false},
        {"a/../..", false},
        {"...", false},
        {"a\\. .\\b", false},
        {"a\\.. ", false},
        {"\\x", false},
        {"/etc/passwd", false},
        {"\\\\server\\share\\x", false},
        {"C:\\x", false},
        {"C:x", false},
        {"c:", false},
        {"a:b", false},
        {"x\\y:stream", false},
        {"a*b", false},
        {"a?b", false},
        {"a|b", false},
        {"a\"b", false},
        {"a<b>", false},
        {"tab\there", false},
        {"line\nbreak", false},
        // Names Windows keeps for devices, with any extension, in any folder.
        {"CON", false},
        {"aux.txt", false},
        {"bin\\Nul", false},
        {"nul\\x.txt", false},
        {"Com1.rar", false},
        {"lpt9", false},
        {"con .txt", false},
        {"prn.tar.gz", false},
        {"conin$", false},
        {"console.txt", true},
        {longest.c_str(), true},
        {longestBelow.c_str(), true},
        {tooLong.c_str(), false},
        {tooLongBelow.c_str(), false},
        {"com10", true},
        {"lpt0", true},
        {"nul_file", true},
        {"x.con", true},
    };
    // Device names match only as the whole base name before an extension, so com10, lpt0, nul_file
    // and x.con are ordinary names.
    for (const NameCase& c : cases)
        EXPECT_EQ(IsSafeRelativeName(c.name), c.safe) << '"' << c.name << '"';
    // An explicit length keeps the string from ending at its NUL, so the embedded NUL reaches the
    // check and must be refused.
    EXPECT_FALSE(IsSafeRelativeName(std::string("a\0b", 3)));
}

TEST(SingleName, OneLevelOnly)
{
    const NameCase cases[] = {
        {"Orbis 3-7", true}, {"V7Eridu", true}, {"a.b", true},
        {"", false}, {".", false}, {"..", false}, {"a\\b", false}, {"a/b", false},
        {"C:", false}, {"x*", false},
    };
    for (const NameCase& c : cases)
        EXPECT_EQ(IsSafeSingleName(c.name), c.safe) << '"' << c.name << '"';
}

TEST(SameEntryName, AsWindowsComparesNames)
{
    // Names match without regard to case and with trailing dots and blanks ignored, but a leading
    // blank or a different character still makes them differ.
    const struct {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"setup.cfg", "setup.cfg", true},   {"Setup.CFG", "setup.cfg", true}, {"setup.cfg.", "setup.cfg", true},
        {"setup.cfg . ", "setup.cfg", true}, {"setup.cfg", "setup.cf", false}, {" setup.cfg", "setup.cfg", false},
        {"setup_cfg", "setup.cfg", false},  {"", "", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SameEntryName(c.a, c.b), c.same) << '"' << c.a << "\" \"" << c.b << '"';
}

}  // namespace
