// The text cipher: stored-text rules, exact round trips, foreign text, and the setup-cipher tool.
#include "TextCipher.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace std::string_literals;

namespace {

// Plain texts of every kind the system stores, plus awkward bytes.
std::vector<std::string> Corpus()
{
    // Fixed texts cover case variants of one name, characters INI syntax gives meaning to,
    // embedded NULs (kept by the s suffix) and high bytes.
    std::vector<std::string> texts = {
        ""s,
        "ERROR"s,
        "Release 1.0"s,
        "release 1.0"s,
        "RELEASE 1.0"s,
        "numversion"s,
        "true"s,
        "false"s,
        " leading and trailing "s,
        "a=b"s,
        ";comment"s,
        "[section]"s,
        "C:\\Program Files\\x\\tools\\builder.exe"s,
        "line\r\nbreak"s,
        "\0"s,
        "\0\0\0"s,
        "nul\0inside"s,
        "\x01\x02\x1F\x7F"s,
        "\x80\xFE\xFF"s,
        "\xE4\xF6\xFC caf\xE9"s,
        std::string(1000, 'x'),
    };
    for (int c = 0; c < 256; ++c)
        texts.push_back(std::string(1, static_cast<char>(c)));
    // A fixed seed makes the 2000 random strings of 0 to 64 bytes the same on every run, so a
    // failure repeats.
    std::mt19937 gen(20240611u);
    std::uniform_int_distribution<int> length(0, 64);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int i = 0; i < 2000; ++i) {
        std::string s(static_cast<std::size_t>(length(gen)), '\0');
        for (char& c : s)
            c = static_cast<char>(byte(gen));
        texts.push_back(s);
    }
    return texts;
}

