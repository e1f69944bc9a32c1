// The one decision on entry names and link targets, the next-volume names and the CRC, as tables.
#include "Blake2sp.h"
#include "Crc32.h"
#include "EntryPath.h"
#include "VolumeNames.h"

#include <gtest/gtest.h>
#include <zlib.h>

using namespace standin;

TEST(EntryNames, OneTableOfNames) {
    struct Row {
        const char* name;
        bool safe;
        std::vector<std::string> parts;
    };
    // The expected results: "." and empty components vanish, and names merely starting with ".."
    // are ordinary. Empty names, absolute names, drive names, UNC names, and any ".." component
    // are rejected.
    const std::vector<Row> rows = {
        {"file.txt", true, {"file.txt"}},
        {"dir/sub/file.txt", true, {"dir", "sub", "file.txt"}},
        {"dir\\sub\\file.txt", true, {"dir", "sub", "file.txt"}},
        {"./dir//file", true, {"dir", "file"}},
        {"dir/./file", true, {"dir", "file"}},
        {"..file", true, {"..file"}},
        {"dir/..hidden/x", true, {"dir", "..hidden", "x"}},
        {"", false, {}},
        {".", false, {}},
        {"/", false, {}},
        {"/etc/passwd", false, {}},
        {"\\windows\\system.ini", false, {}},
        {"\\\\server\\share\\x", false, {}},
        {"C:\\boot.ini", false, {}},
        {"c:relative.txt", false, {}},
        {"..", false, {}},
        {"../x", false, {}},
        {"..\\x", false, {}},
        {"a/../b", false, {}},
        {"a/b/..", false, {}},
        {"a\0b", true, {"a"}},  // a C string ends at its first NUL
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<std::string> parts;
        // parts is compared only for safe names; nothing is expected of it when the name is
        // rejected.
        EXPECT_EQ(safeEntryComponents(r.name, parts), r.safe);
        if (r.safe) {
            EXPECT_EQ(parts, r.parts);
        }
    }
    std::vector<std::string> parts;
    // This name is built with an explicit length, so the NUL stays inside the string and the
    // "/../b" behind it must still be rejected. The "a\0b" row, built from a C string, never
    // reaches its "b".
    EXPECT_FALSE(safeEntryComponents(std::string("a\0/../b", 7), parts));
}

TEST(EntryNames, LinkTargets) {
    struct Row {
        const char* link;
        const char* target;
        bool safe;
    };
    // Targets are resolved from the link's folder: "../file" from "a/link" stays inside. Going
    // above the root, absolute targets, drive or UNC targets, empty targets, and ".." after a
    // folder are all rejected.
    const std::vector<Row> rows = {
        {"link", "file", true},
        {"link", "dir/file", true},
        {"a/link", "../file", true},
        {"a/b/link", "../../file", true},
        {"a/b/link", "../sibling/x", true},
        {"link", "../file", false},
        {"a/link", "../../file", false},
        {"a/link", "x/../../file", false},
        {"link", "sub/../file", false},  // ".." after a folder could climb out through a link
        {"link", "/etc/passwd", false},
        {"link", "C:\\Windows", false},
        {"link", "\\\\server\\share", false},
        {"link", "", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.link) + " -> " + r.target);
        std::vector<std::string> parts;
        // The link's own name must be valid before its target can be judged.
        ASSERT_TRUE(safeEntryComponents(r.link, parts));
        EXPECT_EQ(safeLinkTarget(parts, r.target), r.safe);
    }
}

