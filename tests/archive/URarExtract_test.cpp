// The RAR extraction entry: the component set up as the wizard needs it, its success only when
// the archive came out whole; against the fake, and end to end through the stand-in library.
#include <gtest/gtest.h>

#include "ArchivePassword.h"
#include "ArchiveTestSupport.h"
#include "DFUnRar.h"
#include "SetupState.h"
#include "TextCipher.h"
#include "URarExtract.h"
#include "untUnRar.h"

#ifdef UNRAR_STANDIN_PATH
#include "RarWriter.h"
#include "StandinLayout.h"
#endif

using namespace archivetest;

namespace {

class RarExtractEntry : public FakeLibraryTest {
protected:
    void SetUp() override
    {
        FakeLibraryTest::SetUp();
        // Resets the shared setup state before assigning InstallDir, so each test starts from the
        // same globals with destWin as the install folder.
        ResetSetupState();
        InstallDir = destWin;
    }
    void TearDown() override
    {
        // Resets again on the way out so globals a test changed cannot reach the next test, then
        // lets the base fixture undo its own setup.
        ResetSetupState();
        FakeLibraryTest::TearDown();
    }
};

}  // namespace

// Starts the component in list mode, with a foreign folder, a file list and a never-overwrite
// policy, to show that ExtractRarWith replaces each of them rather than relying on defaults.
TEST_F(RarExtractEntry, SetsTheComponentUpForTheWizardAndExtractsEveryEntry)
{
    // Two entries give two successful reads and processes, and then a third read that ends the
    // list.
    Fake().entries = {FileEntry("a.txt"), FileEntry("b.txt")};
    TDFUnRar c;
    // Whatever the component held before is replaced where the wizard needs it.
    c.OverrideEvent = OR_NEVER;
    c.SetMode(DFRAR_LIST);
    c.Directory = "C:\\elsewhere";
    c.FileList = {"C:\\elsewhere\\a.txt"};
    // Only the library calls made by ExtractRarWith itself are compared, so earlier log lines are
    // dropped.
    Fake().log.clear();
    EXPECT_TRUE(ExtractRarWith(c, archiveWin));
    // The library fills the staging folder inside the install folder as the current folder.
    const std::string process = "process 2 . null";
    // The expected order is open in mode 1 with a 65536-byte comment buffer, callback registration
    // with user data 0, the deciphered built-in password, then read and process for each entry
    // until read 2 returns 10, and finally close.
    EXPECT_EQ(Fake().log,
              (std::vector<std::string>{"open " + archiveHost + " mode=1 result=0 cmtbufsize=65536 cmtsize=0 cmtstate=0",
                                        "callback user=0", "password " + DecipherString(EncipheredArchivePassword),
                                        "read 0 -> 0", process, "read 1 -> 0", process, "read 2 -> 10", "close"}));
    // After the run the component holds the archive, the install folder, the always-overwrite
    // policy and extract mode, and every interactive prompt is switched off.
    EXPECT_EQ(c.FileName, archiveWin);
    EXPECT_EQ(c.Directory, InstallDir);
    EXPECT_EQ(c.OverrideEvent, OR_ALWAYS);
    EXPECT_EQ(c.Mode(), DFRAR_EXTRACT);
    EXPECT_FALSE(c.CanProgress);
    EXPECT_FALSE(c.PromptForPass);
    EXPECT_FALSE(c.PromptForVolumn);
}

namespace {

// Builds a library callback that asks for the next volume in ask mode, with a name already filled
// in, so a case can show a volume request just before an error.
fakeunrar::Callback AskForTheNextVolume()
{
    fakeunrar::Callback ask;
    ask.msg = UCM_CHANGEVOLUME;
    ask.mode = RAR_VOL_ASK;
    ask.preset = "/vol/archive.part2.rar";
    return ask;
}

}  // namespace

