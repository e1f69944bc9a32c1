// The install engine against a temporary machine: real 7z archives, RAR archives from the test
// writer, small programs that record their starts, the registry and the manifest it writes.
#include <QApplication>
#include <acl/libacl.h>
#include <algorithm>
#include <sys/acl.h>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>

#include "Attributes.h"
#include "FullDisk.h"
#include "InstallFixture.h"
#include "UMessageName.h"
#include "MessageBox.h"
#include "RarWriter.h"
#include "Registry.h"
#include "RegistryStore.h"
#include "SmallDisk.h"
#include "TreeSnapshot.h"
#include "UfrmWnd5.h"

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

namespace {

// Opens the key read-only under the given root. It returns "<no key>" when the open fails and "<no
// value>" when the name is absent, so a test can tell a deleted key from a key without the value,
// as the checks after the failed fresh install do.
std::string ReadValue(win::HKEY root, const std::string& key, const std::string& name)
{
    win::Registry reg(win::KEY_READ);
    reg.RootKey = root;
    if (!reg.OpenKeyReadOnly(key))
        return "<no key>";
    std::string value = reg.ValueExists(name) ? reg.ReadString(name) : "<no value>";
    reg.CloseKey();
    return value;
}

// Collects the SIDs of the HKLM key's access entries in the order GetKeyAccessList gives them.
// When the list cannot be read the result is empty, so it can never equal the two expected grants.
Lines KeyGrants(const std::string& key)
{
    std::vector<win::RegAccessEntry> entries;
    Lines sids;
    if (win::GetKeyAccessList(win::HKEY_LOCAL_MACHINE, key, entries))
        for (const auto& e : entries)
            sids.push_back(e.sid);
    return sids;
}

// Returns getfacl's text for a host folder, with -c dropping the header and -p keeping absolute
// names. If popen fails or getfacl errors, whose stderr is discarded, the text is empty, and a
// find for "group:users:rwx" then gives npos, the same as a folder without the grant.
std::string HostAcl(const fs::path& folder)
{
    std::string text;
    if (FILE* p = ::popen(("getfacl -cp '" + folder.string() + "' 2>/dev/null").c_str(), "r")) {
        char buf[256];
        // Reads in 256-byte pieces and appends each, so ACL lines longer than the buffer still
        // come out whole.
        while (std::fgets(buf, sizeof buf, p))
            text += buf;
        ::pclose(p);
    }
    return text;
}

// Keeps the keys of one section, in order, as "key=value".
Lines SectionLines(const Lines& manifest, const std::string& section)
{
    Lines out;
    for (const std::string& line : manifest)
        if (line.rfind(section + "|", 0) == 0)
            out.push_back(line.substr(section.size() + 1));
    return out;
}

// The fixture that each test below runs in; InstallFixture supplies the temporary machine, the
// manifest and InstallSelected. This class adds RAR writing, a product disc and one shared
// RecordingView.
class Engine : public InstallFixture {
protected:
    void WriteRar(const fs::path& archive, const std::string& name, const std::string& data)
    {
        // writeRar gets only a file path, so the folder is made first; "ofa" under the disc, for
        // one, does not exist beforehand.
        fs::create_directories(archive.parent_path());
        rartest::RarEntry entry;
        entry.name = name;
        entry.data = data;
        rartest::writeRar(archive.string(), {entry});
    }
    // A CD-ROM drive E: holding the product disc.
    fs::path InsertProductDisc()
    {
        fs::path disc = machine.root / "disc";
        fs::create_directories(disc);
        // Writes the whole drive table: C fixed at the machine's drive folder, and E as a CD-ROM
        // over the disc folder with the product's label. Any other drive set earlier is not in
        // this table.
        win::WriteDrives({{'C', machine.DriveC(), win::DRIVE_FIXED, ""}, {'E', disc, win::DRIVE_CDROM, "Orbis 3-7"}});
        return disc;
    }
    // Records what the engine reports: log lines, shown texts, the step maximum and count, and
    // whether it finished or stopped.
    RecordingView view;
};

TEST_F(Engine, FreshInstallExtractsRunsAndRecordsTheCheckedSections)
{
    MakeSevenZip(dataDir / "orbis-program.xvp", {{"bin/orbis.exe", "product"}, {"readme.txt", "base readme"}});
    WriteRar(dataDir / "textures.rar", "textures/sky.txt", "sky");
    MakeProgram(dataDir / "tool.exe");
    MakeProgram(dataDir / "hidden.exe");
    MakeProgram(install / "post.sh");
    // "Old 0.9" enters unchecked and already installed; the manifest written at the end keeps it
    // even though it does not run.
    AddSection("Old 0.9", "900", "false", "true", {{"Old files", "old.xvp", "xvp", "CD"}});
    // Items are name, file, type, then optionally location, command-line arguments, a program to
    // run afterwards and its arguments. Only this section is checked; its fifth item downloads
    // nothing to extract but names post.sh to run afterwards.
    AddSection("Base 1.0", "1000", "true", "false",
               {{"Program", "orbis-program.xvp", "xvp"},
                {"Textures", "textures.rar", "rar"},
                {"Tool", "tool.exe", "exe", "HDD", "/quiet \"two words\""},
                {"Hidden tool", "hidden.exe", "exehidden"},
                {"Download only", "extra.bin", "dl", "HDD", "none", "post.sh", "--from-setup"}},
               "false");
    // Neither checked nor installed, so it neither runs nor appears in the written manifest.
    AddSection("Optional 1.1", "1001", "false", "false", {{"Later", "later.xvp", "xvp"}});
    RecordingResponder answers;

    EXPECT_TRUE(InstallSelected(view));

    EXPECT_TRUE(answers.Texts().empty()) << answers.Texts().front();
    EXPECT_EQ(TempMachine::ReadHostFile(install / "bin" / "orbis.exe"), "product");
    EXPECT_EQ(TempMachine::ReadHostFile(install / "readme.txt"), "base readme");
    EXPECT_EQ(TempMachine::ReadHostFile(install / "textures" / "sky.txt"), "sky");
    EXPECT_EQ(TempMachine::ReadHostFile(install / "setup.cfg"), "config lines\r\n");
    // Each run is recorded as "program|working folder|arguments". The quotes in "/quiet \"two
    // words\"" group words and are not passed on. The hidden program gets no arguments. post.sh
    // runs in the install folder with ExeDir minus its last character, then "--from-setup".
    EXPECT_EQ(ProgramRuns(), (Lines{"tool.exe|" + dataDir.string() + "|/quiet two words",
                                    "hidden.exe|" + dataDir.string() + "|",
                                    "post.sh|" + install.string() + "|" + ExeDir.substr(0, ExeDir.size() - 1) +
                                        " --from-setup"}));
    // Sections are numbered from 0 in manifest order, so the only checked section, second in
    // order, is section 1.
    EXPECT_EQ(view.log, (Lines{"++ Installing section 1 with 5 items"}));
    EXPECT_EQ(view.shown, (Lines{"Program", "Textures", "Tool", "Hidden tool", "Download only",
                                 "Finishing installation...", "Done."}));
    // One step per item: 5 items give max 5 and 5 steps. The closing texts "Finishing
    // installation..." and "Done." add no step.
    EXPECT_EQ(view.max, 5);
    EXPECT_EQ(view.steps, 5);
    EXPECT_TRUE(view.finished);

    // A fresh install writes baseDir as InstallDir, and under the current user Q7Exe as InstallDir
    // plus "\bin\orbis.exe".
    EXPECT_EQ(ReadValue(win::HKEY_LOCAL_MACHINE, "SOFTWARE\\V7Eridu\\Orbis 3-7", "baseDir"), InstallDir);
    EXPECT_EQ(ReadValue(win::HKEY_CURRENT_USER, "SOFTWARE\\V7Eridu\\Settings", "Q7Exe"),
              InstallDir + "\\bin\\orbis.exe");
    // Both grants are on the product key, in this order.
    EXPECT_EQ(KeyGrants("SOFTWARE\\V7Eridu\\Orbis 3-7"), (Lines{"S-1-1-0", "S-1-5-32-545"}));
    std::string acl = HostAcl(install);
    // The install folder's ACL gains rwx for the users group and for others.
    EXPECT_NE(acl.find("group:users:rwx"), std::string::npos) << acl;
    EXPECT_NE(acl.find("other::rwx"), std::string::npos) << acl;

    // In memory the installed section turns unchecked and installed.
    EXPECT_EQ(InstalledManifest->GetKey("Base 1.0", "ischecked"), "false");
    EXPECT_EQ(InstalledManifest->GetKey("Base 1.0", "isinstalled"), "true");
    Lines written = ManifestOnDisk();
    // An installed section is written as 6 section keys plus 9 keys per item: 6 + 1 * 9 = 15 lines
    // for one item.
    EXPECT_EQ(SectionLines(written, "Old 0.9"),
              (Lines{"version=Old 0.9 version", "numversion=900", "date=2026-12-01", "ischecked=false",
                     "isoptional=true", "isinstalled=true", "name0=Old files", "location0=HDD", "filename0=old.xvp",
                     "type0=xvp", "cmdifexe0=none", "runfileafterinstall0=none", "runfileafterinstallcmd0=none",
                     "size0=100", "hash0=HASH0"}));
    Lines base = SectionLines(written, "Base 1.0");
    // 6 + 5 * 9 = 51 lines for the five items.
    ASSERT_EQ(base.size(), 6u + 5 * 9);
    EXPECT_EQ(Lines(base.begin(), base.begin() + 6),
              (Lines{"version=Base 1.0 version", "numversion=1000", "date=2026-12-01", "ischecked=false",
                     "isoptional=false", "isinstalled=true"}));
    // Index 6 + 4 * 9 + 5 = 47 is item 4's sixth key. Keys run name, location, filename, type,
    // cmdifexe, runfileafterinstall, so offset 5 is the post-install program.
    EXPECT_EQ(base[6 + 4 * 9 + 5], "runfileafterinstall4=post.sh");
    // 15 + 51 = 66 lines in all; "Optional 1.1" adds none.
    EXPECT_EQ(written.size(), 15u + base.size()) << "the not-installed section is left out";
}

TEST_F(Engine, NoSectionCheckedRewritesTheManifestWithTheInstalledOnes)
{
    AddSection("Old 0.9", "900", "false", "true", {{"Old files", "old.xvp", "xvp"}});
    AddSection("Optional 1.1", "1001", "false", "false", {{"Later", "later.xvp", "xvp"}});
    // A stale manifest on disk, which the run must replace rather than keep.
    TempMachine::WriteHostFile(install / "installed.ver", "stale");

    // With nothing checked the engine still succeeds; it does no item and writes no log line, but
    // rewrites the manifest.
    EXPECT_TRUE(InstallSelected(view));

    EXPECT_EQ(view.max, 0);
    EXPECT_EQ(view.steps, 0);
    EXPECT_TRUE(view.log.empty());
    Lines written = ManifestOnDisk();
    // Only the installed section is written: 15 lines, and nothing else.
    EXPECT_EQ(SectionLines(written, "Old 0.9").size(), 15u);
    EXPECT_EQ(written.size(), 15u);
}

TEST_F(Engine, UpdateOfAnExistingInstallKeepsBaseDirAndWritesQ7ExeAgain)
{
    {
        // The inner block ends reg's lifetime before the engine runs, with a baseDir that differs
        // from InstallDir.
        win::Registry reg;
        reg.RootKey = win::HKEY_LOCAL_MACHINE;
        ASSERT_TRUE(reg.OpenKey("SOFTWARE\\V7Eridu\\Orbis 3-7", true));
        reg.WriteString("baseDir", "D:\\Where it was");
    }
    ExistingInstall = true;
    MarkInstalled();
    AddSection("Update 1.1", "1001", "true", "false", {{"Nothing to extract", "notes.txt", "dl"}});

    EXPECT_TRUE(InstallSelected(view));

    // On an update baseDir keeps its earlier value, while Q7Exe is written from InstallDir, not
    // from baseDir.
    EXPECT_EQ(ReadValue(win::HKEY_LOCAL_MACHINE, "SOFTWARE\\V7Eridu\\Orbis 3-7", "baseDir"), "D:\\Where it was");
    EXPECT_EQ(ReadValue(win::HKEY_CURRENT_USER, "SOFTWARE\\V7Eridu\\Settings", "Q7Exe"),
              InstallDir + "\\bin\\orbis.exe");
    // The grants are set again on the existing key.
    EXPECT_EQ(KeyGrants("SOFTWARE\\V7Eridu\\Orbis 3-7"), (Lines{"S-1-1-0", "S-1-5-32-545"}));
}

TEST_F(Engine, ItemsOnAnInvalidSourceGetTheMessageOfTheirType)
{
    MakeProgram(install / "post.sh");
    // Every item is on the "www" source. The first and last name post.sh to run afterwards, with
    // arguments "none" and "go".
    AddSection("Online", "1000", "true", "false",
               {{"A", "a.xvp", "xvp", "www", "none", "post.sh", "none"},
                {"B", "b.rar", "rar", "www"},
                {"C", "c.exe", "exe", "www", "-x"},
                {"D", "d.exe", "exehidden", "www"},
                {"E", "e.dat", "dl", "www", "none", "post.sh", "go"}});
    RecordingResponder answers;

    EXPECT_TRUE(InstallSelected(view));

    const std::string exeDir = ExeDir.substr(0, ExeDir.size() - 1);
    // The message depends on the type. Archives name only the file. exe and exehidden give "www;
    // file arguments", with "none" when no arguments were given. A post-install program gives
    // "www; program " and its arguments: nothing for "none", and the quoted ExeDir then "go" for
    // the last item. A's post-install message follows its own at once; the dl item has only the
    // post-install message.
    EXPECT_EQ(answers.Texts(), (Lines{"File is on invalid source: a.xvp",
                                      "File to execute after extraction is on invalid source: www; post.sh ",
                                      "File is on invalid source: b.rar",
                                      "File to execute is on invalid source: www; c.exe -x",
                                      "File to execute is on invalid source: www; d.exe none",
                                      "File to execute after extraction is on invalid source: www; post.sh \"" +
                                          exeDir + "\" go"}));
    // Nothing runs from an invalid source, yet each of the 5 items still counts as a step.
    EXPECT_TRUE(ProgramRuns().empty());
    EXPECT_EQ(view.steps, 5);
}

TEST_F(Engine, RarOnTheDiscGoesThrough7ZipAndDiscProgramsRunFromItsDataFolder)
{
    fs::path disc = InsertProductDisc();
    // The same RAR format on the disc and in the data folder; the disc one goes through 7-Zip and
    // both must come out.
    WriteRar(disc / "ofa" / "disc.rar", "from-disc.txt", "disc");
    WriteRar(dataDir / "local.rar", "from-data.txt", "data");
    MakeSevenZip(disc / "ofa" / "disc.xvp", {{"disc7z.txt", "7z from disc"}});
    MakeProgram(disc / "data" / "disc.exe");
    AddSection("Base", "1000", "true", "false",
               {{"Disc RAR", "disc.rar", "rar", "CD"},
                {"Data RAR", "local.rar", "rar", "HDD"},
                {"Disc 7z", "disc.xvp", "xvp", "CD"},
                {"Disc program", "disc.exe", "exe", "CD"}});
    // Both disc folders are passed to SealItems for the section before the run.
    SealItems(*InstalledManifest, "Base", disc / "ofa");
    SealItems(*InstalledManifest, "Base", disc / "data");
    RecordingResponder answers;

    EXPECT_TRUE(InstallSelected(view));

    EXPECT_TRUE(answers.Texts().empty()) << answers.Texts().front();
    EXPECT_EQ(TempMachine::ReadHostFile(install / "from-disc.txt"), "disc");
    EXPECT_EQ(TempMachine::ReadHostFile(install / "from-data.txt"), "data");
    EXPECT_EQ(TempMachine::ReadHostFile(install / "disc7z.txt"), "7z from disc");
    // A program on the disc runs with the disc's data folder as its working folder, not the ofa
    // folder its archives come from.
    EXPECT_EQ(ProgramRuns(), (Lines{"disc.exe|" + (disc / "data").string() + "|"}));
    EXPECT_EQ(InstalledManifest->GetKey("Base", "isinstalled"), "true");
}

// Refuses to open the product key for the first `refusals` opens, then lets every open through.
class RefusingGate : public win::RegistryGate {
public:
    // refusals counts down one per refused open and never drops below 0.
    explicit RefusingGate(int refusals) : refusals_(refusals) {}
    bool MayOpen(win::HKEY, const std::string& path, win::DWORD) override
    {
        // Only paths naming the product key are counted, and every open passes once the count is
        // 0. With 1, the first product-key open is refused and the second passes.
        if (path.find("Orbis 3-7") == std::string::npos || refusals_ == 0)
            return true;
        --refusals_;
        return false;
    }

private:
    int refusals_;
};

TEST_F(Engine, KeyGrantWarningsOnlyWhenBothGrantsFail)
{
    // The key already exists here, so the engine creates nothing and only the grants open it.
    ExistingInstall = true;  // the key is there already; only the grants open it
    MarkInstalled();
    {
        win::Registry reg;
        reg.RootKey = win::HKEY_LOCAL_MACHINE;
        ASSERT_TRUE(reg.OpenKey("SOFTWARE\\V7Eridu\\Orbis 3-7", true));
    }
    // One refusal must give no warning; 1000 refusals cover every open in the run, so both grants
    // warn.
    for (int refusals : {1, 1000}) {
        SCOPED_TRACE(refusals);
        RefusingGate gate(refusals);
        win::SetRegistryGate(&gate);
        RecordingResponder answers;
        RecordingView run;
        EXPECT_TRUE(InstallSelected(run));
        // The gate is cleared before any ASSERT can return early, so no later test keeps a pointer
        // to this stack object.
        win::SetRegistryGate(nullptr);
        Lines texts = answers.Texts();
        if (refusals == 1) {
            EXPECT_TRUE(texts.empty()) << texts.front();
            continue;
        }
        ASSERT_EQ(texts.size(), 2u);
        // Each warning starts with this fixed text and then the GetLastError code, so the tests
        // match only the start with rfind at position 0.
        const std::string tail = " using \"Run as Administrator\" for the program to work properly. GetLastError ";
        EXPECT_EQ(texts[0].rfind("Warning: Registry key permission could not be set for user S-1-1-0. You may have to "
                                 "run Orbis" + tail, 0),
                  0u)
            << texts[0];
        EXPECT_EQ(texts[1].rfind("Warning: Registry key permission could not be set for user S-1-5-32-545. You may "
                                 "have to run Orbis" + tail, 0),
                  0u)
            << texts[1];
        // At least one character follows the last space, which is where the error code goes.
        EXPECT_GT(texts[1].size(), texts[1].rfind(' ') + 1) << "ends with the error code";
    }
}

TEST_F(Engine, FailedItemsAreReportedAndTheirSectionStaysOffered)
{
    MakeSevenZip(dataDir / "good.xvp", {{"good.txt", "good"}});
    // 20000 bytes of 'a' make the archive large enough that cutting it in half leaves it damaged.
    MakeSevenZip(dataDir / "broken.xvp", {{"first.txt", std::string(20000, 'a')}, {"second.txt", "b"}});
    fs::resize_file(dataDir / "broken.xvp", fs::file_size(dataDir / "broken.xvp") / 2);
    WriteRar(dataDir / "bad.rar", "bad.txt", "x");
    // Cut to 30 bytes, the RAR is damaged too.
    fs::resize_file(dataDir / "bad.rar", 30);
    MakeSevenZip(dataDir / "other.xvp", {{"other.txt", "other"}});
    // Only "Good" can succeed; the others are a half archive, a cut RAR, a missing program and a
    // missing post-install program.
    AddSection("Update 1.1", "1001", "true", "false",
               {{"Broken", "broken.xvp", "xvp"},
                {"Good", "good.xvp", "xvp"},
                {"Bad RAR", "bad.rar", "rar"},
                {"Missing program", "missing.exe", "exe"},
                {"Missing post-install", "notes.txt", "dl", "HDD", "none", "missing.sh"}});
    AddSection("Update 1.2", "1002", "true", "false", {{"Other", "other.xvp", "xvp"}});
    RecordingResponder answers;

    EXPECT_TRUE(InstallSelected(view));

    // One message per failed item, in item order; the good archives give none.
    EXPECT_EQ(answers.Texts(), (Lines{"Unable to extract broken.xvp. The archive is damaged.",
                                      "Unable to extract bad.rar. The archive is damaged.",
                                      "Unable to start missing.exe.", "Unable to start missing.sh."}));
    EXPECT_EQ(TempMachine::ReadHostFile(install / "good.txt"), "good");
    EXPECT_EQ(TempMachine::ReadHostFile(install / "other.txt"), "other");
    // 5 items of the first section plus 1 of the second make 6 steps.
    EXPECT_EQ(view.steps, 6);
    // The failed section stays checked and not installed, so it is offered again, and it is left
    // out of the written manifest.
    EXPECT_EQ(InstalledManifest->GetKey("Update 1.1", "ischecked"), "true");
    EXPECT_EQ(InstalledManifest->GetKey("Update 1.1", "isinstalled"), "false");
    EXPECT_EQ(InstalledManifest->GetKey("Update 1.2", "isinstalled"), "true");
    Lines written = ManifestOnDisk();
    EXPECT_TRUE(SectionLines(written, "Update 1.1").empty());
    EXPECT_FALSE(SectionLines(written, "Update 1.2").empty());
    EXPECT_TRUE(view.finished);
    // The last line says that the install is not complete; what was installed is recorded.
    EXPECT_EQ(SectionsNotInstalled, 1);
    EXPECT_EQ(view.shown.back(), NotInstalledCompletelyLine(1));
    // baseDir is still written, because one section was installed.
    EXPECT_EQ(ReadValue(win::HKEY_LOCAL_MACHINE, "SOFTWARE\\V7Eridu\\Orbis 3-7", "baseDir"), InstallDir);
}

// A fresh install in which no section could be installed (every archive with a wrong password)
// leaves nothing that names an installation: the next start is a fresh install again.
TEST_F(Engine, AFreshInstallThatInstalledNothingLeavesNoProductKey)
{
    // Both archives take a password other than the one the engine uses, and -mhe=on encrypts the
    // headers too, so neither can be read.
    const std::string command = "cd '" + dataDir.string() + "' && echo x > w.txt && 7z a -bd -t7z -p'not the password' "
                                "-mhe=on wrong.xvp w.txt >/dev/null 2>&1 && 7z a -bd -t7z -p'not the password' "
                                "-mhe=on other.xvp w.txt >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    AddSection("Base 1.0", "1000", "true", "false", {{"Base", "wrong.xvp", "xvp"}});
    AddSection("Update 1.1", "1001", "true", "false", {{"Update", "other.xvp", "xvp"}});
    {
        // The maker's key holds another product: it stays.
        win::Registry reg;
        reg.RootKey = win::HKEY_LOCAL_MACHINE;
        // A sibling key under the same maker, which must outlive the cleanup.
        ASSERT_TRUE(reg.OpenKey("SOFTWARE\\V7Eridu\\Other product", true));
    }
    RecordingResponder answers;

    EXPECT_TRUE(InstallSelected(view));

    // One message per archive: 2 in all.
    ASSERT_EQ(answers.Texts().size(), 2u);
    EXPECT_EQ(answers.Texts()[0].rfind("Unable to extract wrong.xvp.", 0), 0u) << answers.Texts()[0];
    EXPECT_EQ(SectionsNotInstalled, 2);
    EXPECT_EQ(view.shown.back(), NotInstalledCompletelyLine(2));
    EXPECT_TRUE(view.finished);
    // With nothing installed, the product key, Q7Exe, setup.cfg, the manifest and the folder grant
    // are all absent afterwards, while the sibling key stays.
    EXPECT_EQ(ReadValue(win::HKEY_LOCAL_MACHINE, "SOFTWARE\\V7Eridu\\Orbis 3-7", "baseDir"), "<no key>");
    EXPECT_EQ(ReadValue(win::HKEY_LOCAL_MACHINE, "SOFTWARE\\V7Eridu\\Other product", "x"), "<no value>");
    EXPECT_EQ(ReadValue(win::HKEY_CURRENT_USER, "SOFTWARE\\V7Eridu\\Settings", "Q7Exe"), "<no key>");
    EXPECT_FALSE(fs::exists(install / "setup.cfg"));
    EXPECT_FALSE(fs::exists(install / "installed.ver"));
    EXPECT_EQ(HostAcl(install).find("group:users:rwx"), std::string::npos);

    // Without the maker's other product its key goes too.
    {
        win::Registry reg;
        reg.RootKey = win::HKEY_LOCAL_MACHINE;
        reg.DeleteKey("SOFTWARE\\V7Eridu\\Other product");
    }
    // A second run in a fresh view; the same responder still records it.
    RecordingView again;
    EXPECT_TRUE(InstallSelected(again));
    // 2 messages from the first run plus 2 from the second make 4.
    EXPECT_EQ(answers.Texts().size(), 4u);
    // With no sibling key left, the maker's key itself is removed.
    EXPECT_EQ(ReadValue(win::HKEY_LOCAL_MACHINE, "SOFTWARE\\V7Eridu", "x"), "<no key>");
}

// The setup.cfg copy is the mark that the folder is the installation's: when it cannot be
// written (a full disk), nothing else is done, and no product key names the folder.
TEST_F(Engine, AMarkThatCannotBeWrittenStopsBeforeAnythingElse)
{
    MakeSevenZip(dataDir / "base.xvp", {{"readme.txt", "base"}});
    // Runs a fresh install, then an update that already has baseDir pointing at InstallDir.
    for (bool update : {false, true}) {
        SCOPED_TRACE(update ? "an update" : "a fresh install");
        ExistingInstall = update;
        if (update) {
            MarkInstalled();
            win::Registry reg;
            reg.RootKey = win::HKEY_LOCAL_MACHINE;
            ASSERT_TRUE(reg.OpenKey("SOFTWARE\\V7Eridu\\Orbis 3-7", true));
            reg.WriteString("baseDir", InstallDir);
        }
        // A new manifest for a file that does not exist, so each pass starts with only the section
        // added below.
        delete InstalledManifest;
        InstalledManifest = new TVersionIni(InstallDir + "\\none.ver");
        AddSection("Base", "1000", "true", "false", {{"Base", "base.xvp", "xvp"}});
        // Taken after the registry setup, so the update's existing key belongs to the "before"
        // state.
        const auto before = ContentSnapshot(machine.root);
        RecordingResponder answers;
        RecordingView run;
        // Set to true so that a run which never returns false fails the check below.
        bool finished = true;
        {
            // While full is in scope, the write of setup.cfg fails with a not-enough-space error.
            FullDisk full(0);
            finished = InstallSelected(run);
        }
        EXPECT_FALSE(finished);
        const std::string reason = "Unable to copy setup.cfg into " + InstallDir +
                                   ". There is not enough space on the disk. Nothing has been installed.";
        // The same reason goes to the box and to the view's stopped list.
        EXPECT_EQ(answers.Texts(), Lines{reason});
        EXPECT_EQ(run.stopped, Lines{reason});
        EXPECT_FALSE(run.finished);
        // Identical content shows that no key, file or grant was made.
        EXPECT_EQ(ContentSnapshot(machine.root), before) << "no key, no file, no grant";
        EXPECT_EQ(run.steps, 0);
    }
}

TEST_F(Engine, UntrustedFileNamesAreRefusedAndNothingOutsideChanges)
{
    // What a name that climbs out would reach, if it were acted on.
    MakeSevenZip(machine.DriveC() / "x.xvp", {{"escaped.txt", "x"}});
    MakeSevenZip(machine.DriveC() / "Games" / "y.xvp", {{"escaped.txt", "y"}});
    MakeProgram(machine.DriveC() / "evil.sh");
    MakeProgram(machine.DriveC() / "Games" / "up.sh");
    std::set<std::string> before = Snapshot(machine.root);
    // 1 << 20 = 1,048,576 characters in one file name.
    const std::string big(1 << 20, 'n');
    // Names that climb out, are rooted, are empty, start with "\" or with "C:", and one that is
    // far too long.
    AddSection("Hostile", "1000", "true", "false",
               {{"Up", "..\\..\\x.xvp", "xvp"},
                {"Rooted", "C:\\x.xvp", "xvp"},
                {"Empty", "", "rar"},
                {"Up program", "sub\\..\\..\\..\\evil.sh", "exe"},
                {"Absolute post", "notes", "dl", "HDD", "none", "\\evil.sh"},
                {"Up post", "notes", "dl", "HDD", "none", "..\\up.sh"},
                {"Drive post", "notes", "dl", "HDD", "none", "C:evil.sh"},
                {"Long name", big, "xvp"}});
    RecordingResponder answers;

    EXPECT_TRUE(InstallSelected(view));

    Lines texts = answers.Texts();
    // One refusal per item: 8 messages.
    ASSERT_EQ(texts.size(), 8u);
    EXPECT_EQ(texts[0], "The file name \"..\\..\\x.xvp\" of Up is not allowed; it was not installed.");
    EXPECT_EQ(texts[4], "The file name \"\\evil.sh\" of Absolute post is not allowed; it was not installed.");
    // A megabyte of name is shown by its two ends, and the message still says why.
    EXPECT_EQ(texts[7], "The file name \"" + NameInMessage(big) + "\" of Long name is not allowed; it was not installed.");
    EXPECT_LT(texts[7].size(), 400u);
    // The same text is logged with "-- " in front.
    EXPECT_NE(std::find(view.log.begin(), view.log.end(), "-- " + texts[7]), view.log.end());
    EXPECT_TRUE(ProgramRuns().empty());
    EXPECT_FALSE(fs::exists(install / "escaped.txt"));
    std::set<std::string> after = Snapshot(machine.root);
    for (const std::string& p : before)
        EXPECT_TRUE(after.count(p)) << "lost: " << p;
    for (const std::string& p : after) {
        if (!before.count(p)) {
            // New paths are allowed only under the install folder, given relative to the machine
            // root.
            EXPECT_EQ(p.rfind("drive_c/Games/Orbis/", 0), 0u) << "new outside the install folder: " << p;
        }
    }
    EXPECT_EQ(InstalledManifest->GetKey("Hostile", "isinstalled"), "false");
}

TEST_F(Engine, FileDelFromAnArchiveRemovesInsideOnlyAndLinksAsLinks)
{
    fs::path outside = machine.DriveC() / "Games" / "outside";
    TempMachine::WriteHostFile(outside / "keep.txt", "keep");
    TempMachine::WriteHostFile(machine.DriveC() / "victim.txt", "victim");
    TempMachine::WriteHostFile(install / "old.txt", "old");
    TempMachine::WriteHostFile(install / "olddir" / "deep" / "f.txt", "f");
    TempMachine::WriteHostFile(install / "stays.txt", "stays");
    // Three links into the folder outside: one to a file and two to the folder itself.
    fs::create_symlink(outside / "keep.txt", install / "filelink");
    fs::create_symlink(outside, install / "dirlink");
    fs::create_symlink(outside, install / "passage");
    // file.del names a file, a folder in other case, escapes, an empty line, ".", a name through
    // the parent, two links, and a path through a link.
    MakeSevenZip(dataDir / "cleanup.xvp",
                 {{"file.del", "old.txt\r\nOLDDIR\r\n..\\..\\victim.txt\r\nC:\\victim.txt\r\n\r\n.\r\n..\\Orbis\r\n"
                               "filelink\r\ndirlink\r\npassage\\keep.txt\r\n"},
                  {"new.txt", "new"}});
    std::set<std::string> before = Snapshot(machine.root);
    AddSection("Cleanup", "1000", "true", "false", {{"Cleanup", "cleanup.xvp", "xvp"}});

    EXPECT_TRUE(InstallSelected(view));

    EXPECT_FALSE(fs::exists(install / "old.txt"));
    // "OLDDIR" removes olddir with its whole tree, so names match without regard to case.
    EXPECT_FALSE(fs::exists(install / "olddir"));
    // symlink_status checks the links themselves: both are gone, and the targets stay, as the
    // keep.txt check shows.
    EXPECT_FALSE(fs::exists(fs::symlink_status(install / "filelink")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(install / "dirlink")));
    // "passage\keep.txt" leads through a link, so it is refused and the link stays.
    EXPECT_TRUE(fs::is_symlink(install / "passage"));
    // file.del itself does not stay in the install folder.
    EXPECT_FALSE(fs::exists(install / "file.del"));
    EXPECT_EQ(TempMachine::ReadHostFile(install / "stays.txt"), "stays");
    EXPECT_EQ(TempMachine::ReadHostFile(install / "new.txt"), "new");
    EXPECT_EQ(TempMachine::ReadHostFile(outside / "keep.txt"), "keep");
    EXPECT_EQ(TempMachine::ReadHostFile(machine.DriveC() / "victim.txt"), "victim");
    std::set<std::string> after = Snapshot(machine.root);
    for (const std::string& p : before) {
        if (p.rfind("drive_c/Games/Orbis/", 0) != 0) {
            EXPECT_TRUE(after.count(p)) << "lost outside the install folder: " << p;
        }
    }
    // Only refused lines are logged, in file order; successful deletions add no log line.
    EXPECT_EQ(view.log, (Lines{"++ Installing section 0 with 1 items", "-- file.del: refused the line \"..\\..\\victim.txt\"",
                               "-- file.del: refused the line \"C:\\victim.txt\"", "-- file.del: refused the line \"\"",
                               "-- file.del: refused the line \".\"", "-- file.del: refused the line \"..\\Orbis\"",
                               "-- file.del: refused the line \"passage\\keep.txt\""}));
    EXPECT_EQ(InstalledManifest->GetKey("Cleanup", "isinstalled"), "true");
}

TEST_F(Engine, AFileDelWithAByteOrderMarkAndLinesThatNameNothing)
{
    TempMachine::WriteHostFile(install / "old.txt", "old");
    TempMachine::WriteHostFile(install / "older.txt", "older");
    // The UTF-8 byte order mark is dropped before the first line, so "old.txt" still matches.
    MakeSevenZip(dataDir / "cleanup.xvp", {{"file.del", "\xEF\xBB\xBFold.txt\r\ngone.txt\r\nolder.txt\r\n"}});
    AddSection("Cleanup", "1000", "true", "false", {{"Cleanup", "cleanup.xvp", "xvp"}});
    EXPECT_TRUE(InstallSelected(view));
    EXPECT_FALSE(fs::exists(install / "old.txt"));
    EXPECT_FALSE(fs::exists(install / "older.txt"));
    // A line that names no file is logged but does not stop the rest: "older.txt" is still
    // removed.
    EXPECT_EQ(view.log, (Lines{"++ Installing section 0 with 1 items",
                               "-- file.del: nothing to delete for the line \"gone.txt\""}));
}

TEST_F(Engine, AFileDelBeyondItsLimitDeletesNothing)
{
    // Packed small, it comes out at 17 MiB: too long a list to read whole.
    TempMachine::WriteHostFile(install / "old.txt", "old");
    // 17 << 20 = 17,825,792 bytes, more than the 16 MiB (16,777,216) limit.
    MakeSevenZip(dataDir / "bomb.xvp", {{"file.del", "old.txt\r\n" + std::string(17 << 20, 'x')}});
    AddSection("Bomb", "1000", "true", "false", {{"Bomb", "bomb.xvp", "xvp"}});
    EXPECT_TRUE(InstallSelected(view));
    // Over the limit the whole list is refused, even its first valid line, but file.del is still
    // removed.
    EXPECT_EQ(TempMachine::ReadHostFile(install / "old.txt"), "old");
    EXPECT_FALSE(fs::exists(install / "file.del"));
    EXPECT_EQ(view.log, (Lines{"++ Installing section 0 with 1 items",
                               "-- file.del: refused the list, it is larger than 16 MiB"}));
}

TEST_F(Engine, BuilderStepRunsOnceItsSetIsCompleteWithLodsAlone)
{
    MakeProgram(install / "3DDB_Builder.exe");
    TempMachine::WriteHostFile(install / "FreeImage.dll", "dll");
    TempMachine::WriteHostFile(install / "3ddb.upd", "upd");
    fs::create_directories(install / "Parents");
    // The Parents folder exists only for the AddSection call and is removed before the run.
    AddSection("Without folders", "1000", "true", "false", {{"Nothing", "n", "dl"}});
    fs::remove(install / "Parents");

    EXPECT_TRUE(InstallSelected(view));
    // Builder, DLL and .upd file are there, but without Parents or LODs the builder does not run,
    // and the .upd file stays.
    EXPECT_TRUE(ProgramRuns().empty()) << "no Parents and no LODs: the builder does not run";
    EXPECT_TRUE(fs::exists(install / "3ddb.upd"));

    fs::create_directories(install / "LODs" / "x");
    // The first install's grant let every user change the builder, which would refuse it; here
    // it is Setup's own again, as on a fresh install.
    acl_t own = acl_from_mode(0700);
    ASSERT_EQ(acl_set_file((install / "3DDB_Builder.exe").c_str(), ACL_TYPE_ACCESS, own), 0);
    acl_free(own);
    AddSection("With LODs", "1001", "true", "false", {{"Nothing", "n", "dl"}});
    RecordingView second;
    EXPECT_TRUE(InstallSelected(second));
    // The builder runs once in the install folder with fixed arguments.
    EXPECT_EQ(ProgramRuns(), (Lines{"3DDB_Builder.exe|" + install.string() + "|/update /objectdir data/terrdata/objects/"}));
    // After the run the builder, its DLL, the .upd file and the LODs folder are all removed.
    for (const char* gone : {"3DDB_Builder.exe", "FreeImage.dll", "3ddb.upd", "LODs"})
        EXPECT_FALSE(fs::exists(install / gone)) << gone;
}

TEST_F(Engine, ManifestFolderThatCannotBeMadeEndsTheEngineEarly)
{
    // The manifest name points into a subfolder of the install folder.
    InstalledManifestName = "records\\sub\\installed.ver";
    AddSection("Base", "1000", "true", "false", {{"Nothing", "n", "dl"}});
    RecordingResponder answers;

    EXPECT_FALSE(InstallSelected(view));

    // The message names the folder with a trailing backslash; the engine returns false and the
    // view stops with the same text.
    EXPECT_EQ(answers.Texts(), (Lines{"Unable to create directory: " + InstallDir + "\\records\\sub\\"}));
    EXPECT_EQ(view.stopped, answers.Texts());
    EXPECT_FALSE(view.finished);
    EXPECT_EQ(std::find(view.shown.begin(), view.shown.end(), "Done."), view.shown.end());
    // Ending early also skips the users grant on the install folder.
    EXPECT_EQ(HostAcl(install).find("group:users:rwx"), std::string::npos);
}

TEST_F(Engine, AManifestThatCannotBeRecordedEndsTheEngineAndTheOldOneStays)
{
    const std::string file = InstallDir + "\\installed.ver";
    struct Row {
        const char* what;
        std::uint32_t installedSections;
        bool readOnly;
        std::string error;
    };
    const Row rows[] = {
        // One section more than loading takes: the next start could not read it.
        {"too many sections", TVersionIni::kMaxSections + 1, false,
         "The ini file you specified is too large! (" + file + ")"},
        {"a read-only file", 1, true, "Cannot create file \"" + file + "\". Access is denied."},
    };
    for (const Row& row : rows) {
        delete InstalledManifest;
        InstalledManifest = new TVersionIni(file + ".none");
        // Each added section has no items and is installed but unchecked; numversion runs from 1
        // upwards.
        for (std::uint32_t i = 0; i < row.installedSections; ++i)
            AddSection("Update " + std::to_string(i), std::to_string(i + 1), "false", "true", {});
        // The old manifest that both failures must leave as it is.
        TempMachine::WriteHostFile(install / "installed.ver", "old manifest");
        if (row.readOnly)
            ASSERT_TRUE(win::SetFileAttributes(file, win::FILE_ATTRIBUTE_READONLY));
        RecordingView rowView;
        RecordingResponder answers;
        EXPECT_FALSE(InstallSelected(rowView)) << row.what;
        // The box gives the reason, and the page says that the install stopped.
        EXPECT_EQ(answers.Texts(), Lines{row.error});
        EXPECT_EQ(rowView.stopped, Lines{row.error});
        EXPECT_EQ(TempMachine::ReadHostFile(install / "installed.ver"), "old manifest") << row.what;
        EXPECT_FALSE(rowView.finished) << row.what;
        EXPECT_EQ(HostAcl(install).find("group:users:rwx"), std::string::npos) << row.what;
        // Clearing the attribute lets the next row and the fixture write the file again.
        ASSERT_TRUE(win::SetFileAttributes(file, win::FILE_ATTRIBUTE_NORMAL));
    }
}

TEST_F(Engine, ManifestNameThatLeadsOutEndsTheEngineEarly)
{
    // A name leading to the install folder's parent is refused before anything is written there.
    InstalledManifestName = "..\\escaped.ver";
    AddSection("Base", "1000", "true", "false", {{"Nothing", "n", "dl"}});
    RecordingResponder answers;

    EXPECT_FALSE(InstallSelected(view));

    EXPECT_EQ(answers.Texts(), (Lines{"The installed-updates manifest name \"..\\escaped.ver\" is not allowed."}));
    EXPECT_FALSE(fs::exists(install.parent_path() / "escaped.ver"));
    EXPECT_FALSE(view.finished);
}

TEST_F(Engine, LargeSectionsAndHugeValuesAreCarriedWhole)
{
    // 10000 identical items in one section.
    std::vector<ItemSpec> items(10000, ItemSpec{"Item", "f.dat", "dl"});
    AddSection("Many items", "1000", "true", "false", items);
    const std::string huge(1 << 20, 'v');
    AddSection("Huge values", "1001", "true", "false", {{huge, "f.dat", "dl"}});
    InstalledManifest->SetKey("Huge values", "version", huge);

    EXPECT_TRUE(InstallSelected(view));

    // 10000 + 1 items make 10001 steps.
    EXPECT_EQ(view.steps, 10001);
    // Reading the written file back shows that the item count and the megabyte-long version and
    // item name come through whole.
    TVersionIni written(TempMachine::Win(install / "installed.ver"));
    written.LoadToMem(true);
    EXPECT_EQ(written.GetNumFileItems("Many items"), 10000);
    EXPECT_EQ(written.GetKey("Huge values", "version"), huge);
    EXPECT_EQ(written.GetFileItem("Huge values", 0).name, huge);
}

}  // namespace

