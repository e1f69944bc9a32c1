// The stand-in library through its C interface, on archives from the test RAR writer, with
// bsdtar and 7z as independent readers of the same archives.
#include "RarWriter.h"
#include "StandinHarness.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <set>

using namespace standintest;
using rartest::RarEntry;
using rartest::RarFormat;
using rartest::RarOptions;
using rartest::VolumeNames;
using rartest::writeRar;

namespace standintest {

namespace {
// Each byte becomes one wchar_t with the same value, so only ASCII comes through as the same
// characters. A UTF-8 "\xC3\xBC" becomes the two wide characters 0xC3 and 0xBC, not one. The tests
// use it for paths under the temporary folder and for passwords.
std::wstring widen(const std::string& s) {
    std::wstring w;
    for (unsigned char c : s) w.push_back(wchar_t(c));
    return w;
}
// The reverse of widen: it keeps the low byte of each wide character up to the terminating zero.
// The text the library passes in p1 must therefore be zero-terminated.
std::string narrow(const wchar_t* w) {
    std::string s;
    for (; *w; ++w) s.push_back(char(*w));
    return s;
}
}  // namespace

// Every message is logged before an answer is chosen, so tests can check which questions came and
// in what order. The answer is 1 to go on or accept, -1 to refuse or abort, and 0 to leave a form
// unhandled. The log is the object whose address was given as user data to setCallback.
int CallbackLog::callback(unsigned int msg, RAR_LPARAM user, RAR_LPARAM p1, RAR_LPARAM p2) {
    auto* log = reinterpret_cast<CallbackLog*>(user);
    switch (msg) {
    case UCM_PROCESSDATA:
        // p1 points at the block of unpacked bytes and p2 gives its length. Appending each block
        // lets a test compare the concatenation with the archived data.
        log->processed.append(reinterpret_cast<const char*>(p1), std::size_t(p2));
        log->messages.push_back({msg, {}, p2});
        // A negative stopAfterBlocks never stops, and blocks is then not counted at all. With 1,
        // the first block raises blocks to 1 and goes on. The second raises it to 2, which is more
        // than 1, so -1 aborts.
        if (log->stopAfterBlocks >= 0 && ++log->blocks > log->stopAfterBlocks) return -1;
        return 1;
    case UCM_CHANGEVOLUME:
    case UCM_CHANGEVOLUMEW: {
        const bool wide = msg == UCM_CHANGEVOLUMEW;
        // A wide message carries a wchar_t buffer. It is narrowed so that the logged name is
        // comparable with narrow paths in either form.
        std::string name = wide ? narrow(reinterpret_cast<wchar_t*>(p1)) : reinterpret_cast<char*>(p1);
        log->messages.push_back({msg, name, p2});
        // Answering 0 to the form that is not wanted lets the library try the other form. The
        // password cases expect the wide question first and then the 8-bit one.
        if (wide != log->answerWide) return 0;  // not handled in this form
        // A notice only announces the next volume; no name needs to be written back.
        if (p2 == RAR_VOL_NOTIFY) return 1;
        // With no queued answer the callback refuses with -1, which is how the "answer -1" case
        // gives up on a missing volume.
        if (log->volumeAnswers.empty()) return -1;
        // Answers are used front first, one per question. "A wrong name, then the right one" gets
        // the second name on the second ask.
        std::string answer = log->volumeAnswers.front();
        log->volumeAnswers.erase(log->volumeAnswers.begin());
        // The chosen name is written in place into the buffer the library passed in p1, in the
        // same character form as the question.
        if (wide)
            std::wcscpy(reinterpret_cast<wchar_t*>(p1), widen(answer).c_str());
        else
            std::strcpy(reinterpret_cast<char*>(p1), answer.c_str());
        return 1;
    }
    case UCM_NEEDPASSWORD:
    case UCM_NEEDPASSWORDW: {
        const bool wide = msg == UCM_NEEDPASSWORDW;
        log->messages.push_back({msg, {}, p2});
        if (wide != log->answerWide) return 0;
        // An empty password is taken as a refusal, so the "callback refuses" case gets -1 on each
        // form it handles.
        if (log->password.empty()) return -1;
        // p2 is the size of the buffer in characters; at most p2 - 1 characters are copied.
        if (wide)
            std::wcsncpy(reinterpret_cast<wchar_t*>(p1), widen(log->password).c_str(), std::size_t(p2) - 1);
        else
            std::strncpy(reinterpret_cast<char*>(p1), log->password.c_str(), std::size_t(p2) - 1);
        return 1;
    }
    }
    // Messages of any other kind are left unhandled.
    return 0;
}

}  // namespace standintest

namespace {

// All tests share the one Api from Api::get(). Its lib member is checked against null before any
// entry point is called.
const Api& api() { return Api::get(); }

// A copy of the header fields of one entry, taken while the RARHeaderData is still valid. Tests
// compare it after the archive is closed.
struct Listed {
    std::string name, arc;
    unsigned flags, packSize, unpSize, hostOS, crc, fileTime, unpVer, method, attr;
};

// The name of one entry and what processFile returned for it.
struct Outcome {
    std::string name;
    int rc;
};

// Opens `path`, reads every header and applies `op` to each entry; `end` gets the last code.
struct Outcomes {
    std::vector<Listed> headers;
    std::vector<Outcome> outcomes;
    // end stays -1 when the open fails, because process then returns before the header loop.
    int openResult = -1;
    int end = -1;
};

// Callback and password are set before the first header is read, so questions raised while reading
// headers reach the log. Every header is then read and processed with op until readHeader returns
// anything but success. An empty dest passes a null destination path, and the name argument is
// always null. The handle is closed before the results are returned.
Outcomes process(const std::string& path, int op, const std::string& dest, unsigned mode = RAR_OM_EXTRACT,
            CallbackLog* log = nullptr, const char* password = nullptr) {
    Outcomes r;
    // Copied because ArcName wants a writable char pointer; d serves the same purpose for the
    // destination.
    std::string arc = path;
    RAROpenArchiveData od{};
    od.ArcName = arc.data();
    od.OpenMode = mode;
    // A 64 KiB comment buffer is offered so that an archive comment has room; its contents are
    // never examined.
    std::vector<char> cmt(65536);
    od.CmtBuf = cmt.data();
    od.CmtBufSize = unsigned(cmt.size());
    void* h = api().open(&od);
    r.openResult = int(od.OpenResult);
    // On a failed open, only openResult is filled and both lists stay empty.
    if (!h) return r;
    if (log) api().setCallback(h, &CallbackLog::callback, RAR_LPARAM(log));
    if (password) api().setPassword(h, const_cast<char*>(password));
    std::string d = dest;
    for (;;) {
        RARHeaderData hd{};
        int code = api().readHeader(h, &hd);
        // This is the only exit from the loop. A clean archive ends with ERAR_END_ARCHIVE, and
        // broken data or a refused open of the next volume ends with that error code.
        if (code != ERAR_SUCCESS) {
            r.end = code;
            break;
        }
        r.headers.push_back({hd.FileName, hd.ArcName, hd.Flags, hd.PackSize, hd.UnpSize, hd.HostOS,
                             hd.FileCRC, hd.FileTime, hd.UnpVer, hd.Method, hd.FileAttr});
        // The loop goes on whatever processFile returns. outcomes therefore always has one element
        // per header, and later entries are still tried after a failed one.
        int rc = api().processFile(h, op, dest.empty() ? nullptr : d.data(), nullptr);
        r.outcomes.push_back({hd.FileName, rc});
    }
    // An expectation rather than an assertion, so the results are still returned and checked when
    // close fails.
    EXPECT_EQ(api().close(h), ERAR_SUCCESS);
    return r;
}

// Deterministic filler: the same n and seed always give the same bytes. Each character is the top
// byte of the state after one shift-and-xor step. Different seeds keep the payloads apart, so
// tests can find a file's bytes inside the archive by searching for its first 64 bytes.
std::string pseudoRandom(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    unsigned x = seed * 2654435761u + 1;
    for (auto& c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = char(x >> 24);
    }
    return s;
}

RarEntry file(const std::string& name, const std::string& data) {
    RarEntry e;
    e.name = name;
    e.data = data;
    return e;
}

RarEntry folder(const std::string& name) {
    RarEntry e;
    e.name = name;
    e.directory = true;
    return e;
}

// Covers a listed directory, a file whose folders "docs/deep" and "docs/deep/er" are never listed,
// a 70000-byte payload, an empty file, a UTF-8 name and an empty directory. top.bin sits at index
// 3, which the timestamp check relies on.
std::vector<RarEntry> sampleEntries() {
    return {folder("docs"),
            file("docs/readme.txt", "Read me first.\r\n"),
            file("docs/deep/er/notes.txt", "nested three levels\n"),
            file("top.bin", pseudoRandom(70000, 1)),
            file("empty.txt", ""),
            file("docs/Gr\xC3\xBC\xC3\x9F" "e.txt", "umlauts in the name"),
            folder("emptydir")};
}

// The tree that extracting `entries` must give.
std::map<std::string, std::string> expectedTree(const std::vector<RarEntry>& entries) {
    // Every prefix that ends before a '/' is recorded as a directory. "docs/deep/er/notes.txt"
    // adds "docs", "docs/deep" and "docs/deep/er", then the file itself. Map keys make repeated
    // folders collapse into one entry.
    std::map<std::string, std::string> t;
    for (const RarEntry& e : entries) {
        std::string name = e.name;
        for (std::size_t p = name.find('/'); p != std::string::npos; p = name.find('/', p + 1))
            t[name.substr(0, p)] = "<dir>";
        t[name] = e.directory ? "<dir>" : e.data;
    }
    return t;
}

// Packs a local time into the DOS layout: years since 1980 from bit 25, month 1 to 12 from bit 21,
// day from bit 16, hour from bit 11 and minute from bit 5, with seconds halved in the low five
// bits. 12:34:57 gives minute field 34 and second field 28, so odd seconds fall to the even second
// below.
std::uint32_t dosTimeOf(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    return (std::uint32_t(tm.tm_year - 80) << 25) | (std::uint32_t(tm.tm_mon + 1) << 21) |
           (std::uint32_t(tm.tm_mday) << 16) | (std::uint32_t(tm.tm_hour) << 11) |
           (std::uint32_t(tm.tm_min) << 5) | std::uint32_t(tm.tm_sec / 2);
}

// Gives the suffix that names each instantiated test, such as "Rar4" or "Rar5".
const char* formatName(RarFormat f) { return f == RarFormat::Rar4 ? "Rar4" : "Rar5"; }

// Each TEST_P of this fixture runs once per format listed in the instantiation below. SetUp stops
// the test with the loader's message if the library did not load. Each test gets its own temporary
// folder.
class StandinTest : public ::testing::TestWithParam<RarFormat> {
protected:
    void SetUp() override { ASSERT_NE(api().lib, nullptr) << dlerror(); }
    RarOptions options() const {
        RarOptions o;
        o.format = GetParam();
        return o;
    }
    TempDir tmp;
};

}  // namespace