// Table-driven: each case changes the fake's default two-entry archive in one way and names the
// reason the run must report.
TEST_F(RarExtractEntry, AnythingShortOfTheWholeArchiveIsAFailureWithItsReason)
{
    // what labels the trace, script edits the fake's state before the run, and reason is the exact
    // text expected in the result.
    struct Case {
        const char* what;
        void (*script)(fakeunrar::State&);
        std::string reason;
    };
    const std::string damaged = "The archive is damaged.";
    const std::string wrongPassword = "The password is wrong.";
    const std::vector<Case> cases = {
        {"an entry's error", [](fakeunrar::State& s) { s.entries[1].processResult = 12; }, damaged},
        {"an entry's result without a text", [](fakeunrar::State& s) { s.entries[0].processResult = 23; },
         "A file that the archive refers to is missing."},
        {"a code the library has no name for", [](fakeunrar::State& s) { s.entries[0].processResult = 30; },
         "The RAR library reported error 30."},
        {"a broken header", [](fakeunrar::State& s) { s.entries[1].headerCode = 12; }, damaged},
        {"a header code without a text", [](fakeunrar::State& s) { s.entries[0].headerCode = 22; },
         "The archive needs a password."},
        {"a failed open", [](fakeunrar::State& s) {
             // The open gives no handle and result 13, and that maps to the same damaged text that
             // entry code 12 produces.
             s.openGivesNoHandle = true;
             s.openResult = 13;
         }, damaged},
        {"no handle without a result", [](fakeunrar::State& s) { s.openGivesNoHandle = true; },
         "The archive cannot be opened."},
        {"a close error", [](fakeunrar::State& s) { s.closeResult = 17; }, "The archive could not be closed."},
        {"a missing volume nobody supplies", [](fakeunrar::State& s) {
             // The volume request comes during processing, and then processing fails with 15.
             s.entries[0].onProcess = {AskForTheNextVolume()};
             s.entries[0].processResult = 15;
         }, "A volume of the archive is missing."},
        {"the same, worded as damaged data", [](fakeunrar::State& s) {
             // Here the request comes during the header read, followed by header code 12. The
             // earlier volume request decides the reason, not the damaged-data code.
             s.entries[1].onRead = {AskForTheNextVolume()};
             s.entries[1].headerCode = 12;
         }, "A volume of the archive is missing."},
        // A wrong key: RAR 5 with a check value says so, RAR 4 sees a CRC error on the data.
        {"the library's wrong-password code", [](fakeunrar::State& s) { s.entries[0].processResult = 24; },
         wrongPassword},
        {"a CRC error on encrypted data", [](fakeunrar::State& s) {
             // The same code 12 as the first case, but on an encrypted entry, now reads as a wrong
             // password.
             s.entries[1].flags = RHDF_ENCRYPTED;
             s.entries[1].processResult = 12;
         }, wrongPassword},
        {"encrypted headers that read as broken", [](fakeunrar::State& s) {
             // With encrypted headers, a broken-looking header is also blamed on the password.
             s.archiveFlags = ROADF_ENCHEADERS;
             s.entries[0].headerCode = 12;
         }, wrongPassword},
        {"encrypted headers, wrong-password code", [](fakeunrar::State& s) {
             s.archiveFlags = ROADF_ENCHEADERS;
             s.entries[0].headerCode = 24;
         }, wrongPassword},
        {"encrypted data in an unknown format", [](fakeunrar::State& s) {
             // Code 14 gives two different texts depending only on whether the entry is encrypted;
             // the next case is the plain variant.
             s.entries[0].flags = RHDF_ENCRYPTED;
             s.entries[0].processResult = 14;
         }, "The RAR library cannot decrypt the archive."},
        {"plain data in an unknown format", [](fakeunrar::State& s) { s.entries[0].processResult = 14; },
         "The archive is in a format the RAR library does not know."},
        {"a write error with room to spare", [](fakeunrar::State& s) { s.entries[0].processResult = 19; },
         "A file could not be written."},
        {"a write error on a file larger than the disk's room", [](fakeunrar::State& s) {
             // With the same write error 19, the entry's unpacked size alone switches the reason
             // from a write failure to a lack of disk space.
             s.entries[0].unpSizeHigh = 0x100000;  // 4 PiB
             s.entries[0].processResult = 19;
         }, "There is not enough space on the disk."},
        {"a file that cannot be made, larger than the disk's room", [](fakeunrar::State& s) {
             // Create error 16 on an oversized entry is reported as lack of space too, here on the
             // second entry.
             s.entries[1].unpSizeHigh = 0x100000;
             s.entries[1].processResult = 16;
         }, "There is not enough space on the disk."},
    };
    // Each case resets the fake and uses a fresh component, so no fault or component state carries
    // over into the next case.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Fake().Reset();
        Fake().entries = {FileEntry("a.txt"), FileEntry("b.txt")};
        k.script(Fake());
        TDFUnRar c;
        // ExtractResult carries whole, which is false unless every entry came out, and reason, the
        // text explaining the failure.
        ExtractResult r = ExtractRarWith(c, archiveWin);
        EXPECT_FALSE(r.whole);
        EXPECT_EQ(r.reason, k.reason);
    }
    // And the same archive without a fault is a success, with no reason.
    Fake().Reset();
    Fake().entries = {FileEntry("a.txt"), FileEntry("b.txt")};
    TDFUnRar c;
    ExtractResult r = ExtractRarWith(c, archiveWin);
    EXPECT_TRUE(r.whole);
    EXPECT_EQ(r.reason, "");
}

