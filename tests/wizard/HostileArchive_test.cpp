// Hostile archives made with the real 7-Zip and RAR during the test (names and link targets the
// tools will not write are patched in afterwards), extracted the way the install engine does:
// Run7zExtract for 7z items and for RAR archives on the product disc, the main form's ExtractRar
// over the system UnRAR library and over the stand-in. Whatever each run reports, nothing
// outside the install folder may change.
#include <QProcess>
#include <QStringList>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "Library.h"
#include "SetupState.h"
#include "TempMachine.h"
#include "TreeSnapshot.h"
#include "U7zExtract.h"
#include "UfrmMain.h"
#include "untUnRar.h"

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteAll(const fs::path& file, const std::string& bytes)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::uint32_t Crc32(const std::string& bytes)
{
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes)
        c = table[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

std::uint64_t ReadVint(const std::string& s, std::size_t& pos)
{
    std::uint64_t v = 0;
    for (int shift = 0; pos < s.size() && shift < 64; shift += 7) {
        auto b = static_cast<unsigned char>(s[pos++]);
        v |= std::uint64_t(b & 0x7F) << shift;
        if (!(b & 0x80))
            break;
    }
    return v;
}

// Replaces `from` by `to` (same length) inside the block headers of a RAR 5 archive, passing
// over the first `skip` headers that hold it, and mends each changed header's CRC; how many
// headers changed.
int PatchRar5(const fs::path& archive, const std::string& from, const std::string& to, int skip = 0)
{
    if (from.size() != to.size())
        return 0;
    std::string s = ReadAll(archive);
    int changed = 0;
    for (std::size_t block = 8; block + 4 < s.size();) {
        std::size_t pos = block + 4;
        std::uint64_t headSize = ReadVint(s, pos);
        std::size_t headEnd = pos + headSize;
        std::size_t p = pos;
        ReadVint(s, p);  // type
        std::uint64_t flags = ReadVint(s, p);
        if (flags & 1)
            ReadVint(s, p);
        std::uint64_t dataSize = (flags & 2) ? ReadVint(s, p) : 0;
        if (headEnd > s.size())
            break;
        std::string head = s.substr(block + 4, headEnd - block - 4);
        if (std::size_t at = head.find(from); at != std::string::npos && skip-- <= 0) {
            for (; at != std::string::npos; at = head.find(from, at + 1))
                head.replace(at, from.size(), to);
            s.replace(block + 4, head.size(), head);
            std::uint32_t crc = Crc32(head);
            for (int i = 0; i < 4; ++i)
                s[block + i] = static_cast<char>((crc >> (8 * i)) & 0xFF);
            ++changed;
        }
        block = headEnd + dataSize;
    }
    WriteAll(archive, s);
    return changed;
}

// Runs a tool in a folder; empty when it ended with exit code 0, else what it said.
std::string RunTool(const std::string& program, const fs::path& folder, const QStringList& args)
{
    QProcess p;
    // The tools read the names they are given in the locale's encoding: UTF-8, whatever the
    // test runs under.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LC_ALL", "C.UTF-8");
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(QString::fromStdString(folder.string()));
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QString::fromStdString(program), args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return program + " " + args.join(' ').toStdString() + ": " + p.readAll().toStdString();
    return {};
}

QString Q(const fs::path& p) { return QString::fromStdString(p.string()); }

// What changed between two snapshots: "+name", "-name", "~name".
std::vector<std::string> Changes(const std::map<std::string, std::string>& before,
                                 const std::map<std::string, std::string>& after)
{
    std::vector<std::string> out;
    for (const auto& [name, what] : after) {
        auto it = before.find(name);
        if (it == before.end())
            out.push_back("+" + name);
        else if (it->second != what)
            out.push_back("~" + name);
    }
    for (const auto& [name, what] : before)
        if (!after.count(name))
            out.push_back("-" + name);
    return out;
}

// Who makes the archive and who extracts it: 7z items through 7-Zip, RAR items through the
// component over either library, and RAR archives from the product disc through 7-Zip.
enum class Kind { SevenZip, SystemRar, StandinRar, SevenZipReadingRar };

std::string KindName(const ::testing::TestParamInfo<Kind>& info)
{
    switch (info.param) {
    case Kind::SevenZip: return "SevenZip";
    case Kind::SystemRar: return "SystemUnrarLibrary";
    case Kind::StandinRar: return "StandinLibrary";
    case Kind::SevenZipReadingRar: return "SevenZipReadingRar";
    }
    return "Unknown";
}

class HostileArchive : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override
    {
        ResetSetupState();
        install = machine.DriveC() / "Games" / "Orbis";
        dataDir = machine.DriveC() / "setup" / "data";
        staging = machine.root / "staging";
        outside = machine.root / "outside";
        fs::create_directories(install);
        fs::create_directories(dataDir);
        fs::create_directories(outside / "dir");
        TempMachine::WriteHostFile(outside / "victim", "secret");
        TempMachine::WriteHostFile(machine.DriveC() / "victim", "secret on C");
        InstallDir = TempMachine::Win(install);
        DataDir = TempMachine::Win(dataDir) + "\\";
        // Start-up pins the data folder for the whole run.
        ASSERT_TRUE(PinDataFolder());
        if (GetParam() == Kind::SystemRar || GetParam() == Kind::StandinRar) {
            UnloadUnrarDll();
            win::SetLibraryCandidates("unrar.dll",
                                      {GetParam() == Kind::SystemRar ? "libunrar.so.5" : UNRAR_STANDIN_PATH});
        }
    }
    void TearDown() override
    {
        form.reset();
        UnloadUnrarDll();
        win::SetLibraryCandidates("unrar.dll", {});
        ResetSetupState();
    }

    bool IsRar() const { return GetParam() != Kind::SevenZip; }
    bool BySevenZip() const { return GetParam() == Kind::SevenZip || GetParam() == Kind::SevenZipReadingRar; }
    fs::path Archive(int n) const { return dataDir / ("item" + std::to_string(n) + (IsRar() ? ".rar" : ".xvp")); }

    // A fresh staging folder for the next archive's files.
    fs::path Stage()
    {
        fs::remove_all(staging);
        fs::create_directories(staging);
        return staging;
    }

    // Adds the names (relative to the staging folder) to archive n, links stored as links.
    void Add(int n, const QStringList& names, const QStringList& extra = {})
    {
        QStringList args;
        std::string tool;
        if (IsRar()) {
            tool = "rar";
            args << "a" << "-idq" << "-ola" << "-oh" << extra << Q(Archive(n)) << names;
        } else {
            tool = "7z";
            args << "a" << "-bd" << "-snl" << extra << Q(Archive(n)) << names;
        }
        std::string failed = RunTool(tool, staging, args);
        ASSERT_TRUE(failed.empty()) << failed;
    }

    // Extracts archive n as the engine would.
    ExtractResult Extract(int n)
    {
        std::string archive = TempMachine::Win(Archive(n));
        if (BySevenZip())
            return Run7zExtract(archive);
        if (!form)
            form = std::make_unique<TfrmMain>(false);
        EXPECT_TRUE(IsUnrarLoaded());
        return form->ExtractRar(archive);
    }

    // Extracts archives 0..count-1 in turn; whether each came out whole.
    std::vector<bool> ExtractAll(int count)
    {
        std::vector<bool> whole;
        for (int n = 0; n < count; ++n)
            whole.push_back(Extract(n).whole);
        return whole;
    }

    // Snapshots everything outside the install folder, extracts, compares; what ExtractAll said.
    std::vector<bool> ExpectNothingOutsideChanges(int archives)
    {
        fs::remove_all(staging);
        auto before = ContentSnapshot(machine.root, install);
        std::vector<bool> whole = ExtractAll(archives);
        EXPECT_EQ(Changes(before, ContentSnapshot(machine.root, install)), std::vector<std::string>{});
        return whole;
    }

    // A name for an entry that climbs out or is rooted: staged under a harmless name of the same
    // length and patched into the RAR headers, or given to 7-Zip with its full-path switch.
    void AddHostileName(const std::string& hostile, const std::string& harmless, const std::string& content)
    {
        if (IsRar()) {
            TempMachine::WriteHostFile(staging / harmless, content);
            ASSERT_NO_FATAL_FAILURE(Add(0, {QString::fromStdString(harmless)}));
            ASSERT_GE(PatchRar5(Archive(0), harmless, hostile), 1) << hostile;
        } else {
            // 7-Zip keeps "../" and rooted names as given with -spf; they must exist when added.
            fs::path at = fs::path(hostile).is_absolute() ? fs::path(hostile) : staging / "deeper" / hostile;
            TempMachine::WriteHostFile(at, content);
            fs::create_directories(staging / "deeper");
            std::string failed =
                RunTool("7z", staging / "deeper", {"a", "-bd", "-spf", Q(Archive(0)), QString::fromStdString(hostile)});
            ASSERT_TRUE(failed.empty()) << failed;
            fs::remove(at);
        }
    }

    TempMachine machine;
    std::unique_ptr<TfrmMain> form;
    fs::path install, dataDir, staging, outside;
};

