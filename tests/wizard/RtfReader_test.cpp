#include "RtfReader.h"

#include <gtest/gtest.h>

#include <QFont>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using namespace std::string_view_literals;

namespace {

QByteArray Bytes(std::string_view s) { return QByteArray(s.data(), static_cast<qsizetype>(s.size())); }

// Markup of one fragment's format: "<b>", "<bi>", "<u>" ... around the text; "?" flags a weight
// that is neither normal nor bold.
std::string FormatTag(const QTextCharFormat& f)
{
    std::string tag;
    if (f.fontWeight() == QFont::Bold)
        tag += 'b';
    else if (f.fontWeight() != QFont::Normal)
        tag += '?';
    if (f.fontItalic())
        tag += 'i';
    if (f.fontUnderline())
        tag += 'u';
    return tag;
}

// Each block's text with formatted spans marked; adjacent fragments of one format are merged.
std::vector<std::string> BlockMarkup(const QTextDocument& doc)
{
    std::vector<std::string> blocks;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        std::string out;
        std::string openTag;
        std::string pending;
        auto flush = [&] {
            if (pending.empty())
                return;
            out += openTag.empty() ? pending : "<" + openTag + ">" + pending + "</>";
            pending.clear();
        };
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment frag = it.fragment();
            const std::string tag = FormatTag(frag.charFormat());
            if (tag != openTag) {
                flush();
                openTag = tag;
            }
            pending += frag.text().toStdString();
        }
        flush();
        blocks.push_back(out);
    }
    return blocks;
}

std::string Join(const std::vector<std::string>& blocks)
{
    std::string s;
    for (std::size_t i = 0; i < blocks.size(); ++i)
        s += (i ? "\n" : "") + blocks[i];
    return s;
}

std::string RtfMarkup(std::string_view rtf)
{
    QTextDocument doc;
    RtfToDocument(Bytes(rtf), doc);
    return Join(BlockMarkup(doc));
}

std::string LicenceMarkup(std::string_view bytes)
{
    QTextDocument doc;
    LoadLicenceText(Bytes(bytes), doc);
    return Join(BlockMarkup(doc));
}

struct Case {
    std::string_view input;
    std::string expected; // blocks joined by "\n"; U+2028 marks a line break inside a block
};