// Only three of the combinations are exercised. Code 12 is a wrong password only if the entry is
// encrypted and a password was given.
TEST_F(RarExtractEntry, ACrcErrorCountsAsAWrongPasswordOnlyWithEncryptedDataAndAPassword)
{
    struct Case {
        const char* what;
        bool encrypted;
        bool password;
        std::string reason;
    };
    for (const Case& k : {Case{"encrypted, password given", true, true, "The password is wrong."},
                          Case{"encrypted, no password", true, false, "The archive needs a password."},
                          Case{"plain, password given", false, true, "The archive is damaged."}}) {
        SCOPED_TRACE(k.what);
        Fake().Reset();
        Fake().entries = {FileEntry("a.txt")};
        Fake().entries[0].flags = k.encrypted ? RHDF_ENCRYPTED : 0;
        Fake().entries[0].processResult = 12;
        // Without a password the fake asks for one during processing, and that request makes the
        // reason "needs a password" instead of "wrong".
        if (!k.password) {
            fakeunrar::Callback ask;
            ask.msg = UCM_NEEDPASSWORD;
            Fake().entries[0].onProcess = {ask};
        }
        TDFUnRar c;
        // Calls the component directly instead of through ExtractRarWith, which supplies its own
        // password, so the test controls whether a password is set.
        c.FileName = archiveWin;
        c.Directory = destWin;
        if (k.password)
            c.Password = "a password";
        c.Extract();
        // LastExtractResult returns the outcome of the most recent Extract call.
        EXPECT_EQ(c.LastExtractResult().reason, k.reason);
    }
}

TEST_F(RarExtractEntry, ACommentReportIsHeardButTheFilesDecideWhetherTheRunIsWhole)
{
    // The open's comment state concerns the comment alone: every file still comes out.
    for (std::uint32_t state : {20u, 11u, 12u, 14u}) {
        SCOPED_TRACE(state);
        Fake().Reset();
        Fake().entries = {FileEntry("a.txt"), FileEntry("b.txt")};
        Fake().cmtState = state;
        reports.clear();
        TDFUnRar c;
        // Record attaches a handler that appends each report to reports.
        Record(c);
        EXPECT_TRUE(ExtractRarWith(c, archiveWin));
        // Exactly one report arrives, and it carries the comment state as its id. Both entries are
        // still processed, and no comment text is kept.
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].id, static_cast<int>(state));
        EXPECT_EQ(LogLines("process").size(), 2u);
        EXPECT_EQ(c.ArchivComment(), "");
        EXPECT_EQ(c.CommentSize(), 0u);

        // A file's error after such a report still fails the run.
        Fake().Reset();
        Fake().entries = {FileEntry("a.txt"), FileEntry("b.txt")};
        Fake().cmtState = state;
        Fake().entries[1].processResult = 12;
        EXPECT_FALSE(ExtractRarWith(c, archiveWin));
    }
}