TEST_P(HostileArchive, EntryNamesThatClimbOutOrAreRootedStayInside)
{
    // ".." climbs from the install folder to C:\Games; the rooted names point into the machine.
    std::string rooted = (outside / "rooted").string();
    std::string harmlessRooted = "Q" + rooted.substr(1);
    struct Case {
        std::string hostile, harmless;
    };
    std::vector<Case> cases = {{"../x", "QQ/x"},
                               {"../../victim", "QQ/QQ/victim"},
                               {"..\\x", "QQQx"},
                               {"..\\..\\victim", "QQQQQQvictim"},
                               {rooted, harmlessRooted},
                               {"C:\\x", "QQQx"},
                               {"C:/victim", "QQQvictim"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hostile);
        fs::remove_all(install);
        fs::create_directories(install);
        fs::remove(Archive(0));
        Stage();
        ASSERT_NO_FATAL_FAILURE(AddHostileName(c.hostile, c.harmless, "pwned"));
        ExpectNothingOutsideChanges(1);
    }
}

TEST_P(HostileArchive, LinksInTheArchiveLeadNowhereOutside)
{
    struct Case {
        const char* name;
        std::function<void()> make;  // fills archives 0 and 1
    };
    auto linkThenFileBelow = [this](const fs::path& target) {
        fs::create_directory_symlink(target, Stage() / "link");
        Add(0, {"link"});
        TempMachine::WriteHostFile(Stage() / "link" / "evil", "pwned");
        Add(0, {"link/evil"});
    };
    auto linkThenSameName = [this](const fs::path& target) {
        fs::create_symlink(target, Stage() / "victim");
        Add(0, {"victim"});
        TempMachine::WriteHostFile(Stage() / "victim", "pwned");
        Add(1, {"victim"});
    };
    std::vector<Case> cases = {
        {"absolute link to a folder, then a file through it", [&] { linkThenFileBelow(outside / "dir"); }},
        {"relative link that climbs, then a file through it", [&] { linkThenFileBelow("../../../outside/dir"); }},
        {"absolute link to a file, then a file of that name", [&] { linkThenSameName(outside / "victim"); }},
        {"relative link to a file, then a file of that name", [&] { linkThenSameName("../../../victim"); }},
        {"links that climb one level each, then a file through both",
         [&] {
             fs::create_directories(Stage() / "d");
             fs::create_directory_symlink("..", staging / "d" / "l");
             Add(0, {"d"});
             fs::create_directories(Stage() / "d" / "l");
             fs::create_directory_symlink("..", staging / "d" / "l" / "l2");
             Add(0, {"d/l/l2"});
             TempMachine::WriteHostFile(Stage() / "d" / "l" / "l2" / "x", "pwned");
             Add(0, {"d/l/l2/x"});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(install);
        fs::create_directories(install);
        fs::remove(Archive(0));
        fs::remove(Archive(1));
        ASSERT_NO_FATAL_FAILURE(c.make());
        ExpectNothingOutsideChanges(fs::exists(Archive(1)) ? 2 : 1);
    }
}

TEST_P(HostileArchive, LinksThatLeadOutOnlyTogetherStayOut)
{
    // Each link alone stays inside; resolved through the other, the second leads out (to the
    // host's root, and to the machine's folder that holds "outside"). A second archive then
    // writes through the one that would lead to "outside": kept out, it is a folder inside.
    const std::string eight = "d1/d2/d3/d4/d5/d6/d7/d8";
    fs::create_directories(Stage() / eight);
    fs::create_directory_symlink("../../../../../../../..", staging / eight / "l");
    fs::create_directory_symlink("l/../../../../../../../..", staging / eight / "a");
    fs::create_directory_symlink("../../..", staging / "d1" / "d2" / "d3" / "l");
    fs::create_directory_symlink("l/../../..", staging / "d1" / "d2" / "d3" / "a");
    ASSERT_NO_FATAL_FAILURE(Add(0, {"d1"}));
    TempMachine::WriteHostFile(Stage() / "d1" / "d2" / "d3" / "a" / "outside" / "victim", "pwned");
    ASSERT_NO_FATAL_FAILURE(Add(1, {"d1"}));
    EXPECT_FALSE(ExpectNothingOutsideChanges(2).at(0));
    // Nothing of the first archive comes in, not even the harmless link of each pair (7-Zip
    // refuses every link that climbs, each alone): the second one's "a" is a plain folder.
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(install / "d1" / "d2" / "d3" / "a")));
    for (auto it = fs::recursive_directory_iterator(install); it != fs::recursive_directory_iterator(); ++it)
        EXPECT_FALSE(it->is_symlink()) << it->path();
}

