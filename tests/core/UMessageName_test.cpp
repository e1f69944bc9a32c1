// Names in messages: short ones whole, long ones as their beginning and end, never a character
// of UTF-8 cut in two.
#include <QString>
#include <gtest/gtest.h>

#include "UMessageName.h"

namespace {

bool IsUtf8(const std::string& text)
{
    // A round trip through QString replaces invalid UTF-8, so the bytes then differ and the text
    // counts as not UTF-8.
    return QString::fromUtf8(text).toUtf8().toStdString() == text;
}

TEST(UMessageName, ShortNamesStayWholeAndLongOnesKeepTheirBeginningAndEnd)
{
    const std::string euro = "\xE2\x82\xAC";  // three bytes in UTF-8
    // Each row names its case, the name, and whether NameInMessage must return it unchanged.
    const struct {
        const char* what;
        std::string name;
        bool whole;
    } rows[] = {
        {"empty", "", true},
        {"a plain name", "patch1.rar", true},
        {"at the limit", std::string(NameInMessageLimit, 'a'), true},
        {"one beyond", std::string(NameInMessageLimit + 1, 'a'), false},
        {"a megabyte", "B" + std::string(1 << 20, 'b') + ".rar", false},
        {"UTF-8 everywhere", [&] {
             std::string s;
             while (s.size() < 2000)
                 s += euro + "x";
             return s;
         }(),
         false},
        {"UTF-8 at every cut", [&] {
             std::string s;
             while (s.size() < 2000)
                 s += euro;
             return s;
         }(),
         false},
        {"Windows-1252 high letters", std::string(1000, '\xE9'), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string shown = NameInMessage(row.name);
        if (row.whole) {
            EXPECT_EQ(shown, row.name);
            continue;
        }
        // A shortened name must fit the limit and keep at least 150 bytes of the beginning and 40
        // of the end around the first "...", each matching the original.
        EXPECT_LE(shown.size(), NameInMessageLimit);
        const std::size_t dots = shown.find("...");
        ASSERT_NE(dots, std::string::npos);
        const std::string head = shown.substr(0, dots), tail = shown.substr(dots + 3);
        EXPECT_GE(head.size(), 150u);
        EXPECT_GE(tail.size(), 40u);
        EXPECT_EQ(row.name.compare(0, head.size(), head), 0);
        EXPECT_EQ(row.name.compare(row.name.size() - tail.size(), tail.size(), tail), 0);
        // Cuts are checked for whole characters only when the name is UTF-8; the run of 0xE9 bytes
        // is not, so any cut is accepted there.
        if (IsUtf8(row.name)) {
            EXPECT_TRUE(IsUtf8(head) && IsUtf8(tail));
        }
    }
}

TEST(UMessageName, TextBeginningStopsBeforeASplitCharacter)
{
    const std::string euro = "\xE2\x82\xAC";
    // TextBeginning gives at most n bytes without a trailing partial character: after "a", the
    // three-byte euro sign needs n of 4, so n of 1, 2 or 3 gives only "a"; bytes that are not
    // UTF-8 are simply cut at n.
    const struct {
        std::string text;
        std::size_t n;
        std::string beginning;
    } rows[] = {
        {"abc", 5, "abc"},
        {"abc", 2, "ab"},
        {"a" + euro + "b", 1, "a"},
        {"a" + euro + "b", 2, "a"},
        {"a" + euro + "b", 3, "a"},
        {"a" + euro + "b", 4, "a" + euro},
        {"\xE9\xE9\xE9", 2, "\xE9\xE9"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(TextBeginning(row.text, row.n), row.beginning) << row.text << " " << row.n;
}

}  // namespace