// The only loader candidate does not exist, so loading fails. The empty fake log shows that no
// library call was made.
TEST_F(RarExtractEntry, WithoutTheLibraryItFailsAtOnce)
{
    win::SetLibraryCandidates("unrar.dll", {"/nonexistent/libunrar.so"});
    TDFUnRar c;
    ExtractResult r = ExtractRarWith(c, archiveWin);
    EXPECT_FALSE(r.whole);
    EXPECT_EQ(r.reason, "The RAR library could not be loaded.");
    EXPECT_TRUE(Fake().log.empty());
}

// Entry error 18 produces one report with its text and code, and the run fails.
TEST_F(RarExtractEntry, AHandlerOnTheComponentStillHearsEveryReportAndStaysAssigned)
{
    Fake().entries = {FileEntry("a.txt")};
    Fake().entries[0].processResult = 18;
    TDFUnRar c;
    Record(c);
    EXPECT_FALSE(ExtractRarWith(c, archiveWin));
    EXPECT_EQ(reports, (std::vector<Report>{{"Lesefehler", 18}}));
    // After the run the handler is still set, and a second Extract adds exactly one more report,
    // which shows it is still the test's own handler.
    ASSERT_TRUE(c.OnError);
    c.Extract();  // the handler is the test's again, not a counting wrapper that outlived the run
    EXPECT_EQ(reports.size(), 2u);
}

#ifdef UNRAR_STANDIN_PATH

namespace {

using rartest::RarFormat;
using rartest::RarOptions;
using rartest::VolumeNames;
using rartest::writeRar;

// Helpers that build archive entries: File holds data, and Folder is marked as a directory with no
// data.
rartest::RarEntry File(const std::string& name, const std::string& data)
{
    rartest::RarEntry e;
    e.name = name;
    e.data = data;
    return e;
}

rartest::RarEntry Folder(const std::string& name)
{
    rartest::RarEntry e;
    e.name = name;
    e.directory = true;
    return e;
}

// Produces n deterministic pseudo-random bytes. The seed is first scrambled by a multiplication,
// then each byte advances a linear congruential step and keeps the state bits from bit 23 upward.
// The same seed always gives the same bytes, and n of 0 gives an empty string.
std::string Noise(std::size_t n, unsigned seed)
{
    std::string s(n, '\0');
    unsigned x = seed * 2654435761u + 1;
    for (char& c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 23);
    }
    return s;
}

// What a tree should hold after extracting these entries: files, folders and the folders
// that nested names imply.
std::map<std::string, std::string> Expected(const std::vector<rartest::RarEntry>& entries)
{
    // Keys are generic paths with forward slashes, and folders map to "<dir>". For "data/level
    // one/level two/deep file.bin", the loop adds "data/level one/level two", then "data/level
    // one", then "data". Duplicates, such as the explicit "data" folder, simply collapse into one
    // key.
    std::map<std::string, std::string> out;
    for (const auto& e : entries) {
        fs::path p(e.name);
        for (fs::path parent = p.parent_path(); !parent.empty(); parent = parent.parent_path())
            out[parent.generic_string()] = "<dir>";
        out[p.generic_string()] = e.directory ? "<dir>" : e.data;
    }
    return out;
}

// Covers CRLF text, an empty folder, three levels of nesting, a zero-byte file, a UTF-8 name, and
// files of 70000 and 300000 bytes. The two large files are bigger than the 50000-byte volumes used
// below, so they have to span volumes.
std::vector<rartest::RarEntry> SampleEntries()
{
    return {File("readme.txt", "Hallo\r\nWelt\r\n"),
            Folder("empty folder"),
            Folder("data"),
            File("data/level one/level two/deep file.bin", Noise(70000, 1)),
            File("data/zero.bin", ""),
            File("Umlaut \xC3\xA4\xC3\xB6\xC3\xBC.txt", "text"),
            File("data/big.bin", Noise(300000, 2))};
}