TEST(VolumeNames, BothSchemes) {
    struct Row {
        const char* path;
        const char* fresh;
        const char* old;
    };
    // New-style names need a partN stem and are empty otherwise. Old style drops the extension, so
    // "setup.exe" gives "setup.r00". The number counts up from ".r00", ".r99" rolls over to
    // ".s00", and upper case is kept.
    const std::vector<Row> rows = {
        {"/d/set.part1.rar", "/d/set.part2.rar", "/d/set.part1.r00"},
        {"/d/set.part09.rar", "/d/set.part10.rar", "/d/set.part09.r00"},
        {"/d/set.part9.rar", "/d/set.part10.rar", "/d/set.part9.r00"},
        {"/d/set.part99.rar", "/d/set.part100.rar", "/d/set.part99.r00"},
        {"/d/set.rar", "", "/d/set.r00"},
        {"/d/set.r00", "", "/d/set.r01"},
        {"/d/set.r09", "", "/d/set.r10"},
        {"/d/set.r99", "", "/d/set.s00"},
        {"/d/SET.RAR", "", "/d/SET.R00"},
        {"/d/SET.R05", "", "/d/SET.R06"},
        {"/d/v2/set.rar", "", "/d/v2/set.r00"},
        {"/d/setup.exe", "", "/d/setup.r00"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.path);
        EXPECT_EQ(nextNewStyleName(r.path), r.fresh);
        EXPECT_EQ(nextOldStyleName(r.path), r.old);
    }
    // With true, both schemes are offered, new style first; with false, only the old-style name is
    // offered.
    EXPECT_EQ(nextVolumeCandidates("/d/x.part1.rar", true),
              (std::vector<std::string>{"/d/x.part2.rar", "/d/x.part1.r00"}));
    EXPECT_EQ(nextVolumeCandidates("/d/x.rar", false), (std::vector<std::string>{"/d/x.r00"}));
}

namespace {
std::string sampleBytes(std::size_t n, unsigned seed) {
    // A linear congruential generator keeps bits 16 to 23 of each state, so the same seed always
    // gives the same bytes.
    std::string data(n, '\0');
    unsigned x = seed;
    for (auto& c : data) {
        x = x * 1103515245u + 12345u;
        c = char(x >> 16);
    }
    return data;
}
}  // namespace

TEST(Crc32, MatchesZlibForEveryLengthAndSplit) {
    const std::string data = sampleBytes(70000, 12345);
    auto reference = [](const char* p, std::size_t n) {
        return std::uint32_t(::crc32(0L, reinterpret_cast<const Bytef*>(p), uInt(n)));
    };
    // The lengths sit on either side of 16, 64 and 128, and above 65536.
    for (std::size_t n : {0u, 1u, 15u, 16u, 63u, 64u, 65u, 127u, 128u, 200u, 4096u, 65537u, 70000u})
        EXPECT_EQ(crc32Update(0, data.data(), n), reference(data.data(), n)) << n;
    // Continued over uneven pieces, from unaligned addresses.
    std::uint32_t crc = 0;
    std::size_t at = 0;
    // The pieces add up to 70000. Every piece after the first starts at an odd offset or an
    // unaligned address (3, 64, 128, 1128, 1145).
    for (std::size_t piece : {3u, 61u, 64u, 1000u, 17u, 68855u}) {
        crc = crc32Update(crc, data.data() + at, piece);
        at += piece;
    }
    EXPECT_EQ(at, data.size());
    EXPECT_EQ(crc, reference(data.data(), data.size()));
}

TEST(Blake2sp, MatchesLibb2ForEveryLengthAndSplit) {
    // 3 MiB of sample data.
    const std::string data = sampleBytes(3 << 20, 777);
    auto reference = [&](std::size_t n) {
        std::string out(32, '\0');
        blake2sp(reinterpret_cast<std::uint8_t*>(out.data()), data.data(), nullptr, 32, n, 0);
        return out;
    };
    // All hashes below share one pool of three workers.
    HashWorkers workers(3);
    auto ours = [&](const std::vector<std::pair<const char*, std::size_t>>& pieces) {
        Blake2sp h;
        h.setWorkers(&workers);
        for (auto& [p, n] : pieces) h.update(p, n);
        std::string out(32, '\0');
        h.final(reinterpret_cast<unsigned char*>(out.data()));
        return out;
    };
    // Up to sizes whose leaves are hashed on several threads.
    for (std::size_t n : {0u, 1u, 63u, 64u, 65u, 511u, 512u, 513u, 1024u, 4097u, 65536u, 70000u, 1u << 20, 3u << 20}) {
        EXPECT_EQ(ours({{data.data(), n}}), reference(n)) << n;
        // Splits the data into thirds. Small n gives empty pieces: n = 1 gives pieces of 0, 0 and
        // 1 bytes.
        const std::size_t a = n / 3, b = n / 2;
        EXPECT_EQ(ours({{data.data(), a}, {data.data() + a, b - a}, {data.data() + b, n - b}}), reference(n)) << n;
    }
}