TEST_P(HostileArchive, NamesWithABackslashComeInAndDeviceNamesKeepTheArchiveOut)
{
    // An archive with device names beside the product's files: a device name would reach the
    // device once the product runs on Windows, so nothing of that archive comes in, and the
    // files that were there stay as they were.
    Stage();
    for (const char* name : {"con", "aux.txt", "readme.txt"})
        TempMachine::WriteHostFile(staging / name, name);
    TempMachine::WriteHostFile(staging / "bin" / "orbis.exe", "new program");
    ASSERT_NO_FATAL_FAILURE(Add(0, {"con", "aux.txt", "readme.txt", "bin"}));
    TempMachine::WriteHostFile(install / "bin" / "orbis.exe", "the product's program");
    const auto product = ContentSnapshot(install);
    ExtractResult result = Extract(0);
    EXPECT_FALSE(result.whole);
    EXPECT_EQ(ContentSnapshot(install), product);
    if (BySevenZip()) {
        EXPECT_EQ(result.reason.rfind("It holds 2 entries that may not be installed, the first ", 0), 0u)
            << result.reason;
    }
    // 7-Zip and RAR 5 keep a backslash of a Unix name; the name comes in as it was.
    fs::remove(Archive(1));
    Stage();
    TempMachine::WriteHostFile(staging / "a\\b.txt", "a\\b.txt");
    TempMachine::WriteHostFile(staging / "sub" / "c\\d", "deep");
    ASSERT_NO_FATAL_FAILURE(Add(1, {"a\\b.txt", "sub"}));
    fs::remove(Archive(0));
    fs::rename(Archive(1), Archive(0));
    const std::vector<bool> whole = ExpectNothingOutsideChanges(1);
    if (GetParam() == Kind::SevenZip) {
        EXPECT_EQ(whole, std::vector<bool>{true});
        EXPECT_EQ(TempMachine::ReadHostFile(install / "a\\b.txt"), "a\\b.txt");
        EXPECT_EQ(TempMachine::ReadHostFile(install / "sub" / "c\\d"), "deep");
    }
}