// Runs every end-to-end test once per RAR format given by the parameter.
class StandinRun : public ::testing::TestWithParam<RarFormat> {
protected:
    void SetUp() override
    {
        // Points the loader at the library named by UNRAR_STANDIN_PATH. TearDown clears the list
        // again so later suites cannot load it by accident.
        win::SetLibraryCandidates("unrar.dll", {UNRAR_STANDIN_PATH});
        ResetSetupState();
        fs::create_directories(machine.DriveC() / "Setup" / "data");
        // installHost is the host-side path of the same folder that InstallDir names in Windows
        // form.
        installHost = machine.DriveC() / "Games" / "Install Dir";
        InstallDir = "C:\\Games\\Install Dir";
        archiveDir = machine.DriveC() / "Setup" / "data";
    }
    void TearDown() override
    {
        ResetSetupState();
        win::SetLibraryCandidates("unrar.dll", {});
    }
    RarOptions Options() const
    {
        RarOptions o;
        o.format = GetParam();
        return o;
    }
    // Extracts through the component the way the wizard does; the reports it made.
    bool Extract(const std::string& archiveHost, std::vector<Report>* seen = nullptr)
    {
        TDFUnRar c;
        if (seen)
            c.OnError = [seen](TDFUnRar*, const std::string& m, int id) { seen->push_back({m, id}); };
        return ExtractRarWith(c, TempMachine::Win(archiveHost)).whole;
    }

    TempMachine machine;
    fs::path installHost, archiveDir;
};

}  // namespace

// Checks that the program's record declarations and the library's agree on every field offset and
// on record sizes.
TEST(StandinLayout, TheFieldsTheProgramUsesLieWhereTheStandinPutsThem)
{
    // Both declare the library's records on their own: every field must lie at the same
    // place and the records must have the same size.
    std::vector<std::size_t> ours = {offsetof(TRARHeaderData, ArcName),    offsetof(TRARHeaderData, FileName),
                                     offsetof(TRARHeaderData, Flags),      offsetof(TRARHeaderData, PackSize),
                                     offsetof(TRARHeaderData, UnpSize),    offsetof(TRARHeaderData, HostOS),
                                     offsetof(TRARHeaderData, FileCRC),    offsetof(TRARHeaderData, FileTime),
                                     offsetof(TRARHeaderData, UnpVer),     offsetof(TRARHeaderData, Method),
                                     offsetof(TRARHeaderData, FileAttr),   offsetof(TRARHeaderData, CmtBuf),
                                     offsetof(TRARHeaderData, CmtBufSize), offsetof(TRARHeaderData, CmtSize),
                                     offsetof(TRARHeaderData, CmtState)};
    EXPECT_EQ(standinlayout::HeaderOffsets(), ours);
    EXPECT_EQ(standinlayout::HeaderSize(), sizeof(TRARHeaderData));
    EXPECT_EQ(standinlayout::OpenDataSize(), sizeof(TRAROpenArchiveData));

    std::vector<std::size_t> openOurs = {offsetof(TRAROpenArchiveData, ArcName),    offsetof(TRAROpenArchiveData, OpenMode),
                                         offsetof(TRAROpenArchiveData, OpenResult), offsetof(TRAROpenArchiveData, CmtBuf),
                                         offsetof(TRAROpenArchiveData, CmtBufSize), offsetof(TRAROpenArchiveData, CmtSize),
                                         offsetof(TRAROpenArchiveData, CmtState)};
    EXPECT_EQ(standinlayout::OpenDataOffsets(), openOurs);
    // The library's volume name buffer may be larger than the program's RarVolumeNameSize, but it
    // must not be smaller.
    EXPECT_GE(standinlayout::VolumeNameBufferSize(), RarVolumeNameSize);

    EXPECT_EQ(standinlayout::HeaderExOffsets(), (std::vector<std::size_t>{RAR_HEADER_EX_OFFSETS(TRARHeaderDataEx)}));
    EXPECT_EQ(standinlayout::HeaderExSize(), sizeof(TRARHeaderDataEx));
    using O = TRAROpenArchiveDataEx;
    EXPECT_EQ(standinlayout::OpenDataExOffsets(),
              (std::vector<std::size_t>{offsetof(O, ArcName), offsetof(O, ArcNameW), offsetof(O, OpenMode),
                                        offsetof(O, OpenResult), offsetof(O, CmtBuf), offsetof(O, CmtBufSize),
                                        offsetof(O, CmtSize), offsetof(O, CmtState), offsetof(O, Flags),
                                        offsetof(O, Callback), offsetof(O, UserData), offsetof(O, OpFlags),
                                        offsetof(O, CmtBufW), offsetof(O, Reserved)}));
    EXPECT_EQ(standinlayout::OpenDataExSize(), sizeof(TRAROpenArchiveDataEx));
}