TEST(RtfReader, LooksLikeRtf)
{
    const struct {
        std::string_view bytes;
        bool rtf;
    } cases[] = {
        {R"({\rtf1\ansi x})", true},
        {"{\\rtf", true},
        {" \t\r\n{\\rtf1 x}", true},
        {"", false},
        {"   ", false},
        {"{\\rt", false},
        {"{\\RTF1 x}", false},
        {"{ \\rtf1 x}", false},
        {"Licence {\\rtf1 x}", false},
        {"\xEF\xBB\xBF{\\rtf1 x}", false},
        {"\\rtf1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.bytes));
        EXPECT_EQ(LooksLikeRtf(Bytes(c.bytes)), c.rtf);
    }
}

TEST(RtfReader, TextAndFormattingOfSnippets)
{
    const Case cases[] = {
        {R"({\rtf1 Hello})", "Hello"},
        {R"({\rtf1 a\par b\par})", "a\nb\n"},
        {R"({\rtf1 a\line b})", "a\u2028b"},
        {R"({\rtf1 a\tab b})", "a\tb"},
        {"{\\rtf1 a\tb}", "a\tb"},
        // The space after a control word delimits it; a second one is text.
        {R"({\rtf1 x \b bold\b0  y})", "x <b>bold</> y"},
        {R"({\rtf1\b\i x})", "<bi>x</>"},
        {R"({\rtf1 a{\b b{\i c}d}e})", "a<b>b</><bi>c</><b>d</>e"},
        {R"({\rtf1\ul u\ulnone n\ul u\ul0 n})", "<u>u</>n<u>u</>n"},
        {R"({\rtf1\b1 x\b2 y\b0 z\i1 i\i0 n})", "<b>xy</>z<i>i</>n"},
        {R"({\rtf1\b\i\ul x\plain y})", "<biu>x</>y"},
        {R"({\rtf1\b a\par b})", "<b>a</>\n<b>b</>"},
        {R"({\rtf1 a\pard b})", "ab"},
        {R"({\rtf1 a\page b\sect c})", "a\nb\nc"},
        // Line ends in the file mean nothing; a backslash before one is a paragraph mark.
        {"{\\rtf1 a\r\nb\nc}", "abc"},
        {"{\\rtf1 a\\\r\nb\\\nc}", "a\nb\nc"},
        // Hex escapes in Windows-1252 by default; no delimiter space is eaten after them.
        {R"({\rtf1 caf\'e9 \'80\'93q\'94 \'C9})", "café €“q” É"},
        {"{\\rtf1 caf\xe9}", "café"},
        {R"({\rtf1\ansi\ansicpg1251 \'e0\'e1})", "аб"},
        {R"({\rtf1\ansicpg932 \'82\'a0})", "あ"},
        {R"({\rtf1\ansicpg99999 \'e9})", "é"},
        // Unicode escapes and their fallback characters.
        {R"({\rtf1 \u8364? x})", "€ x"},
        {R"({\rtf1\uc0 \u8364 x})", "€x"},
        {R"({\rtf1\uc2 \u12354\'82\'a0z})", "あz"},
        {R"({\rtf1 \u-15032?})", "안"},
        {R"({\rtf1 \u-10179?\u-8704?})", "😀"},
        {R"({\rtf1 \u55357?x})", "\uFFFDx"},
        {R"({\rtf1 \u56832?x})", "\uFFFDx"},
        {R"({\rtf1{\uc2 \u8364xx}\u8364yz})", "€€z"},
        {R"({\rtf1 \u8364\par x})", "€x"},
        {R"({\rtf1 \u8364{\b x}})", "€<b>x</>"},
        {R"({\rtf1 \u8364\'80x})", "€x"},
        {R"({\rtf1 \\ \{ \}})", "\\ { }"},
        {R"({\rtf1 a\~b\-c\_d})", "a\u00A0b\u00ADc\u2011d"},
        {R"({\rtf1 \emdash\endash\bullet\lquote\rquote\ldblquote\rdblquote})", "—–•‘’“”"},
        {R"({\rtf1\deff0\nouicompat\fs22\sa200\fi-360 text\qc\unknownword12 more\|\:})", "textmore"},
        // Destinations whose text is not shown.
        {R"({\rtf1{\fonttbl{\f0\fswiss Arial;}}{\colortbl;\red0\green0\blue0;}{\stylesheet{Normal;}})"
         R"({\info{\title T}{\author A}}{\*\unknown hidden}{\pict abcd}{\header H}{\footerl F})"
         R"({\*\generator G}{\*\listtable{\list x}}{\listoverridetable o}shown})",
         "shown"},
        {R"({\rtf1{\pntext\'b7\tab}{\*\pn\pnlvlblt{\pntxtb\'b7}}item})", "·\titem"},
        {R"({\rtf1{\field{\*\fldinst HYPERLINK x}{\fldrslt link}}})", "link"},
        {R"({\rtf1 a{\*\blob\bin4 }}{{}b})", "ab"},
        {R"({\rtf1{\pn\pnlvlblt{\pntxtb\'b7}}x})", "x"},
        {R"({\rtf1 a}b})", "a"},
        {R"({\rtf1 a}{\rtf1 b})", "a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.input));
        EXPECT_EQ(RtfMarkup(c.input), c.expected);
    }
}

TEST(RtfReader, BoldIsTheBoldWeight)
{
    QTextDocument doc;
    RtfToDocument(R"({\rtf1 n\b b\b0 n})", doc);
    std::vector<int> weights;
    for (auto it = doc.begin().begin(); !it.atEnd(); ++it)
        weights.push_back(it.fragment().charFormat().fontWeight());
    EXPECT_EQ(weights, (std::vector<int>{QFont::Normal, QFont::Bold, QFont::Normal}));
}

TEST(RtfReader, MalformedInputHasADefinedResult)
{
    const std::string deep(100000, '{');
    const std::string deepClose(100000, '}');
    const std::string nested = std::string(R"({\rtf1 a)") + deep + "x" + deepClose + "b}";
    std::string nestedBold = R"({\rtf1 )";
    for (int i = 0; i < 200; ++i)
        nestedBold += R"({\b )";
    nestedBold += "x" + std::string(200, '}') + "y}";

    const Case cases[] = {
        {"", ""},
        {"plain words, no group", ""},
        {R"({\rtf1 abc)", "abc"},
        {R"({\rtf1 {\b abc)", "<b>abc</>"},
        {R"({\rtf1 a\)", "a"},
        {R"({\rtf1 a\')", "a"},
        {R"({\rtf1 a\'4)", "a"},
        {R"({\rtf1 a\'zz})", "azz"},
        {R"({\rtf1 a\u)", "a"},
        {R"({\rtf1 a\u-)", "a"},
        {R"({\rtf1 \u99999999999999999999?x})", "\uFFFDx"},
        {R"({\rtf1 \u-99999999?x})", "\uFFFDx"},
        {R"({\rtf1\b99999999999999999999 x\b-99999999999999 y\b0 z})", "<b>xy</>z"},
        {R"({\rtf1\uc99999999999 \u8364 abc}x})", "€"},
        {R"({\rtf1\uc-3 \u8364 x})", "€x"},
        {R"({\rtf1 a\bin99999999999 bc})", "a"},
        {R"({\rtf1 a\bin-5 bc})", "abc"},
        {R"({\rtf1 a\bin)", "a"},
        {R"(}}}{\rtf1 ok})", "ok"},
        {R"({\rtf1 a}}}b)", "a"},
        {"{\\rtf1 a\0b\x01}"sv, "ab"},
        {R"({\rtf1 \abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz123 x})", "x"},
        {nested, "ab"},
        {nestedBold, "<b>x</>y"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.input.substr(0, 80)));
        EXPECT_EQ(RtfMarkup(c.input), c.expected);
    }
}

// A licence as WordPad saves it: font and colour tables, generator, bullets, a hyperlink field.
constexpr std::string_view kWordPadLicence =
    "{\\rtf1\\ansi\\ansicpg1252\\deff0\\nouicompat\\deflang1033{\\fonttbl{\\f0\\fnil\\fcharset0 Calibri;}"
    "{\\f1\\fnil\\fcharset2 Symbol;}}\r\n"
    "{\\colortbl ;\\red0\\green0\\blue255;}\r\n"
    "{\\*\\generator Riched20 10.0.19041}\\viewkind4\\uc1 \r\n"
    "\\pard\\sa200\\sl276\\slmult1\\qc\\b\\f0\\fs28\\lang9 END USER LICENSE AGREEMENT\\par\r\n"
    "\r\n"
    "\\pard\\sa200\\sl276\\slmult1\\b0\\fs22 Please read this agreement carefully before installing the "
    "\\i Example Scenery Pack\\i0 . By choosing \\ldblquote I accept\\rdblquote  you agree to its terms.\\par\r\n"
    "\\b 1. Grant of licence.\\b0  You may install the software on one computer. Caf\\'e9 owners\\rquote  "
    "rights are not affected.\\par\r\n"
    "\\ul 2. Restrictions.\\ulnone\\par\r\n"
    "\r\n"
    "\\pard{\\pntext\\f1\\'B7\\tab}{\\*\\pn\\pnlvlblt\\pnf1\\pnindent0{\\pntxtb\\'B7}}\\fi-360\\li720\\sa200"
    "\\sl276\\slmult1 You may not resell the software.\\par\r\n"
    "{\\pntext\\f1\\'B7\\tab}You may not remove this notice\\endash  ever.\\par\r\n"
    "\r\n"
    "\\pard\\sa200\\sl276\\slmult1 Copyright \\'a9 2003\\emdash 2010 Example Studios.\\line Contact: "
    "{{\\field{\\*\\fldinst{HYPERLINK \"mailto:x@example.com\" }}{\\fldrslt{\\ul\\cf1\\cf1\\ul "
    "x@example.com}}}}\\f0\\fs22\\par\r\n"
    "Price: 20 \\u8364?, \\u1044?\\u1072?.\\par\r\n"
    "}\r\n"
    "\0"sv;

TEST(RtfReader, WordPadLicence)
{
    ASSERT_TRUE(LooksLikeRtf(Bytes(kWordPadLicence)));
    QTextDocument doc;
    LoadLicenceText(Bytes(kWordPadLicence), doc);
    const std::vector<std::string> expected = {
        "<b>END USER LICENSE AGREEMENT</>",
        "Please read this agreement carefully before installing the <i>Example Scenery Pack</>. "
        "By choosing “I accept” you agree to its terms.",
        "<b>1. Grant of licence.</> You may install the software on one computer. Café owners’ "
        "rights are not affected.",
        "<u>2. Restrictions.</>",
        "·\tYou may not resell the software.",
        "·\tYou may not remove this notice– ever.",
        "Copyright © 2003—2010 Example Studios.\u2028Contact: <u>x@example.com</>",
        "Price: 20 €, Да.",
        "",
    };
    EXPECT_EQ(BlockMarkup(doc), expected);
}

// Damaged copies of a real licence: whatever comes out, the reader must come back.
TEST(RtfReader, DamagedLicencesSurvive)
{
    const QByteArray original = Bytes(kWordPadLicence);
    std::uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (int round = 0; round < 1500; ++round) {
        QByteArray damaged = original;
        const int edits = 1 + static_cast<int>(next() % 8);
        for (int e = 0; e < edits; ++e) {
            const auto pos = static_cast<qsizetype>(next() % static_cast<std::uint32_t>(damaged.size()));
            switch (next() % 4) {
            case 0: damaged[pos] = static_cast<char>(next()); break;
            case 1: damaged.remove(pos, 1 + next() % 20); break;
            case 2: damaged.insert(pos, "{\\\\'\\u-1}"[next() % 9]); break;
            default: damaged.truncate(pos + 1); break;
            }
            if (damaged.isEmpty())
                damaged = "{";
        }
        QTextDocument doc;
        RtfToDocument(damaged, doc);
        EXPECT_LE(doc.characterCount(), damaged.size() * 2 + 1);
    }
}

TEST(RtfReader, ReadingAgainReplacesTheDocument)
{
    QTextDocument doc;
    LoadLicenceText(R"({\rtf1\b bold\par more})", doc);
    LoadLicenceText("plain", doc);
    EXPECT_EQ(Join(BlockMarkup(doc)), "plain");
    LoadLicenceText(R"({\rtf1 x})", doc);
    EXPECT_EQ(Join(BlockMarkup(doc)), "x");
    EXPECT_FALSE(doc.isUndoAvailable());
}

TEST(RtfReader, PlainTextLicences)
{
    const Case cases[] = {
        {"", ""},
        {"line1\r\nline2\nline3\rline4", "line1\nline2\nline3\nline4"},
        {"a\r\n\r\nb\n", "a\n\nb\n"},
        {"\r\r\n\n", "\n\n\n"},
        {"a\tb  c", "a\tb  c"},
        // UTF-8 when the whole file is valid UTF-8.
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "café € 😀"},
        {"\xEF\xBB\xBFhi\r\nthere", "hi\nthere"},
        // Otherwise Windows-1252.
        {"caf\xe9 \x80 \x93q\x94", "café € “q”"},
        {"\xc3\xa9 and \xe9", "Ã© and é"},
        {"\xEF\xBB\xBF\xe9", "é"},
        {"\xc0\xaf", "À¯"},
        {"\xed\xa0\x80", "í\u00A0€"},
        {"\x81\x8d\x8f\x90\x9d", "\u0081\u008D\u008F\u0090\u009D"},
        // Looks like RTF only at the very start.
        {"Licence {\\b x}", "Licence {\\b x}"},
        {"{\\RTF1 x}", "{\\RTF1 x}"},
        {" \r\n{\\rtf1 \\b x}", "<b>x</>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.input));
        EXPECT_EQ(LicenceMarkup(c.input), c.expected);
    }
}

TEST(RtfReader, LongParagraphsAreBrokenIntoShorterOnes)
{
    // The box lays a paragraph out in time growing with the square of its length: a licence in
    // one line of a megabyte held the page for 20 seconds. Such a paragraph becomes several,
    // broken after a blank where there is one, with nothing lost or added.
    std::string words;
    while (words.size() < 20000)
        words += "word" + std::to_string(words.size()) + " ";
    const std::string solid(20000, 'x');
    const std::string rtfWords = "{\\rtf1 {\\b " + words + "}\\par short}";
    const struct {
        std::string input;
        std::string text;  // the whole text, paragraphs joined without anything between them
    } cases[] = {
        {words, words},
        {solid, solid},
        {"short\r\n" + words + "\r\nend", "short" + words + "end"},
        {rtfWords, words + "short"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.substr(0, 20));
        QTextDocument doc;
        LoadLicenceText(Bytes(c.input), doc);
        std::string joined;
        std::size_t longest = 0;
        for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
            const std::string text = b.text().toStdString();
            joined += text;
            longest = std::max<std::size_t>(longest, text.size());
            // Broken after a blank, or where the text has none.
            if (b.next().isValid() && c.input != solid) {
                EXPECT_TRUE(text.size() < 4096 || text.back() == ' ') << text.size();
            }
        }
        EXPECT_EQ(joined, c.text);
        EXPECT_LE(longest, 4096u);
        EXPECT_GE(doc.blockCount(), 5);
    }
    // Formatting stays with the text it belongs to.
    QTextDocument doc;
    LoadLicenceText(Bytes(rtfWords), doc);
    EXPECT_EQ(doc.begin().begin().fragment().charFormat().fontWeight(), QFont::Bold);
    EXPECT_EQ(doc.lastBlock().text(), "short");
    EXPECT_EQ(doc.lastBlock().begin().fragment().charFormat().fontWeight(), QFont::Normal);
}

} // namespace