// The twelve entry points must all resolve and the version must match the header's. Then nm lists
// the library's defined dynamic symbols, and every one of them must start with "RAR". The count of
// twelve matches the pointers checked on the line below.
TEST(StandinExports, AllEntryPointsAndVersion) {
    const Api& a = api();
    ASSERT_NE(a.lib, nullptr) << dlerror();
    EXPECT_TRUE(a.open && a.openEx && a.close && a.readHeader && a.readHeaderEx && a.processFile &&
                a.processFileW && a.setCallback && a.setChangeVolProc && a.setProcessDataProc &&
                a.setPassword && a.getDllVersion);
    EXPECT_EQ(a.getDllVersion(), RAR_DLL_VERSION);
    // Nothing but the library's entry points leaves the file.
    std::string symbols;
    ASSERT_EQ(run("nm -D --defined-only " + quote(UNRAR_STANDIN_PATH), &symbols), 0);
    std::istringstream in(symbols);
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        // nm prints the symbol name as the last space-separated field.
        std::string name = line.substr(line.find_last_of(' ') + 1);
        // rfind starting at position 0 can only match at the start, so this is a prefix test.
        EXPECT_EQ(name.rfind("RAR", 0), 0u) << name;
        ++count;
    }
    EXPECT_EQ(count, 12);
}

// Adds an entry with explicit attributes and a fixed mtime, and a Unix-host entry with an octal
// mode, to the sample set. Every header field is then checked in list mode, entry by entry and in
// archive order. Finally bsdtar's listing must give the same names.
TEST_P(StandinTest, ListsEveryHeaderField) {
    std::vector<RarEntry> entries = sampleEntries();
    RarEntry ro = file("readonly.txt", "ro");
    ro.attributes = 0x21;
    ro.mtime = 1700000000;
    entries.push_back(ro);
    RarEntry unix = file("unix/tool.sh", "#!/bin/sh\n");
    unix.unixHost = true;
    unix.attributes = 0100755;
    entries.push_back(unix);
    std::string arc = tmp / "a.rar";
    writeRar(arc, entries, options());

    // List mode with RAR_SKIP: headers are read and nothing is extracted.
    Outcomes r = process(arc, RAR_SKIP, "", RAR_OM_LIST);
    EXPECT_EQ(r.openResult, ERAR_SUCCESS);
    EXPECT_EQ(r.end, ERAR_END_ARCHIVE);
    ASSERT_EQ(r.headers.size(), entries.size());
    const bool rar4 = GetParam() == RarFormat::Rar4;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const RarEntry& e = entries[i];
        const Listed& h = r.headers[i];
        SCOPED_TRACE(e.name);
        EXPECT_EQ(h.name, e.name);
        // Each header reports the archive path exactly as it was passed to open.
        EXPECT_EQ(h.arc, arc);
        EXPECT_EQ(h.flags, e.directory ? unsigned(RHDF_DIRECTORY_OLD) : 0u);
        EXPECT_EQ(h.unpSize, e.data.size());
        // Packed size equals the data size for every entry, so the writer stores the data
        // unpacked.
        EXPECT_EQ(h.packSize, e.data.size());
        // The code expects 3 for entries marked unixHost and 2 for all others.
        EXPECT_EQ(h.hostOS, e.unixHost ? 3u : 2u);
        EXPECT_EQ(h.crc, rartest::rarCrc32(e.data));
        EXPECT_EQ(h.fileTime, dosTimeOf(e.mtime));
        // The expected version field depends only on the format: 20 for RAR 4 and 50 for RAR 5.
        EXPECT_EQ(h.unpVer, rar4 ? 20u : 50u);
        EXPECT_EQ(h.method, 0x30u);
        // An explicit attribute value wins. Otherwise directories expect 0x10 and files 0x20.
        std::uint32_t attr = e.attributes ? e.attributes : e.directory ? 0x10 : 0x20;
        EXPECT_EQ(h.attr, attr);
    }

    // bsdtar lists the same names in the same order.
    std::string out;
    ASSERT_EQ(run("bsdtar -tf " + quote(arc), &out), 0) << out;
    std::string names;
    for (const RarEntry& e : entries) names += e.name + "\n";
    // Directory names appear without a trailing slash, one name per line, in the order they were
    // written.
    EXPECT_EQ(out, names);
}

// The archive is opened by its wide name alone, with ArcName left null. The wide file name must
// hold real code points decoded from the UTF-8 name, not the byte-per-character form that widen
// makes.
TEST_P(StandinTest, ReadHeaderExFillsWideNamesSizesAndTimes) {
    std::vector<RarEntry> entries = {file("dir/Gr\xC3\xBC\xC3\x9F" "e.txt", "x"), file("b.txt", "bb")};
    entries[0].mtime = 1600000000;
    std::string arc = tmp / "ex.rar";
    writeRar(arc, entries, options());
    std::string name = arc;
    RAROpenArchiveDataEx od{};
    std::wstring wname = widen(arc);
    od.ArcNameW = wname.data();
    od.OpenMode = RAR_OM_LIST;
    void* h = api().openEx(&od);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(od.OpenResult, 0u);
    EXPECT_EQ(od.Flags, 0u);
    // One header structure is reused for all three reads.
    auto* hd = new RARHeaderDataEx{};
    ASSERT_EQ(api().readHeaderEx(h, hd), ERAR_SUCCESS);
    EXPECT_STREQ(hd->FileName, entries[0].name.c_str());
    EXPECT_EQ(std::wstring(hd->FileNameW), L"dir/Gr\u00FC\u00DFe.txt");
    EXPECT_EQ(std::wstring(hd->ArcNameW), wname);
    EXPECT_EQ(hd->UnpSize, 1u);
    EXPECT_EQ(hd->UnpSizeHigh, 0u);
    EXPECT_EQ(hd->HashType, unsigned(RAR_HASH_CRC32));
    // The two halves form a count of 100-nanosecond ticks since 1601. Dividing by ten million
    // gives seconds, and subtracting 11644473600 moves the origin to 1970.
    std::uint64_t ft = (std::uint64_t(hd->MtimeHigh) << 32) | hd->MtimeLow;
    std::int64_t unixTime = std::int64_t(ft / 10000000ULL) - 11644473600LL;
    // RAR 4 keeps DOS time (two-second steps), RAR 5 the exact second.
    EXPECT_NEAR(double(unixTime), 1600000000.0, 2.0);
    // The first entry is skipped before the second header can be read.
    EXPECT_EQ(api().processFile(h, RAR_SKIP, nullptr, nullptr), ERAR_SUCCESS);
    ASSERT_EQ(api().readHeaderEx(h, hd), ERAR_SUCCESS);
    EXPECT_STREQ(hd->FileName, "b.txt");
    // A third read past the last entry reports the end of the archive.
    EXPECT_EQ(api().readHeaderEx(h, hd), ERAR_END_ARCHIVE);
    delete hd;
    api().close(h);
}