// A sound archive has to extract to exactly the expected tree without a single report.
TEST_P(StandinRun, ExtractsTheWholeTreeByteForByte)
{
    auto entries = SampleEntries();
    std::string arc = (archiveDir / "product.rar").string();
    writeRar(arc, entries, Options());
    std::vector<Report> seen;
    EXPECT_TRUE(Extract(arc, &seen));
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(Tree(installHost), Expected(entries));
}

// The first run's result is altered by changing one file and deleting another. The second run must
// restore both, which relies on the always-overwrite policy.
TEST_P(StandinRun, ASecondRunOverwritesTheFirst)
{
    auto entries = SampleEntries();
    std::string arc = (archiveDir / "product.rar").string();
    writeRar(arc, entries, Options());
    ASSERT_TRUE(Extract(arc));
    TempMachine::WriteHostFile(installHost / "readme.txt", "changed");
    fs::remove(installHost / "data" / "big.bin");
    EXPECT_TRUE(Extract(arc));
    EXPECT_EQ(Tree(installHost), Expected(entries));
}

TEST_P(StandinRun, VolumeSetsInBothNamingSchemes)
{
    // Both naming schemes are checked, each from an empty install folder and in its own archive
    // folder so their volume names cannot collide.
    for (VolumeNames naming : {VolumeNames::PartN, VolumeNames::OldStyle}) {
        SCOPED_TRACE(naming == VolumeNames::PartN ? "partN" : "old style");
        fs::remove_all(installHost);
        auto entries = SampleEntries();
        RarOptions o = Options();
        o.volumeSize = 50000;
        o.naming = naming;
        fs::path dir = archiveDir / (naming == VolumeNames::PartN ? "p" : "o");
        fs::create_directories(dir);
        // With 50000-byte volumes the sample needs several volumes, and the assertion confirms the
        // set really spans at least three.
        auto volumes = writeRar((dir / "set.rar").string(), entries, o);
        ASSERT_GE(volumes.size(), 3u);
        // Extraction is started from the first volume only, so the library has to find the rest by
        // itself.
        EXPECT_TRUE(Extract(volumes[0]));
        EXPECT_EQ(Tree(installHost), Expected(entries));
    }
}