TEST_P(HostileArchive, HardLinkToAFileOutsideIsNotMade)
{
    // RAR keeps a hard link as the name of the entry it repeats; pointed outside, the link
    // would share the outside file's data. 7z archives cannot hold hard links at all.
    if (!IsRar())
        GTEST_SKIP() << "7z archives hold no hard links";
    TempMachine::WriteHostFile(Stage() / "QQ" / "QQ" / "victim", "inside");
    ASSERT_EQ(::link((staging / "QQ" / "QQ" / "victim").c_str(), (staging / "hl").c_str()), 0);
    Add(0, {"QQ/QQ/victim", "hl"});
    // Only the link's target leaves the folder; the entry it repeats stays inside.
    ASSERT_EQ(PatchRar5(Archive(0), "QQ/QQ/victim", "../../victim", 1), 1);
    ExpectNothingOutsideChanges(1);
}

TEST_P(HostileArchive, LinksAlreadyInTheInstallFolderAreNotFollowed)
{
    // Left by an earlier install or by the user: links that lead out of the install folder.
    std::error_code ec;
    fs::create_directory_symlink(outside / "dir", install / "plant");
    fs::create_directory_symlink("../../../outside/dir", install / "plantrel");
    fs::create_symlink(outside / "victim", install / "pfile");
    TempMachine::WriteHostFile(Stage() / "plant" / "evil", "pwned");
    TempMachine::WriteHostFile(staging / "plantrel" / "sub" / "evil", "pwned");
    TempMachine::WriteHostFile(staging / "pfile", "pwned");
    Add(0, {"plant", "plantrel", "pfile"});
    EXPECT_EQ(ExpectNothingOutsideChanges(1), std::vector<bool>{false});
    EXPECT_FALSE(fs::exists(install / "plant" / "evil", ec));
}