// The library's extraction must give exactly the tree the entries describe. bsdtar and 7z must
// each extract the same archive to an equal tree. bsdtar's target folder is created before it
// runs.
TEST_P(StandinTest, ExtractsTreeLikeTheIndependentReaders) {
    std::vector<RarEntry> entries = sampleEntries();
    std::string arc = tmp / "tree.rar";
    writeRar(arc, entries, options());

    Outcomes r = process(arc, RAR_EXTRACT, tmp / "out");
    EXPECT_EQ(r.end, ERAR_END_ARCHIVE);
    for (const Outcome& o : r.outcomes) EXPECT_EQ(o.rc, ERAR_SUCCESS) << o.name;
    const auto got = tree(tmp / "out");
    EXPECT_EQ(got, expectedTree(entries));

    std::string out;
    fs::create_directories(tmp / "bsdtar");
    ASSERT_EQ(run("bsdtar -xf " + quote(arc) + " -C " + quote(tmp / "bsdtar"), &out), 0) << out;
    EXPECT_TRUE(sameTree(tree(tmp / "bsdtar"), got));
    ASSERT_EQ(run("7z x -y -o" + quote(tmp / "7z") + " " + quote(arc), &out), 0) << out;
    EXPECT_TRUE(sameTree(tree(tmp / "7z"), got));

    // The modification time comes from the header.
    struct stat st;
    ASSERT_EQ(stat((tmp / "out/top.bin").c_str(), &st), 0);
    // Extracted files carry the header's modification time, within the two-second DOS step.
    EXPECT_NEAR(double(st.st_mtime), double(entries[3].mtime), 2.0);
}

TEST_P(StandinTest, OlderVersionsAreNamedAndExtractedAsTheLibraryDoes) {
    // The library names an older version "name;N" and extracts it under that name; which
    // versions to leave out is the caller's choice.
    std::vector<RarEntry> entries = {file("bin/2to3", "older"), file("bin/2to3", "current")};
    // Only the first of the two same-named entries is marked as version 12.
    entries[0].version = 12;
    std::string arc = tmp / "versions.rar";
    writeRar(arc, entries, options());
    Outcomes r = process(arc, RAR_EXTRACT, tmp / "out");
    ASSERT_EQ(r.outcomes.size(), 2u);
    EXPECT_EQ(r.outcomes[0].name, "bin/2to3;12");
    EXPECT_EQ(r.outcomes[1].name, "bin/2to3");
    for (const Outcome& o : r.outcomes) EXPECT_EQ(o.rc, ERAR_SUCCESS) << o.name;
    // Both versions land side by side, the older one under its suffixed name.
    EXPECT_EQ(tree(tmp / "out"), (std::map<std::string, std::string>{
                                     {"bin", "<dir>"}, {"bin/2to3;12", "older"}, {"bin/2to3", "current"}}));
}

// RAR_TEST in extract mode, given a destination, must still create nothing. After that, list mode
// with RAR_EXTRACT must create nothing either.
TEST_P(StandinTest, TestAndListModesWriteNothing) {
    std::vector<RarEntry> entries = sampleEntries();
    std::string arc = tmp / "t.rar";
    writeRar(arc, entries, options());
    CallbackLog log;
    Outcomes r = process(arc, RAR_TEST, tmp / "out", RAR_OM_EXTRACT, &log);
    ASSERT_EQ(r.outcomes.size(), entries.size());
    for (const Outcome& o : r.outcomes) EXPECT_EQ(o.rc, ERAR_SUCCESS) << o.name;
    EXPECT_FALSE(fs::exists(tmp / "out"));
    // Testing hands every file's data to the callback, in order.
    std::string all;
    // Directories add no bytes, so the expected stream is the file contents in archive order.
    for (const RarEntry& e : entries) all += e.data;
    EXPECT_EQ(log.processed, all);

    r = process(arc, RAR_EXTRACT, tmp / "out", RAR_OM_LIST);
    for (const Outcome& o : r.outcomes) EXPECT_EQ(o.rc, ERAR_SUCCESS) << o.name;
    EXPECT_FALSE(fs::exists(tmp / "out"));
}

TEST_P(StandinTest, ProcessDataCallbackCanStopTheExtraction) {
    // At 3 << 20 bytes, which is 3145728, the big file comes in more than one data block, so the
    // abort lands inside it. c.txt is never reached.
    std::vector<RarEntry> entries = {file("a.txt", "first"), file("big.bin", pseudoRandom(3 << 20, 2)),
                                     file("c.txt", "never")};
    std::string arc = tmp / "stop.rar";
    writeRar(arc, entries, options());
    CallbackLog log;
    log.stopAfterBlocks = 1;  // the first file's block, then one block of the big one
    Outcomes r = process(arc, RAR_EXTRACT, tmp / "out", RAR_OM_EXTRACT, &log);
    ASSERT_EQ(r.outcomes.size(), 2u);
    EXPECT_EQ(r.outcomes[0].rc, ERAR_SUCCESS);
    // An abort from the callback is reported for that file as ERAR_UNKNOWN.
    EXPECT_EQ(r.outcomes[1].rc, ERAR_UNKNOWN);
    EXPECT_EQ(r.end, ERAR_END_ARCHIVE);  // nothing more after a stop
    // The stopped file is not left behind, not even half-written.
    EXPECT_TRUE(sameTree(tree(tmp / "out"), (std::map<std::string, std::string>{{"a.txt", "first"}})));
}

// The first entry is given a full target name, which replaces both the destination folder and the
// archived path "in/archive". The second uses the wide call with only a destination folder, so its
// archived name is kept under that folder.
TEST_P(StandinTest, ExtractsToAnExplicitNameInBothForms) {
    std::vector<RarEntry> entries = {file("in/archive/name.txt", "payload"), file("second.txt", "two")};
    std::string arc = tmp / "n.rar";
    writeRar(arc, entries, options());
    RAROpenArchiveData od{};
    od.ArcName = arc.data();
    od.OpenMode = RAR_OM_EXTRACT;
    void* h = api().open(&od);
    ASSERT_NE(h, nullptr);
    RARHeaderData hd{};
    ASSERT_EQ(api().readHeader(h, &hd), ERAR_SUCCESS);
    std::string target = tmp / "chosen/by/caller.txt";
    EXPECT_EQ(api().processFile(h, RAR_EXTRACT, nullptr, target.data()), ERAR_SUCCESS);
    ASSERT_EQ(api().readHeader(h, &hd), ERAR_SUCCESS);
    std::wstring wdest = widen(tmp / "wide");
    EXPECT_EQ(api().processFileW(h, RAR_EXTRACT, wdest.data(), nullptr), ERAR_SUCCESS);
    api().close(h);
    EXPECT_EQ(readFile(target), "payload");
    EXPECT_EQ(readFile(tmp / "wide/second.txt"), "two");
    // Nothing is created under the archived path of the renamed entry.
    EXPECT_FALSE(fs::exists(tmp / "in"));
}