TEST_P(StandinRun, NamesThatLeaveTheInstallFolderAreRefusedAndTheRunFails)
{
    // Three ways out of the install folder are tried: climbing up directly, climbing up after
    // descending, and an absolute path.
    for (const std::string hostile : {"../escaped.txt", "data/../../escaped.txt", "/tmp/absolute-entry.txt"}) {
        SCOPED_TRACE(hostile);
        fs::remove_all(installHost);
        std::vector<rartest::RarEntry> entries = {File("first.txt", "first"), File(hostile, "must not land"),
                                                  File("last.txt", "last")};
        std::string arc = (archiveDir / "hostile.rar").string();
        writeRar(arc, entries, Options());
        std::vector<Report> seen;
        EXPECT_FALSE(Extract(arc, &seen));
        // Only the hostile entry is reported, once, with create error 16; the harmless first and
        // last entries raise nothing.
        EXPECT_EQ(seen, (std::vector<Report>{{"Fehler beim Erstellen der Datei", 16}}));
        // Nothing of an archive that did not come out whole comes in.
        auto got = Tree(installHost);
        // first.txt was listed before the hostile entry, yet it is absent, so a failed run leaves
        // none of its files behind.
        EXPECT_EQ(got.count("first.txt"), 0u);
        for (const auto& [name, data] : got)
            EXPECT_NE(data, "must not land") << name;
        EXPECT_FALSE(fs::exists(installHost.parent_path() / "escaped.txt"));
        EXPECT_FALSE(fs::exists(machine.DriveC() / "escaped.txt"));
        EXPECT_FALSE(fs::exists("/tmp/absolute-entry.txt"));
    }
}

TEST_P(StandinRun, DamagedMissingAndUnreadableArchivesFail)
{
    auto entries = SampleEntries();
    std::string good = (archiveDir / "good.rar").string();
    writeRar(good, entries, Options());

    // A file whose stored CRC is wrong.
    auto bad = entries;
    // Entry 3 is the 70000-byte file nested three folders deep.
    bad[3].corruptCrc = true;
    std::string crc = (archiveDir / "crc.rar").string();
    writeRar(crc, bad, Options());
    std::vector<Report> seen;
    EXPECT_FALSE(Extract(crc, &seen));
    EXPECT_EQ(seen, (std::vector<Report>{{"Fehlerhafte Daten", 12}}));

    // Cut short in the middle of the data.
    std::string whole = TempMachine::ReadHostFile(good);
    // Keeps only the first half of a sound archive, so reading stops partway through the data.
    TempMachine::WriteHostFile(archiveDir / "cut.rar", whole.substr(0, whole.size() / 2));
    EXPECT_FALSE(Extract((archiveDir / "cut.rar").string()));

    // Not an archive, and no file at all.
    TempMachine::WriteHostFile(archiveDir / "text.rar", "this is no archive at all");
    seen.clear();
    EXPECT_FALSE(Extract((archiveDir / "text.rar").string(), &seen));
    EXPECT_EQ(seen, (std::vector<Report>{{"Fehlerhaftes Archiv", 13}}));
    seen.clear();
    // A path with no file behind it is reported as a volume error, code 15, not as a damaged
    // archive.
    EXPECT_FALSE(Extract((archiveDir / "missing.rar").string(), &seen));
    EXPECT_EQ(seen, (std::vector<Report>{{"Volumn-Fehler", 15}}));

    // An entry the stand-in cannot decrypt.
    auto enc = entries;
    // Entry 0 is the readme.
    enc[0].encrypted = true;
    std::string encrypted = (archiveDir / "enc.rar").string();
    writeRar(encrypted, enc, Options());
    EXPECT_FALSE(Extract(encrypted));

    // A volume missing from the set: nobody can supply it, so the run ends instead of asking
    // again and again.
    RarOptions o = Options();
    o.volumeSize = 50000;
    fs::create_directories(archiveDir / "v");
    auto volumes = writeRar((archiveDir / "v" / "set.rar").string(), entries, o);
    ASSERT_GE(volumes.size(), 3u);
    // The second volume is removed, so the chain breaks right after the first one.
    fs::remove(volumes[1]);
    seen.clear();
    EXPECT_FALSE(Extract(volumes[0], &seen));
    // A single report shows the run asked once and then stopped.
    EXPECT_EQ(seen, (std::vector<Report>{{"Volumn-Fehler", 15}}));
}

// Gives the two parameter values the readable names Rar4 and Rar5 in the test names.
INSTANTIATE_TEST_SUITE_P(Formats, StandinRun, ::testing::Values(RarFormat::Rar4, RarFormat::Rar5),
                         [](const auto& info) { return info.param == RarFormat::Rar4 ? "Rar4" : "Rar5"; });

#endif