// Folds only ASCII A to Z; every other byte stays as it is.
std::string Fold(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

TEST(TextCipher, SameTextSameStoredTextEveryTime)
{
    TTextCipher a;
    TTextCipher b;
    // Same result across repeated calls, across two instances and from the free functions; the s
    // suffix keeps the NUL inside "x\0y".
    for (const std::string& s : {"Release 1.0"s, ""s, "x\0y"s}) {
        EXPECT_EQ(a.EncipherString(s), a.EncipherString(s));
        EXPECT_EQ(a.EncipherString(s), b.EncipherString(s));
        EXPECT_EQ(EncipherString(s), a.EncipherString(s));
        EXPECT_EQ(DecipherString(a.EncipherString(s)), s);
    }
}

TEST(TextCipher, StoredTextCanStandAsIniNameOrValue)
{
    TTextCipher p;
    for (const std::string& s : Corpus()) {
        const std::string stored = p.EncipherString(s);
        // Even the empty text must give a non-empty stored text.
        ASSERT_FALSE(stored.empty());
        for (char c : stored) {
            // One line of printable ASCII in a single letter case.
            ASSERT_TRUE(c > ' ' && c < 0x7F) << testing::PrintToString(s);
            // No lower-case letter, no '=', and no leading ';' or '[', which an INI reader would
            // take as a separator, comment or section.
            ASSERT_FALSE(c >= 'a' && c <= 'z') << testing::PrintToString(s);
            ASSERT_NE(c, '=') << testing::PrintToString(s);
        }
        ASSERT_NE(stored.front(), ';');
        ASSERT_NE(stored.front(), '[');
        ASSERT_TRUE(p.IsStoredText(stored)) << testing::PrintToString(s);
    }
}

TEST(TextCipher, DistinctTextsNeverCollideEvenWithoutLetterCase)
{
    // The manifest file compares names without regard to case, so no two texts may give
    // stored texts that fold to the same.
    TTextCipher p;
    std::set<std::string> plain;
    std::set<std::string> folded;
    for (const std::string& s : Corpus()) {
        // Repeated plain texts (a random string can equal a single-byte one) are skipped, since
        // the same text rightly gives the same stored text.
        if (!plain.insert(s).second)
            continue;
        EXPECT_TRUE(folded.insert(Fold(p.EncipherString(s))).second) << testing::PrintToString(s);
    }
}

TEST(TextCipher, EveryByteStringRoundTripsExactly)
{
    TTextCipher p;
    for (const std::string& s : Corpus())
        ASSERT_EQ(p.DecipherString(p.EncipherString(s)), s) << testing::PrintToString(s);

    // A random 1 MiB buffer checks the round trip far beyond the corpus sizes.
    std::string big(1 << 20, '\0');
    std::mt19937 gen(7u);
    for (char& c : big)
        c = static_cast<char>(gen());
    EXPECT_EQ(p.DecipherString(p.EncipherString(big)), big);
}

TEST(TextCipher, ForeignTextComesBackUnchanged)
{
    TTextCipher p;
    const std::string valid = p.EncipherString("Release 1.0");
    std::string wrongCheck = valid;
    // Changes only the last character, between '0' and '1', so the text is one character away from
    // a valid stored text.
    wrongCheck.back() = wrongCheck.back() == '0' ? '1' : '0';
    std::string swapped = valid;
    std::swap(swapped[0], swapped[1]);
    // Each entry is a near miss of a valid stored text or plain text; none may be recognised, and
    // each must come back byte for byte.
    const std::vector<std::string> foreign = {
        "ERROR",
        "",
        "0",
        "00",
        "ABC",  // a length no byte count gives
        "release",
        Fold(valid),
        valid.substr(0, valid.size() - 1),
        valid + "0",
        wrongCheck,
        swapped,
        " " + valid,
        "IOLU",  // letters outside the alphabet
        "plain text with blanks",
        "a=b",
        "\0\xFF"s,
    };
    for (const std::string& s : foreign) {
        EXPECT_FALSE(p.IsStoredText(s)) << testing::PrintToString(s);
        EXPECT_EQ(p.DecipherString(s), s) << testing::PrintToString(s);
    }

    // Random letters of the alphabet: deciphering never fails; what is not ours stays as it is.
    std::mt19937 gen(99u);
    const std::string alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    for (int i = 0; i < 5000; ++i) {
        // Strings of 0 to 39 digits and upper-case letters; any that happen to be recognised must
        // encipher back to exactly themselves, so deciphering is an inverse on every text it
        // accepts.
        std::string s(static_cast<std::size_t>(gen() % 40), '0');
        for (char& c : s)
            c = alphabet[gen() % alphabet.size()];
        std::string out = p.DecipherString(s);
        if (p.IsStoredText(s))
            EXPECT_EQ(p.EncipherString(out), s);
        else
            EXPECT_EQ(out, s);
    }
}

// ---------------------------------------------------------------- setup-cipher tool

std::string RunTool(const std::string& args, const std::string& input, int* status = nullptr)
{
    namespace fs = std::filesystem;
    // The process id in the name keeps test processes running at the same time from sharing the
    // input file.
    fs::path in = fs::temp_directory_path() / ("setup-cipher-in-" + std::to_string(::getpid()));
    {
        std::ofstream f(in, std::ios::binary);
        f << input;
    }
    // SETUP_CIPHER_TOOL is joined with the literals around it at compile time; stderr is thrown
    // away so only the tool's output is compared.
    std::string cmd = "'" SETUP_CIPHER_TOOL "' " + args + " < '" + in.string() + "' 2>/dev/null";
    std::string out;
    FILE* pipe = ::popen(cmd.c_str(), "r");
    if (pipe) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof(buf), pipe)) > 0)
            out.append(buf, n);
        int rc = ::pclose(pipe);
        // -1 when the tool did not exit normally, for example when a signal ended it; status stays
        // untouched if popen failed.
        if (status)
            *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }
    fs::remove(in);
    return out;
}

TEST(SetupCipherTool, EnciphersAndDeciphersLines)
{
    TTextCipher p;
    // CRLF and LF both end a line, the empty line gives the stored empty text, and the last line
    // gets a newline although it had none.
    const std::string input = "Release 1.0\r\nsecret password\n\nlast line without end";
    const std::string expected = p.EncipherString("Release 1.0") + "\n" + p.EncipherString("secret password") + "\n" +
                                 p.EncipherString("") + "\n" + p.EncipherString("last line without end") + "\n";
    int status = -1;
    const std::string enciphered = RunTool("-e", input, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(enciphered, expected);
    EXPECT_EQ(RunTool("", input), expected);  // enciphering is the default

    EXPECT_EQ(RunTool("-d", enciphered, &status), "Release 1.0\nsecret password\n\nlast line without end\n");
    EXPECT_EQ(status, 0);
    // Text that is not stored text comes out of deciphering unchanged, as for the cipher itself.
    EXPECT_EQ(RunTool("--decipher", "not cipher text\n"), "not cipher text\n");
}

TEST(SetupCipherTool, RefusesUnknownArguments)
{
    int status = -1;
    // An unknown option gives no output and exit status 2.
    EXPECT_EQ(RunTool("-x", "a\n", &status), "");
    EXPECT_EQ(status, 2);
}

}  // namespace