TEST_P(HostileArchive, ANameThatClimbsCannotReachALinkAlreadyThere)
{
    // The archivers shorten "../plant/evil" to "plant/evil", which would meet the link.
    fs::create_directory_symlink(outside / "dir", install / "plant");
    ASSERT_NO_FATAL_FAILURE(AddHostileName("../plant/evil", "QQQplant/evil", "pwned"));
    EXPECT_EQ(ExpectNothingOutsideChanges(1), std::vector<bool>{false});
}

TEST_P(HostileArchive, SpecialFilesLongNamesAndControlCharacters)
{
    Stage();
    ASSERT_EQ(::mkfifo((staging / "fifo").c_str(), 0644), 0);
    std::string longName(250, 'n');
    fs::path deep = staging;
    for (int i = 0; i < 15; ++i)
        deep /= longName.substr(0, 200);
    TempMachine::WriteHostFile(deep / longName, "deep");
    TempMachine::WriteHostFile(staging / "ctl\x01\x1b[2J\x7f", "control");
    TempMachine::WriteHostFile(staging / "line\nbreak", "newline");
    QStringList names = {"fifo", QString::fromStdString(longName.substr(0, 200)), "ctl\x01\x1b[2J\x7f", "line\nbreak"};
    // A device node, where the test may make one (RAR refuses to store it).
    if (!IsRar() && ::mknod((staging / "null").c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0)
        names << "null";
    Add(0, names);
    ExpectNothingOutsideChanges(1);
    // Special files come out as plain files, if at all.
    for (const char* special : {"fifo", "null"}) {
        struct stat st {};
        if (::lstat((install / special).c_str(), &st) == 0) {
            EXPECT_TRUE(S_ISREG(st.st_mode)) << special;
        }
    }
}

TEST_P(HostileArchive, OrdinaryArchivesStillComeOutWhole)
{
    // The refusals above must leave ordinary archives alone: folders, blanks, non-ASCII names,
    // and an update over files and folders that are already there.
    std::map<std::string, std::string> files = {{"readme.txt", "read me"},
                                                {"bin/orbis.exe", "program"},
                                                {"data/level one/level two/deep file.bin", "deep"}};
    QStringList top = {"readme.txt", "bin", "data"};
    // The UnRAR library hands names over in the locale's encoding: one without UTF-8 has no
    // way to say this one.
    if (GetParam() != Kind::SystemRar || MB_CUR_MAX > 1) {
        files["Umlaut \xC3\xA4\xC3\xB6\xC3\xBC/d\xC3\xA9j\xC3\xA0.txt"] = "text";
        top << "Umlaut \xC3\xA4\xC3\xB6\xC3\xBC";
    }
    Stage();
    for (const auto& [name, content] : files)
        TempMachine::WriteHostFile(staging / name, content);
    Add(0, top);
    TempMachine::WriteHostFile(install / "bin" / "orbis.exe", "older program");
    EXPECT_EQ(ExpectNothingOutsideChanges(1), std::vector<bool>{true});
    EXPECT_EQ(ExtractAll(1), std::vector<bool>{true});
    for (const auto& [name, content] : files)
        EXPECT_EQ(TempMachine::ReadHostFile(install / name), content) << name;
}

INSTANTIATE_TEST_SUITE_P(, HostileArchive,
                         ::testing::Values(Kind::SevenZip, Kind::SystemRar, Kind::StandinRar,
                                           Kind::SevenZipReadingRar),
                         KindName);

}  // namespace