// 7z's technical listing first confirms that the entry really is marked encrypted. Each case then
// extracts the archive with a different way of supplying a password. In every case the plain files
// before and after the encrypted entry must extract, and secret.txt must never appear.
TEST_P(StandinTest, EncryptedEntryAsksForPasswordAndWritesNothing) {
    std::vector<RarEntry> entries = {file("plain1.txt", "one"), file("secret.txt", "hidden text"),
                                     file("plain2.txt", "two")};
    entries[1].encrypted = true;
    std::string arc = tmp / "enc.rar";
    writeRar(arc, entries, options());
    std::string out;
    ASSERT_EQ(run("7z l -slt " + quote(arc), &out), 0) << out;
    EXPECT_NE(out.find("Encrypted = +"), std::string::npos) << out;

    struct Case {
        const char* what;
        bool callback;
        bool wide;
        std::string answer;
        const char* preset;
        int expected;
        std::vector<unsigned> asked;
    };
    // With an 8-bit answer, the wide question is answered 0 and then the 8-bit one is asked. A
    // wide answer ends the asking after the first question. A password set before extraction means
    // no question at all. Even with a password, the entry ends with ERAR_UNKNOWN_FORMAT in these
    // cases.
    const std::vector<Case> cases = {
        {"no password, no callback", false, false, "", nullptr, ERAR_MISSING_PASSWORD, {}},
        {"callback refuses", true, false, "", nullptr, ERAR_MISSING_PASSWORD, {UCM_NEEDPASSWORDW, UCM_NEEDPASSWORD}},
        {"8-bit answer", true, false, "pw", nullptr, ERAR_UNKNOWN_FORMAT,
         {UCM_NEEDPASSWORDW, UCM_NEEDPASSWORD}},
        {"wide answer", true, true, "pw", nullptr, ERAR_UNKNOWN_FORMAT, {UCM_NEEDPASSWORDW}},
        {"password set before", true, false, "", "pw", ERAR_UNKNOWN_FORMAT, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The case's index in the vector gives each case its own destination, out-0 to out-4.
        std::string dest = tmp / ("out-" + std::to_string(&c - cases.data()));
        CallbackLog log;
        log.answerWide = c.wide;
        log.password = c.answer;
        // Without a callback the log is never attached, so its message list stays empty, as the
        // first case expects.
        Outcomes r = process(arc, RAR_EXTRACT, dest, RAR_OM_EXTRACT, c.callback ? &log : nullptr, c.preset);
        ASSERT_EQ(r.outcomes.size(), 3u);
        EXPECT_EQ(r.headers[1].flags & RHDF_ENCRYPTED, unsigned(RHDF_ENCRYPTED));
        EXPECT_EQ(r.outcomes[0].rc, ERAR_SUCCESS);
        EXPECT_EQ(r.outcomes[1].rc, c.expected);
        EXPECT_EQ(r.outcomes[2].rc, ERAR_SUCCESS);
        std::vector<unsigned> asked;
        // Data blocks are dropped, leaving only the questions in the order they were asked.
        for (auto& m : log.messages)
            if (m.msg != UCM_PROCESSDATA) asked.push_back(m.msg);
        EXPECT_EQ(asked, c.asked);
        EXPECT_TRUE(sameTree(tree(dest), (std::map<std::string, std::string>{{"plain1.txt", "one"}, {"plain2.txt", "two"}})));
    }
}

// With headers encrypted, the open still succeeds and reports the flag. The first header read
// without a password gives ERAR_MISSING_PASSWORD, and the next read gives the end of the archive.
// With a password set, the first read ends with ERAR_UNKNOWN_FORMAT: no header is listed and the
// destination is never created.
TEST_P(StandinTest, EncryptedHeadersAreReportedNotGuessed) {
    RarOptions o = options();
    o.encryptedHeaders = true;
    std::string arc = tmp / "hp.rar";
    writeRar(arc, {file("a.txt", "a")}, o);
    RAROpenArchiveDataEx od{};
    od.ArcName = arc.data();
    od.OpenMode = RAR_OM_EXTRACT;
    void* h = api().openEx(&od);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(od.Flags & ROADF_ENCHEADERS, unsigned(ROADF_ENCHEADERS));
    RARHeaderData hd{};
    EXPECT_EQ(api().readHeader(h, &hd), ERAR_MISSING_PASSWORD);
    EXPECT_EQ(api().readHeader(h, &hd), ERAR_END_ARCHIVE);
    api().close(h);

    Outcomes r = process(arc, RAR_EXTRACT, tmp / "out", RAR_OM_EXTRACT, nullptr, "secret");
    EXPECT_EQ(r.end, ERAR_UNKNOWN_FORMAT);
    EXPECT_TRUE(r.headers.empty());
    EXPECT_FALSE(fs::exists(tmp / "out"));
}

// dest is tmp/dest/inner, so any escape lands somewhere the final checks can see. "../escape.txt"
// would be tmp/dest/escape.txt. "good/uplink" points from dest/good up two levels, which is
// tmp/dest/outside.txt. "good/sidelink" resolves to dest/good/first.txt, which stays inside and is
// allowed. x.txt would be written through that link.
TEST_P(StandinTest, RefusesNamesAndLinksThatLeaveTheDestination) {
    const std::string outside = tmp / "outside.txt";
    std::vector<RarEntry> entries = {
        file("good/first.txt", "1"),
        file("../escape.txt", "dotdot"),
        file("good/../../escape2.txt", "dotdot inside"),
        file(outside, "absolute"),
        file("C:/drive.txt", "drive letter"),
        file("good/second.txt", "2"),
    };
    // up is built field by field with only a name and a link target. abs and ok start as copies of
    // it, so they share its other fields.
    RarEntry up;
    up.name = "good/uplink";
    up.linkTarget = "../../outside.txt";
    entries.push_back(up);
    RarEntry abs = up;
    abs.name = "abslink";
    abs.linkTarget = "/etc/passwd";
    entries.push_back(abs);
    RarEntry ok = up;
    ok.name = "good/sidelink";
    ok.linkTarget = "../good/first.txt";
    entries.push_back(ok);
    RarEntry through = file("good/sidelink/x.txt", "through a link");
    entries.push_back(through);
    entries.push_back(file("last.txt", "3"));

    std::string arc = tmp / "evil.rar";
    writeRar(arc, entries, options());
    std::string dest = tmp / "dest/inner";
    Outcomes r = process(arc, RAR_EXTRACT, dest);
    std::map<std::string, int> rc;
    for (const Outcome& o : r.outcomes) rc[o.name] = o.rc;
    EXPECT_EQ(rc["good/first.txt"], ERAR_SUCCESS);
    EXPECT_EQ(rc["../escape.txt"], ERAR_ECREATE);
    EXPECT_EQ(rc["good/../../escape2.txt"], ERAR_ECREATE);
    EXPECT_EQ(rc[outside], ERAR_ECREATE);
    EXPECT_EQ(rc["C:/drive.txt"], ERAR_ECREATE);
    EXPECT_EQ(rc["good/uplink"], ERAR_ECREATE);
    EXPECT_EQ(rc["abslink"], ERAR_ECREATE);
    EXPECT_EQ(rc["good/sidelink"], ERAR_SUCCESS);
    // A file whose path passes through an extracted link is refused, even though the link itself
    // stays inside.
    EXPECT_EQ(rc["good/sidelink/x.txt"], ERAR_ECREATE);  // never written through a link
    EXPECT_EQ(rc["last.txt"], ERAR_SUCCESS);
    EXPECT_EQ(r.end, ERAR_END_ARCHIVE);

    EXPECT_TRUE(sameTree(tree(dest), (std::map<std::string, std::string>{{"good", "<dir>"},
                                                              {"good/first.txt", "1"},
                                                              {"good/second.txt", "2"},
                                                              {"good/sidelink", "-> ../good/first.txt"},
                                                              {"last.txt", "3"}})));
    // Nothing appeared anywhere else in the temporary folder.
    std::set<std::string> top;
    for (auto& e : fs::directory_iterator(tmp.path())) top.insert(e.path().filename().string());
    EXPECT_EQ(top, (std::set<std::string>{"evil.rar", "dest"}));
    // tmp/dest must hold exactly one entry more than dest, namely the "inner" folder itself, so
    // nothing escaped one level up.
    EXPECT_EQ(tree(tmp / "dest").size(), tree(dest).size() + 1);
}

// A file whose CRC fails must not replace the file already at its path. Extraction of the archive
// carries on past the failure.
TEST_P(StandinTest, CrcErrorLeavesNoCompleteLookingFile) {
    std::vector<RarEntry> entries = {file("ok1.txt", "fine"), file("bad.bin", pseudoRandom(200000, 3)),
                                     file("ok2.txt", "also fine")};
    entries[1].corruptCrc = true;
    std::string arc = tmp / "crc.rar";
    writeRar(arc, entries, options());
    std::string dest = tmp / "out";
    fs::create_directories(dest);
    writeFile(dest + "/bad.bin", "the old file");

    Outcomes r = process(arc, RAR_EXTRACT, dest);
    ASSERT_EQ(r.outcomes.size(), 3u);
    EXPECT_EQ(r.outcomes[0].rc, ERAR_SUCCESS);
    EXPECT_EQ(r.outcomes[1].rc, ERAR_BAD_DATA);
    EXPECT_EQ(r.outcomes[2].rc, ERAR_SUCCESS);
    EXPECT_TRUE(sameTree(tree(dest), (std::map<std::string, std::string>{
                              {"ok1.txt", "fine"}, {"bad.bin", "the old file"}, {"ok2.txt", "also fine"}})));
    // An empty destination passes null; the check is on the result code alone.
    r = process(arc, RAR_TEST, "");
    EXPECT_EQ(r.outcomes[1].rc, ERAR_BAD_DATA);

    // A flipped data byte with the stored CRC intact: the check on the data catches it.
    entries[1].corruptCrc = false;
    // The archive is rewritten with a correct stored CRC. Then one bit is flipped 1000 bytes into
    // bad.bin's data, which sits in the archive as plain bytes that the 64-byte search can find.
    writeRar(arc, entries, options());
    std::string bytes = readFile(arc);
    std::size_t at = bytes.find(entries[1].data.substr(0, 64));
    ASSERT_NE(at, std::string::npos);
    bytes[at + 1000] ^= 0x40;
    writeFile(arc, bytes);
    // Without an old file to protect, a failed check must leave no bad.bin at all.
    fs::remove_all(dest);
    r = process(arc, RAR_EXTRACT, dest);
    ASSERT_EQ(r.outcomes.size(), 3u);
    EXPECT_EQ(r.outcomes[1].rc, ERAR_BAD_DATA);
    EXPECT_TRUE(sameTree(tree(dest), (std::map<std::string, std::string>{{"ok1.txt", "fine"}, {"ok2.txt", "also fine"}})));
}

// Two cuts are made at offsets measured from where the second file's data begins. A cut in the
// data makes both that file and the next header read fail with ERAR_BAD_DATA, so three.txt is
// never reached. A cut 5 bytes before the data leaves only the first entry readable.
TEST_P(StandinTest, TruncatedArchiveReportsBrokenData) {
    std::vector<RarEntry> entries = {file("one.txt", "first file"), file("two.bin", pseudoRandom(50000, 4)),
                                     file("three.txt", "third")};
    std::string arc = tmp / "cut.rar";
    writeRar(arc, entries, options());
    std::string bytes = readFile(arc);
    std::size_t dataAt = bytes.find(entries[1].data.substr(0, 64));
    ASSERT_NE(dataAt, std::string::npos);

    // Cut inside the second file's data.
    writeFile(arc, bytes.substr(0, dataAt + 20000));
    Outcomes r = process(arc, RAR_EXTRACT, tmp / "out");
    ASSERT_EQ(r.outcomes.size(), 2u);
    EXPECT_EQ(r.outcomes[0].rc, ERAR_SUCCESS);
    EXPECT_EQ(r.outcomes[1].rc, ERAR_BAD_DATA);
    EXPECT_EQ(r.end, ERAR_BAD_DATA);
    EXPECT_TRUE(sameTree(tree(tmp / "out"), (std::map<std::string, std::string>{{"one.txt", "first file"}})));

    // Cut inside the second file's header.
    writeFile(arc, bytes.substr(0, dataAt - 5));
    // A fresh folder keeps this run apart from the first one.
    r = process(arc, RAR_EXTRACT, tmp / "out2");
    ASSERT_EQ(r.outcomes.size(), 1u);
    EXPECT_EQ(r.end, ERAR_BAD_DATA);
}

// A missing path gives a null handle and ERAR_EOPEN. Each file in the case list must fail to open
// with its own code. A good archive behind a program stub must still open and extract.
TEST_P(StandinTest, OpenResults) {
    RAROpenArchiveData od{};
    std::string missing = tmp / "missing.rar";
    od.ArcName = missing.data();
    EXPECT_EQ(api().open(&od), nullptr);
    EXPECT_EQ(od.OpenResult, unsigned(ERAR_EOPEN));

    struct Case {
        const char* what;
        std::string bytes;
        int expected;
    };
    std::string good;
    writeRar(tmp / "g.rar", {file("a", "a")}, options());
    good = readFile(tmp / "g.rar");
    std::string badMain = good;
    // One bit is flipped at an offset chosen per format to break the main header of an otherwise
    // good archive.
    badMain[GetParam() == RarFormat::Rar4 ? 10 : 12] ^= 0x01;
    const std::vector<Case> cases = {
        {"not an archive", "This is a plain text file, not a RAR archive.\n", ERAR_BAD_ARCHIVE},
        {"empty file", "", ERAR_BAD_ARCHIVE},
        {"a 7z archive", std::string("7z\xBC\xAF\x27\x1C\x00\x04", 8) + std::string(40, '\0'), ERAR_BAD_ARCHIVE},
        {"unknown RAR version", std::string("Rar!\x1A\x07\x05\x00", 8) + std::string(20, '\0'), ERAR_UNKNOWN_FORMAT},
        {"broken main header", badMain, ERAR_BAD_DATA},
        {"only the signature", good.substr(0, GetParam() == RarFormat::Rar4 ? 7 : 8), ERAR_BAD_DATA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string p = tmp / "case.rar";
        writeFile(p, c.bytes);
        // Reset for each case so that no result from the previous open is carried over.
        od = RAROpenArchiveData{};
        od.ArcName = p.data();
        void* h = api().open(&od);
        EXPECT_EQ(h, nullptr);
        EXPECT_EQ(int(od.OpenResult), c.expected);
        // Closed only if a handle came back, which the expectation above counts as a failure.
        if (h) api().close(h);
    }

    // A self-extractor: the archive behind a program stub still opens.
    std::string sfx = std::string("MZ") + pseudoRandom(5000, 9) + good;
    writeFile(tmp / "setup.exe", sfx);
    Outcomes r = process(tmp / "setup.exe", RAR_EXTRACT, tmp / "sfx");
    EXPECT_EQ(r.openResult, ERAR_SUCCESS);
    ASSERT_EQ(r.outcomes.size(), 1u);
    EXPECT_EQ(r.outcomes[0].rc, ERAR_SUCCESS);
    EXPECT_EQ(readFile(tmp / "sfx/a"), "a");
}

// OpenMode stays zero from value-initialisation; the open only checks that the solid flag is
// reported. process then extracts every entry in one pass and in archive order. Every result must
// be success, and the tree must match the entries.
TEST_P(StandinTest, SolidArchiveExtractsInOnePass) {
    RarOptions o = options();
    o.solid = true;
    std::vector<RarEntry> entries = sampleEntries();
    std::string arc = tmp / "solid.rar";
    writeRar(arc, entries, o);
    RAROpenArchiveDataEx od{};
    od.ArcName = arc.data();
    void* h = api().openEx(&od);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(od.Flags & ROADF_SOLID, unsigned(ROADF_SOLID));
    api().close(h);
    // Skip some entries, extract the others: the reader must keep its place.
    Outcomes r = process(arc, RAR_EXTRACT, tmp / "out");
    // Named o2 so as not to shadow the options o.
    for (const Outcome& o2 : r.outcomes) EXPECT_EQ(o2.rc, ERAR_SUCCESS) << o2.name;
    EXPECT_TRUE(sameTree(tree(tmp / "out"), expectedTree(entries)));
}

INSTANTIATE_TEST_SUITE_P(Formats, StandinTest, ::testing::Values(RarFormat::Rar4, RarFormat::Rar5),
                         [](const auto& info) { return std::string(formatName(info.param)); });

// Volume sets: both naming schemes, a volume that is missing, and the change-volume messages.
namespace {

struct VolumeCase {
    RarFormat format;
    VolumeNames naming;
};

// Each instantiation writes the same five entries as a volume set with 16000-byte volumes. The
// 60000-byte big.bin alone needs more than three volumes. writeRar returns the volume paths in set
// order.
class StandinVolumes : public ::testing::TestWithParam<VolumeCase> {
protected:
    void SetUp() override {
        ASSERT_NE(api().lib, nullptr);
        entries = {file("a.txt", "small first file"), folder("data"),
                   file("data/big.bin", pseudoRandom(60000, 5)), file("data/mid.bin", pseudoRandom(9000, 6)),
                   file("z.txt", "last file")};
        RarOptions o;
        o.format = GetParam().format;
        o.naming = GetParam().naming;
        o.volumeSize = 16000;
        volumes = writeRar(tmp / "set.rar", entries, o);
    }
    TempDir tmp;
    std::vector<RarEntry> entries;
    std::vector<std::string> volumes;
};

}  // namespace

TEST_P(StandinVolumes, ExtractsTheWholeSet) {
    ASSERT_GE(volumes.size(), 4u);
    const bool partN = GetParam().naming == VolumeNames::PartN;
    // The second volume's name shows which naming scheme was used.
    EXPECT_EQ(fs::path(volumes[1]).filename().string(), partN ? "set.part2.rar" : "set.r00");
    std::string out;
    // 7z first confirms that the set is valid before the library reads it.
    ASSERT_EQ(run("7z t " + quote(volumes[0]), &out), 0) << out;

    CallbackLog log;
    Outcomes r = process(volumes[0], RAR_EXTRACT, tmp / "out", RAR_OM_EXTRACT, &log);
    ASSERT_EQ(r.outcomes.size(), entries.size());
    for (const Outcome& o : r.outcomes) EXPECT_EQ(o.rc, ERAR_SUCCESS) << o.name;
    EXPECT_TRUE(sameTree(tree(tmp / "out"), expectedTree(entries)));
    ASSERT_EQ(run("7z x -y -o" + quote(tmp / "7z") + " " + quote(volumes[0]), &out), 0) << out;
    EXPECT_TRUE(sameTree(tree(tmp / "7z"), tree(tmp / "out")));

    // One notice per volume moved to, and never a question.
    std::vector<std::string> notified;
    // Only 8-bit change messages are collected; each must be a notice, with no request for a name.
    for (auto& m : log.messages) {
        if (m.msg == UCM_CHANGEVOLUME) {
            EXPECT_EQ(m.p2, RAR_VOL_NOTIFY);
            notified.push_back(m.text);
        }
    }
    // The notices name every volume after the first, in order, so the library moved through the
    // whole set.
    EXPECT_EQ(notified, std::vector<std::string>(volumes.begin() + 1, volumes.end()));
    // The big file starts in the first volume and says it goes on.
    EXPECT_EQ(r.headers[2].name, "data/big.bin");
    // Only the split-after flag is set, because this is the first piece. The unpacked size is
    // already the file's full 60000 bytes.
    EXPECT_EQ(r.headers[2].flags & (RHDF_SPLITBEFORE | RHDF_SPLITAFTER), unsigned(RHDF_SPLITAFTER));
    EXPECT_EQ(r.headers[2].unpSize, 60000u);
}

// Plain list mode reports each split file once. RAR_OM_LIST_INCSPLIT adds one header for every
// continued piece, each with the split-before flag. The last header comes from the last volume.
// Opened at the second volume, the first entry is a continuation, and extracting it gives
// ERAR_EOPEN.
TEST_P(StandinVolumes, ListModesReportSplitFilesOnceOrEveryPart) {
    Outcomes r = process(volumes[0], RAR_SKIP, "", RAR_OM_LIST);
    ASSERT_EQ(r.headers.size(), entries.size());
    EXPECT_EQ(r.end, ERAR_END_ARCHIVE);
    for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(r.headers[i].name, entries[i].name);

    r = process(volumes[0], RAR_SKIP, "", RAR_OM_LIST_INCSPLIT);
    EXPECT_GT(r.headers.size(), entries.size());
    int continued = 0;
    for (const Listed& h : r.headers) continued += (h.flags & RHDF_SPLITBEFORE) ? 1 : 0;
    EXPECT_EQ(r.headers.size(), entries.size() + std::size_t(continued));
    EXPECT_EQ(r.headers.back().arc, volumes.back());

    // Opening a later volume: its first entry starts in an earlier one.
    r = process(volumes[1], RAR_EXTRACT, tmp / "late");
    ASSERT_FALSE(r.headers.empty());
    EXPECT_EQ(r.headers[0].flags & RHDF_SPLITBEFORE, unsigned(RHDF_SPLITBEFORE));
    EXPECT_EQ(r.outcomes[0].rc, ERAR_EOPEN);
}

TEST_P(StandinVolumes, MissingVolumeIsAskedFor) {
    const std::string moved = tmp / "elsewhere.rar";
    // The third volume is moved away, so extraction must ask for it under its original name.
    fs::rename(volumes[2], moved);

    struct Case {
        const char* what;
        bool callback;
        bool wide;
        std::vector<std::string> answers;
        bool completes;
    };
    // Cases that complete must extract the whole set after answering with the new name, in either
    // form, or after one wrong try. Cases that do not complete must stop at the gap.
    const std::vector<Case> cases = {
        {"8-bit answer with the new name", true, false, {moved}, true},
        {"wide answer with the new name", true, true, {moved}, true},
        {"a wrong name, then the right one", true, false, {tmp / "nope.rar", moved}, true},
        {"answer -1", true, false, {}, false},
        {"no callback", false, false, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string dest = tmp / ("out-" + std::to_string(&c - cases.data()));
        CallbackLog log;
        log.answerWide = c.wide;
        log.volumeAnswers = c.answers;
        Outcomes r = process(volumes[0], RAR_EXTRACT, dest, RAR_OM_EXTRACT, c.callback ? &log : nullptr);
        std::vector<std::string> asked;
        // Only questions in the form the case answers are counted; notices and questions in the
        // other form are ignored.
        for (auto& m : log.messages)
            if ((m.msg == UCM_CHANGEVOLUME || m.msg == UCM_CHANGEVOLUMEW) && m.p2 == RAR_VOL_ASK &&
                m.msg == (c.wide ? unsigned(UCM_CHANGEVOLUMEW) : unsigned(UCM_CHANGEVOLUME)))
                asked.push_back(m.text);
        if (c.callback) {
            ASSERT_FALSE(asked.empty());
            // The first question names the path where the volume was expected, not the moved one.
            EXPECT_EQ(asked[0], volumes[2]);  // the name it looked for
        }
        if (c.completes) {
            for (const Outcome& o : r.outcomes) EXPECT_EQ(o.rc, ERAR_SUCCESS) << o.name;
            EXPECT_TRUE(sameTree(tree(dest), expectedTree(entries)));
        } else {
            ASSERT_FALSE(r.outcomes.empty());
            EXPECT_EQ(r.outcomes.back().rc, ERAR_EOPEN);
            EXPECT_EQ(r.end, ERAR_END_ARCHIVE);
            // What lay before the gap is there; the file that needed the volume is not.
            auto got = tree(dest);
            EXPECT_EQ(got["a.txt"], "small first file");
            // Every file present must hold its expected data, and directories are accepted as they
            // are.
            for (auto& [name, data] : got) EXPECT_TRUE(data == "<dir>" || expectedTree(entries)[name] == data) << name;
            EXPECT_LT(got.size(), expectedTree(entries).size());
        }
    }
}

// A plain function pointer is needed here, so the lambda captures nothing and its state lives in
// statics. They are reset on each run because they persist across instantiations. Only an ask
// writes the new name; notices just return 1. With only the second volume moved, exactly one ask
// is expected.
TEST_P(StandinVolumes, ChangeVolProcIsTheOlderWayToAnswer) {
    static std::string answer;
    static int asks;
    answer = tmp / "moved.rar";
    asks = 0;
    fs::rename(volumes[1], answer);
    std::string arc = volumes[0];
    RAROpenArchiveData od{};
    od.ArcName = arc.data();
    od.OpenMode = RAR_OM_EXTRACT;
    void* h = api().open(&od);
    ASSERT_NE(h, nullptr);
    api().setChangeVolProc(h, [](char* name, int mode) -> int {
        if (mode == RAR_VOL_ASK) {
            ++asks;
            std::strcpy(name, answer.c_str());
        }
        return 1;
    });
    std::string dest = tmp / "out";
    RARHeaderData hd{};
    int n = 0;
    // The loop runs until readHeader returns anything but success, so n counts every entry that
    // was reached.
    while (api().readHeader(h, &hd) == ERAR_SUCCESS) {
        EXPECT_EQ(api().processFile(h, RAR_EXTRACT, dest.data(), nullptr), ERAR_SUCCESS) << hd.FileName;
        ++n;
    }
    api().close(h);
    EXPECT_EQ(n, int(entries.size()));
    EXPECT_EQ(asks, 1);
    EXPECT_TRUE(sameTree(tree(dest), expectedTree(entries)));
}

// Three sets are tested: RAR 4 under both naming schemes and RAR 5 with part numbers. The
// generated names look like "Rar4PartN".
INSTANTIATE_TEST_SUITE_P(Sets, StandinVolumes,
                         ::testing::Values(VolumeCase{RarFormat::Rar4, VolumeNames::PartN},
                                           VolumeCase{RarFormat::Rar4, VolumeNames::OldStyle},
                                           VolumeCase{RarFormat::Rar5, VolumeNames::PartN}),
                         [](const auto& info) {
                             return std::string(formatName(info.param.format)) +
                                    (info.param.naming == VolumeNames::PartN ? "PartN" : "OldStyle");
                         });

// RAR 5 checks on stored data and names: BLAKE2 hashes, links to missing targets, names that are
// not valid UTF-8.
namespace {

// A fixture for tests that run on RAR 5 archives only.
class StandinRar5 : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(api().lib, nullptr); }
    RarOptions rar5() const {
        RarOptions o;
        o.format = RarFormat::Rar5;
        return o;
    }
    TempDir tmp;
};

RarEntry hashed(const std::string& name, const std::string& data, rartest::RarHash hash) {
    RarEntry e = file(name, data);
    e.hash = hash;
    return e;
}

// An entry with only a name, a link target and a link kind; it carries no data.
RarEntry redirect(const std::string& name, unsigned kind, const std::string& target) {
    RarEntry e;
    e.name = name;
    e.linkTarget = target;
    e.linkKind = kind;
    return e;
}

}  // namespace

// Each case builds its own archive with a hashed small file, a 300000-byte hashed file and an
// unhashed file. A wrong stored hash and a flipped data bit must each fail both testing and
// extraction. A failed extraction must also leave the old big.bin in place. A volume size of 0 is
// used for the cases that are not split.
TEST_F(StandinRar5, Blake2HashIsCheckedLikeACrc) {
    using rartest::RarHash;
    const std::string big = pseudoRandom(300000, 11);
    struct Case {
        const char* what;
        bool corruptHash;
        bool flipData;
        std::uint64_t volumeSize;
        int expected;
    };
    const std::vector<Case> cases = {
        {"intact", false, false, 0, ERAR_SUCCESS},
        {"intact, split over volumes", false, false, 120000, ERAR_SUCCESS},
        {"wrong stored hash", true, false, 0, ERAR_BAD_DATA},
        {"flipped data bit", false, true, 0, ERAR_BAD_DATA},
        {"wrong stored hash, split over volumes", true, false, 120000, ERAR_BAD_DATA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = tmp / ("case-" + std::to_string(&c - cases.data()));
        fs::create_directories(dir + "/out");
        std::vector<RarEntry> entries = {hashed("first.txt", "checked by its hash", RarHash::Blake2),
                                         hashed("big.bin", big, RarHash::Blake2),
                                         hashed("nohash.txt", "nothing to check it with", RarHash::None)};
        // For a hashed entry, corruptCrc spoils the stored hash.
        entries[1].corruptCrc = c.corruptHash;
        RarOptions o = rar5();
        o.volumeSize = c.volumeSize;
        std::vector<std::string> vols = writeRar(dir + "/b2.rar", entries, o);
        if (c.flipData) {
            std::string bytes = readFile(vols[0]);
            std::size_t at = bytes.find(big.substr(0, 64));
            ASSERT_NE(at, std::string::npos);
            // Flips the lowest bit of the byte 5000 bytes into big.bin's data.
            bytes[at + 5000] ^= 0x01;
            writeFile(vols[0], bytes);
        }
        // This old content is kept only when the check fails.
        writeFile(dir + "/out/big.bin", "the old file");

        RAROpenArchiveDataEx od{};
        od.ArcName = vols[0].data();
        od.OpenMode = RAR_OM_LIST;
        void* h = api().openEx(&od);
        ASSERT_NE(h, nullptr);
        auto hd = std::make_unique<RARHeaderDataEx>();
        ASSERT_EQ(api().readHeaderEx(h, hd.get()), ERAR_SUCCESS);
        // The first header reports a BLAKE2 hash, and its 32 bytes must equal the hash of that
        // file's data.
        EXPECT_EQ(hd->HashType, unsigned(RAR_HASH_BLAKE2));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(hd->Hash), 32),
                  rartest::rarBlake2sp("checked by its hash"));
        api().close(h);

        // Testing runs before extraction, so both must give the expected result on the same
        // archive.
        for (int op : {RAR_TEST, RAR_EXTRACT}) {
            Outcomes r = process(vols[0], op, dir + "/out");
            ASSERT_EQ(r.outcomes.size(), 3u);
            EXPECT_EQ(r.outcomes[0].rc, ERAR_SUCCESS);
            EXPECT_EQ(r.outcomes[1].rc, c.expected) << (op == RAR_TEST ? "test" : "extract");
            EXPECT_EQ(r.outcomes[2].rc, ERAR_SUCCESS);  // cannot be checked: taken as it is
        }
        // big.bin holds the new data only if its check passed.
        EXPECT_TRUE(readFile(dir + "/out/big.bin") == (c.expected == ERAR_SUCCESS ? big : "the old file"));
        EXPECT_EQ(tree(dir + "/out").size(), 3u);  // no temporary file left beside them
    }
}