TEST_F(Engine, AnUpdateIntoAFolderTheRegistryMisnamesWritesNothing)
{
    // On an installed system the install folder is the registry's "baseDir" value; one that
    // names a drive's root, Program Files or a shell folder is no install folder.
    MakeSevenZip(dataDir / "base.xvp", {{"readme.txt", "base readme"}});
    AddSection("Base", "1000", "true", "false", {{"Base files", "base.xvp", "xvp"}});
    ExistingInstall = true;
    // A drive root, Program Files, a desktop, two levels above the install folder (the drive
    // folder again) and Setup's own folders; each must be refused.
    for (const std::string& folder :
         {TempMachine::Win(machine.DriveC()), TempMachine::Win(machine.DriveC() / "Program Files"),
          TempMachine::Win(machine.DriveC() / "users" / "user" / "Desktop"), TempMachine::Win(install) + "\\..\\..",
          // Setup's own folders: the copy of setup.cfg would be made over the one it copies.
          TempMachine::Win(setupDir), TempMachine::Win(dataDir), TempMachine::Win(dataDir / "sub")}) {
        SCOPED_TRACE(folder);
        InstallDir = folder;
        auto before = ContentSnapshot(machine.root);
        RecordingResponder answers;
        RecordingView run;

        EXPECT_FALSE(InstallSelected(run));

        ASSERT_EQ(answers.Texts().size(), 1u);
        // Each refusal gives one message starting with the folder and "because"; the engine
        // returns false and nothing on the machine changes.
        EXPECT_EQ(answers.Texts()[0].rfind("Setup will not install into " + InstallDir + ", because ", 0), 0u)
            << answers.Texts()[0];
        EXPECT_EQ(ContentSnapshot(machine.root), before);
        EXPECT_FALSE(run.finished);
    }
}

// An archive that did not come out whole changes no file of the product: a wrong password, or a
// drive that fills up while 7-Zip writes (on a small file system of its own where the test may
// mount one). The message and the log line say why; no staging folder stays behind.
TEST_F(Engine, AnArchiveThatDidNotComeOutWholeChangesNoFileOfTheProduct)
{
    // 512 * 1024 = 524,288 bytes; the full-drive row runs only when this drive could be mounted.
    SmallDisk disk(machine.root / "small", 512 * 1024);
    struct Row {
        const char* what;
        fs::path folder;
        const char* password;
        std::string reason;
    };
    // The wrong-password row uses the normal install folder; the full-drive row installs onto
    // drive F.
    std::vector<Row> rows = {{"a wrong password", install, "not the password", "The password is wrong."}};
    if (disk.Mounted()) {
        win::WriteDrives({{'C', machine.DriveC(), win::DRIVE_FIXED, ""}, {'F', disk.Folder(), win::DRIVE_FIXED, ""}});
        rows.push_back({"a full drive", disk.Folder() / "Orbis", nullptr, "There is not enough space on the disk."});
    }
    // The update replaces two files of the product and brings more than the small drive holds.
    const fs::path source = machine.root / "update source";
    TempMachine::WriteHostFile(source / "bin" / "orbis-firstrun.exe", "new first-run program");
    // 100,000 bytes plus the 1 MiB file below exceed the small drive, since -mx=0 stores the data
    // without compression.
    TempMachine::WriteHostFile(source / "scenery" / "terrain-1.2.bin", std::string(100000, 'n'));
    std::string noise(1 << 20, '\0');
    for (std::size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<char>((i * 2654435761u) >> 13);
    TempMachine::WriteHostFile(source / "scenery" / "zz-large.bin", noise);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row puts the product files into its own folder, and these must come through
        // unchanged.
        InstallDir = TempMachine::Win(row.folder);
        TempMachine::WriteHostFile(row.folder / "bin" / "orbis-firstrun.exe", "the product's program");
        TempMachine::WriteHostFile(row.folder / "scenery" / "terrain-1.2.bin", "the product's terrain");
        // The full-drive row uses the real Password(), so only the lack of space can fail it.
        const std::string command = "cd '" + source.string() + "' && 7z a -bd -t7z -mx=0 -p'" +
                                    (row.password ? row.password : Password()) + "' '" +
                                    (dataDir / "update.xvp").string() + "' . >/dev/null 2>&1";
        // 7z a adds to an existing archive, so the previous row's archive is removed first.
        fs::remove(dataDir / "update.xvp");
        ASSERT_EQ(std::system(command.c_str()), 0);
        // Names and bytes: the engine's grants change the modes afterwards.
        auto product = [&] {
            std::map<std::string, std::string> files;
            for (const std::string& name : Snapshot(row.folder))
                if (name != "setup.cfg" && name != "installed.ver")
                    files[name] = name.back() == '/' ? "" : TempMachine::ReadHostFile(row.folder / name);
            return files;
        };
        const auto before = product();
        // Clears the previous row's section so only this row's update is offered.
        InstalledManifest->Reset();
        AddSection("Update 1.2", "1002", "true", "false", {{"Update", "update.xvp", "xvp"}});
        RecordingResponder answers;
        RecordingView run;

        // The run itself completes; only the item fails.
        EXPECT_TRUE(InstallSelected(run));

        const std::string text = "Unable to extract update.xvp. " + row.reason;
        EXPECT_EQ(answers.Texts(), Lines{text});
        // The log holds the same text as the message, with "-- " in front.
        EXPECT_NE(std::find(run.log.begin(), run.log.end(), "-- " + text), run.log.end());
        // Names and bytes are as before, so nothing was half replaced and no extra folder stayed
        // in the product folder.
        EXPECT_EQ(product(), before);
        EXPECT_EQ(InstalledManifest->GetKey("Update 1.2", "isinstalled"), "false");
    }
}