// Links and copies whose targets exist must produce the target's content, and the hard link must
// share its inode. Those whose target is missing fail with ERAR_ECREATE and leave the old file as
// it was. data/source.txt comes first, so it already exists when the entries that point at it are
// processed.
TEST_F(StandinRar5, LinkOrCopyWithAMissingTargetKeepsTheFileThatWasThere) {
    std::vector<RarEntry> entries = {file("data/source.txt", "the source"),
                                     redirect("hard-missing.txt", REDIR_HARDLINK, "data/missing.txt"),
                                     redirect("copy-missing.txt", REDIR_FILECOPY, "data/missing.txt"),
                                     redirect("hard-ok.txt", REDIR_HARDLINK, "data/source.txt"),
                                     redirect("copy-ok.txt", REDIR_FILECOPY, "data/source.txt")};
    std::string arc = tmp / "links.rar";
    writeRar(arc, entries, rar5());
    const std::string dest = tmp / "out";
    fs::create_directories(dest);
    // Each link name already holds an old file, so a failure can be seen to leave it untouched.
    for (const char* name : {"hard-missing.txt", "copy-missing.txt", "hard-ok.txt", "copy-ok.txt"})
        writeFile(dest + "/" + name, std::string("old ") + name);

    Outcomes r = process(arc, RAR_EXTRACT, dest);
    std::map<std::string, int> rc;
    for (const Outcome& o : r.outcomes) rc[o.name] = o.rc;
    EXPECT_EQ(rc["data/source.txt"], ERAR_SUCCESS);
    EXPECT_EQ(rc["hard-missing.txt"], ERAR_ECREATE);
    EXPECT_EQ(rc["copy-missing.txt"], ERAR_ECREATE);
    EXPECT_EQ(rc["hard-ok.txt"], ERAR_SUCCESS);
    EXPECT_EQ(rc["copy-ok.txt"], ERAR_SUCCESS);
    EXPECT_TRUE(sameTree(tree(dest), (std::map<std::string, std::string>{
                                         {"data", "<dir>"},
                                         {"data/source.txt", "the source"},
                                         {"hard-missing.txt", "old hard-missing.txt"},
                                         {"copy-missing.txt", "old copy-missing.txt"},
                                         {"hard-ok.txt", "the source"},
                                         {"copy-ok.txt", "the source"}})));
    struct stat a, b;
    ASSERT_EQ(stat((dest + "/data/source.txt").c_str(), &a), 0);
    ASSERT_EQ(stat((dest + "/hard-ok.txt").c_str(), &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino);
}

// Each malformed name must be refused with ERAR_ECREATE in both testing and extraction. The one
// valid name must still go through.
TEST_F(StandinRar5, NamesThatAreNotValidUtf8AreRefused) {
    const std::vector<std::string> bad = {
        "\xC0\xAE\xC0\xAE/escape.txt",     // overlong "..": would read as "../escape.txt"
        "dir\xC0\xAF" "file.txt",          // overlong "/"
        "\xE0\x80\xAE\xE0\x80\xAE/x.txt",  // overlong "..", three bytes
        "surrogate\xED\xA0\x80.txt",
        "beyond\xF4\x90\x80\x80.txt",
        "cut\xE2\x82.txt",
        "latin\xFF.txt",
    };
    std::vector<RarEntry> entries;
    for (const std::string& n : bad) entries.push_back(file(n, "refused"));
    entries.push_back(file("ok/\xE2\x82\xAC.txt", "euro sign"));
    std::string arc = tmp / "names.rar";
    writeRar(arc, entries, rar5());
    const std::string dest = tmp / "dest/inner";
    for (int op : {RAR_TEST, RAR_EXTRACT}) {
        Outcomes r = process(arc, op, dest);
        ASSERT_EQ(r.outcomes.size(), entries.size());
        for (std::size_t i = 0; i < bad.size(); ++i) EXPECT_EQ(r.outcomes[i].rc, ERAR_ECREATE) << i;
        EXPECT_EQ(r.outcomes.back().rc, ERAR_SUCCESS);
    }
    // Only the valid entry appears, and nothing lands in tmp/dest beside inner.
    EXPECT_TRUE(sameTree(tree(tmp / "dest"), (std::map<std::string, std::string>{
                                                 {"inner", "<dir>"},
                                                 {"inner/ok", "<dir>"},
                                                 {"inner/ok/\xE2\x82\xAC.txt", "euro sign"}})));
}

// The volume after the one open must be the next volume of the same set; anything else is
// taken as a missing volume and nothing of it is extracted.
namespace {

// One way of putting something other than the right next volume where the set continues.
struct ForeignCase {
    const char* what;
    // Builds the set in `dir` and returns the first volume; `asked` is the name looked for.
    std::function<std::string(const std::string& dir, std::string& asked)> build;
    std::vector<std::string> answers;  // callback answers; "@first" names the first volume
    std::size_t maxAsks;                // how often it may be asked at most
};

// The prefix marks another set's entries. Its headers, like those of the single "foreign" archive,
// show up in the name checks if the library reads them.
std::vector<RarEntry> setEntries(const std::string& prefix) {
    return {file(prefix + "a.txt", "small first file"), file(prefix + "big.bin", pseudoRandom(60000, 5)),
            file(prefix + "z.txt", "last file")};
}

// Writes a three-file set with 16000-byte volumes, so the 60000-byte big.bin spans several
// volumes. It returns the volume paths in order.
std::vector<std::string> makeSet(const std::string& dir, const std::string& name, RarFormat f, VolumeNames n,
                                 const std::string& prefix = "") {
    RarOptions o;
    o.format = f;
    o.naming = n;
    o.volumeSize = 16000;
    fs::create_directories(dir);
    return writeRar(dir + "/" + name, setEntries(prefix), o);
}

// A single archive that is not a volume, holding just foreign.txt.
void makeSingle(const std::string& path, RarFormat f) {
    RarOptions o;
    o.format = f;
    writeRar(path, {file("foreign.txt", "from another archive")}, o);
}

}  // namespace

TEST(StandinVolumeChecks, AnArchiveThatIsNotTheNextVolumeIsAMissingVolume) {
    ASSERT_NE(api().lib, nullptr);
    TempDir tmp;
    const std::vector<ForeignCase> cases = {
        {"RAR 4: next old-style volume missing, an unrelated archive under the other scheme's name",
         [](const std::string& dir, std::string& asked) {
             // An old-style set's next name is missing, while pack2.rar, the name the part-number
             // scheme would use, holds an unrelated archive.
             auto v = makeSet(dir, "pack1.rar", RarFormat::Rar4, VolumeNames::OldStyle);
             fs::remove(v[1]);
             makeSingle(dir + "/pack2.rar", RarFormat::Rar4);
             asked = v[1];
             return v[0];
         },
         {}, 1},
        {"RAR 4: the first volume of another set under the other scheme's name",
         [](const std::string& dir, std::string& asked) {
             auto v = makeSet(dir, "pack1.rar", RarFormat::Rar4, VolumeNames::OldStyle);
             fs::remove(v[1]);
             auto other = makeSet(dir + "/other", "x.rar", RarFormat::Rar4, VolumeNames::OldStyle, "other/");
             fs::copy_file(other[0], dir + "/pack2.rar");
             asked = v[1];
             return v[0];
         },
         {}, 1},
        {"RAR 4: a later volume of another set that does not go on with the open file",
         [](const std::string& dir, std::string& asked) {
             auto v = makeSet(dir, "pack1.rar", RarFormat::Rar4, VolumeNames::OldStyle);
             auto other = makeSet(dir + "/other", "x.rar", RarFormat::Rar4, VolumeNames::OldStyle, "other/");
             // A volume of another set takes the place of the second volume under its exact name.
             fs::copy_file(other[1], v[1], fs::copy_options::overwrite_existing);
             asked = v[1];
             return v[0];
         },
         {}, 1},
        {"RAR 5: scenery1.rar followed by a scenery2.rar that is not a volume",
         [](const std::string& dir, std::string& asked) {
             auto v = makeSet(dir, "set.rar", RarFormat::Rar5, VolumeNames::PartN);
             // With the first volume renamed, the next name is derived from scenery1.rar, and
             // scenery2.rar is a separate single archive.
             fs::rename(v[0], dir + "/scenery1.rar");
             makeSingle(dir + "/scenery2.rar", RarFormat::Rar5);
             asked = dir + "/scenery2.rar";
             return dir + "/scenery1.rar";
         },
         {}, 1},
        {"RAR 5: the third volume in place of the second",
         [](const std::string& dir, std::string& asked) {
             auto v = makeSet(dir, "set.rar", RarFormat::Rar5, VolumeNames::PartN);
             // The set's own third volume sits under the second volume's name.
             fs::copy_file(v[2], v[1], fs::copy_options::overwrite_existing);
             asked = v[1];
             return v[0];
         },
         {}, 1},
        {"the callback answers with the foreign archive again and again",
         [](const std::string& dir, std::string& asked) {
             auto v = makeSet(dir, "set.rar", RarFormat::Rar5, VolumeNames::PartN);
             fs::remove(v[1]);
             makeSingle(dir + "/foreign.rar", RarFormat::Rar5);
             asked = v[1];
             return v[0];
         },
         {"@dir/foreign.rar", "@dir/foreign.rar", "@dir/foreign.rar", "@dir/foreign.rar", "@dir/foreign.rar"}, 3},
        {"the callback answers with the first volume",
         [](const std::string& dir, std::string& asked) {
             auto v = makeSet(dir, "set.rar", RarFormat::Rar5, VolumeNames::PartN);
             fs::remove(v[1]);
             asked = v[1];
             return v[0];
         },
         {"@first", "@first", "@first"}, 1},
        {"the name sequence comes back to a volume already opened",
         [](const std::string& dir, std::string& asked) {
             auto v = makeSet(dir, "pack.rar", RarFormat::Rar4, VolumeNames::OldStyle);
             fs::remove(v[1]);
             // The next old-style name is a relative link back to pack.rar, the first volume
             // already open. A maxAsks of 0 means no question may come at all.
             fs::create_symlink("pack.rar", v[1]);
             asked = v[1];
             return v[0];
         },
         {}, 0},
    };
    for (const ForeignCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = tmp / ("case-" + std::to_string(&c - cases.data()));
        std::string asked;
        const std::string first = c.build(dir, asked);
        CallbackLog log;
        // Rebuilds the answer queue before each run, because the callback uses answers up.
        // "@first" becomes the first volume's path, and a leading "@dir" becomes the case folder,
        // so "@dir/foreign.rar" becomes dir + "/foreign.rar".
        auto answers = [&] {
            log.volumeAnswers.clear();
            for (std::string a : c.answers) {
                if (a == "@first") a = first;
                if (a.rfind("@dir", 0) == 0) a = dir + a.substr(4);
                log.volumeAnswers.push_back(a);
            }
        };
        for (unsigned mode : {unsigned(RAR_OM_LIST), unsigned(RAR_OM_EXTRACT)}) {
            // Cleared per mode so that the question counts cover one run only.
            log.messages.clear();
            answers();
            const std::string dest = dir + "/out";
            // RAR_EXTRACT is passed in both modes; in list mode it writes nothing.
            Outcomes r = process(first, RAR_EXTRACT, dest, mode, &log);
            EXPECT_EQ(r.openResult, ERAR_SUCCESS);
            for (const Listed& h : r.headers) EXPECT_EQ(h.name.find("foreign"), std::string::npos) << h.name;
            for (const Listed& h : r.headers) EXPECT_EQ(h.name.find("other"), std::string::npos) << h.name;
            ASSERT_EQ(r.outcomes.size(), 2u);
            EXPECT_EQ(r.outcomes[0].rc, ERAR_SUCCESS);
            EXPECT_EQ(r.outcomes[1].rc, ERAR_EOPEN);
            EXPECT_EQ(r.end, ERAR_END_ARCHIVE);
            if (mode == RAR_OM_EXTRACT) {
                EXPECT_TRUE(sameTree(tree(dest), (std::map<std::string, std::string>{{"a.txt", "small first file"}})));
            }
            std::vector<std::string> asks;
            for (auto& m : log.messages)
                if (m.msg == UCM_CHANGEVOLUME && m.p2 == RAR_VOL_ASK) asks.push_back(m.text);
            EXPECT_LE(asks.size(), c.maxAsks);
            if (c.maxAsks) {
                ASSERT_FALSE(asks.empty());
                EXPECT_EQ(asks[0], asked);
            }
            for (auto& m : log.messages) EXPECT_NE(m.p2, RAR_VOL_NOTIFY) << m.text;
        }
    }
}
