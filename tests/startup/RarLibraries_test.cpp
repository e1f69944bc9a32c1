// RAR archives made by the real archiver, extracted through the RAR component and the main form's
// ExtractRar over both libraries "unrar.dll" can be: the system's UnRAR library and the stand-in.
// The stand-in gives the library's results where it can read an archive, and its documented
// codes where it cannot (encrypted data or headers).
#include <filesystem>
#include <gtest/gtest.h>

#include <random>
#include <set>

#include <sys/mount.h>

#include "ArchivePassword.h"
#include "DFUnRar.h"
#include "Library.h"
#include "RarTool.h"
#include "RarWriter.h"
#include "SetupState.h"
#include "TempMachine.h"
#include "TextCipher.h"
#include "UfrmMain.h"
#include "URarExtract.h"
#include "untUnRar.h"

namespace fs = std::filesystem;

namespace {

enum class Lib { Real, Standin };

struct Report {
    std::string message;
    int id;
    bool operator==(const Report&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Report& r) { return os << "(" << r.message << ", " << r.id << ")"; }

std::string Words(std::size_t size, unsigned seed)
{
    static const char* words[] = {"runway", "taxiway", "apron", "tower", "0.25", "scenery", "mesh", "\r\n"};
    std::mt19937 gen(seed);
    std::string s;
    while (s.size() < size)
        s += std::string(words[gen() % 8]) + " ";
    s.resize(size);
    return s;
}

std::string Noise(std::size_t size, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string s(size, '\0');
    for (char& c : s)
        c = static_cast<char>(gen());
    return s;
}

// Regular files below a folder with their bytes, folders as "<dir>", links as "-> target".
std::map<std::string, std::string> Tree(const fs::path& root)
{
    std::map<std::string, std::string> out;
    std::error_code ec;
    if (!fs::exists(root, ec))
        return out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        // Lexically: fs::relative would follow a link to what it names.
        std::string rel = it->path().lexically_relative(root).generic_string();
        if (it->is_symlink())
            out[rel] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            out[rel] = "<dir>";
        else
            out[rel] = TempMachine::ReadHostFile(it->path());
    }
    return out;
}

bool HasFiles(const std::map<std::string, std::string>& tree)
{
    for (const auto& [name, data] : tree)
        if (data != "<dir>")
            return true;
    return false;
}

class RarLibraries : public ::testing::TestWithParam<Lib> {
protected:
    void SetUp() override
    {
        if (GetParam() == Lib::Real) {
            std::string missing = rartool::MissingUnrarLibrary();
            ASSERT_TRUE(missing.empty()) << missing;
        }
        std::string missing = rartool::MissingRar();
        ASSERT_TRUE(missing.empty()) << missing;
        UnloadUnrarDll();
        win::SetLibraryCandidates("unrar.dll", {GetParam() == Lib::Real ? "libunrar.so.5" : UNRAR_STANDIN_PATH});
        ResetSetupState();
        install = machine.DriveC() / "Games" / "Orbis 3-7";
        InstallDir = TempMachine::Win(install);
        data = machine.DriveC() / "Setup" / "data";
        fs::create_directories(data);
        source = machine.root / "source";
        TempMachine::WriteHostFile(source / "readme.txt", "Read me first.\r\n");
        TempMachine::WriteHostFile(source / "empty.txt", "");
        TempMachine::WriteHostFile(source / "Umlaut \xC3\xA4\xC3\xB6\xC3\xBC.txt", "umlauts");
        TempMachine::WriteHostFile(source / "scenery" / "airport.txt", Words(400000, 1));
        TempMachine::WriteHostFile(source / "scenery" / "level one" / "mesh.bin", Noise(250000, 2));
        fs::create_directories(source / "empty folder");
    }
    void TearDown() override
    {
        UnloadUnrarDll();
        win::SetLibraryCandidates("unrar.dll", {});
        ResetSetupState();
    }

    bool Real() const { return GetParam() == Lib::Real; }

    // Makes `name` in the data folder with rar and the switches; the first volume's path.
    fs::path Make(const std::string& name, const std::vector<std::string>& switches,
                  const std::vector<std::string>& inputs = {"."})
    {
        fs::path archive = data / name;
        std::string error = rartool::MakeRar(archive, source, switches, inputs);
        EXPECT_EQ(error, "");
        return archive;
    }

    // The archive rar made under `name`, or the first volume of the set it made instead.
    static fs::path FirstVolume(const fs::path& name)
    {
        if (fs::exists(name))
            return name;
        const std::string stem = name.stem().string() + ".part";
        std::set<fs::path> volumes;
        for (const auto& e : fs::directory_iterator(name.parent_path()))
            if (e.path().filename().string().rfind(stem, 0) == 0)
                volumes.insert(e.path());
        EXPECT_FALSE(volumes.empty()) << name;
        return volumes.empty() ? name : *volumes.begin();
    }

    struct Outcome {
        bool ok = false;
        std::string reason;
        std::vector<Report> reports;
        std::map<std::string, std::string> tree;
    };

    // Extracts through a component set up by ExtractRarWith, as the wizard does.
    Outcome ThroughComponent(const fs::path& archive)
    {
        fs::remove_all(install);
        Outcome o;
        TDFUnRar c;
        c.OnError = [&o](TDFUnRar*, const std::string& m, int id) { o.reports.push_back({m, id}); };
        ExtractResult r = ExtractRarWith(c, TempMachine::Win(archive));
        o.ok = r.whole;
        o.reason = r.reason;
        o.tree = Tree(install);
        return o;
    }

    // Extracts through the main form, with its own component.
    Outcome ThroughMainForm(const fs::path& archive)
    {
        fs::remove_all(install);
        Outcome o;
        TfrmMain form(false);
        form.DFUnRar->OnError = [&o](TDFUnRar*, const std::string& m, int id) { o.reports.push_back({m, id}); };
        ExtractResult r = form.ExtractRar(TempMachine::Win(archive));
        o.ok = r.whole;
        o.reason = r.reason;
        o.tree = Tree(install);
        return o;
    }

    const std::string password = DecipherString(EncipheredArchivePassword);
    TempMachine machine;
    fs::path install, data, source;
};

const char* Name(Lib l) { return l == Lib::Real ? "UnrarLibrary" : "Standin"; }

// What one archive must give: the whole tree, or a failure with these reports, this reason and
// no file.
struct Expect {
    bool whole;
    std::vector<Report> reports;
    std::string reason;
};

const char* const WrongPassword = "The password is wrong.";
const char* const CannotDecrypt = "The RAR library cannot decrypt the archive.";

struct ArchiveCase {
    const char* what;
    std::vector<std::string> switches;  // "@pw" is the archive password, "@wrong" another one
    Expect real;
    Expect standin;
};

}  // namespace

TEST_P(RarLibraries, EveryArchiveKindGivesTheSameResultThroughComponentAndMainForm)
{
    const Expect whole{true, {}, ""};
    const Expect cannotDecrypt{false, {{"Unbekanntes Datenformat", 14}}, CannotDecrypt};
    // The library answers a wrong password with its own code, which has no text in the table;
    // a header the stand-in cannot decrypt ends the header loop without a text too.
    const Expect wrongPassword{false, {}, WrongPassword};
    const Expect headersCannotDecrypt{false, {}, CannotDecrypt};
    const std::vector<ArchiveCase> cases = {
        {"stored", {"-m0"}, whole, whole},
        {"fastest", {"-m1"}, whole, whole},
        {"normal", {"-m3"}, whole, whole},
        {"best", {"-m5"}, whole, whole},
        {"solid", {"-m3", "-s"}, whole, whole},
        {"BLAKE2 hashes", {"-m3", "-htb"}, whole, whole},
        {"BLAKE2 hashes, stored", {"-m0", "-htb"}, whole, whole},
        {"volumes", {"-m0", "-v100k"}, whole, whole},
        {"packed solid volumes", {"-m5", "-s", "-v60k"}, whole, whole},
        {"password on the data", {"-m5", "-p@pw"}, whole, cannotDecrypt},
        {"password on the headers", {"-m5", "-hp@pw"}, whole, headersCannotDecrypt},
        {"wrong password on the data", {"-m5", "-p@wrong"}, wrongPassword, cannotDecrypt},
        {"wrong password on the headers", {"-m5", "-hp@wrong"}, wrongPassword, headersCannotDecrypt},
    };
    for (const ArchiveCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> switches;
        for (const std::string& s : c.switches) {
            std::string t = s;
            if (auto at = t.find("@pw"); at != std::string::npos)
                t.replace(at, 3, password);
            if (auto at = t.find("@wrong"); at != std::string::npos)
                t.replace(at, 6, "not the password");
            switches.push_back(t);
        }
        const fs::path archive = FirstVolume(Make("case " + std::to_string(&c - cases.data()) + ".rar", switches));
        const Expect& want = Real() ? c.real : c.standin;
        for (bool form : {false, true}) {
            SCOPED_TRACE(form ? "main form" : "component");
            Outcome o = form ? ThroughMainForm(archive) : ThroughComponent(archive);
            EXPECT_EQ(o.ok, want.whole);
            EXPECT_EQ(o.reports, want.reports);
            EXPECT_EQ(o.reason, want.reason);
            if (want.whole)
                EXPECT_TRUE(o.tree == Tree(source)) << o.tree.size() << " entries, want " << Tree(source).size();
            else
                EXPECT_FALSE(HasFiles(o.tree)) << o.tree.begin()->first;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Libraries, RarLibraries, ::testing::Values(Lib::Real, Lib::Standin),
                         [](const auto& info) { return std::string(Name(info.param)); });

TEST_P(RarLibraries, AMissingVolumeOrADamagedByteIsReportedWithTheTablesText)
{
    // Volumes: the entries before the gap are there, the file that needs the missing volume and
    // everything after it are not.
    const fs::path first = FirstVolume(Make("set.rar", {"-m3", "-v100k"}));
    std::set<fs::path> volumes;
    for (const auto& e : fs::directory_iterator(data))
        volumes.insert(e.path());
    ASSERT_GE(volumes.size(), 3u);
    fs::remove(*std::next(volumes.begin()));
    for (bool form : {false, true}) {
        SCOPED_TRACE(form ? "main form" : "component");
        Outcome o = form ? ThroughMainForm(first) : ThroughComponent(first);
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.reports, (std::vector<Report>{{"Volumn-Fehler", 15}}));
        const auto want = Tree(source);
        for (const auto& [name, bytes] : o.tree)
            EXPECT_TRUE(want.count(name) && want.at(name) == bytes) << name;  // nothing half-written
        EXPECT_LT(o.tree.size(), want.size());
    }
    for (const fs::path& v : volumes)
        fs::remove(v);

    // One byte of the packed data changed: the data check catches it.
    const fs::path damaged = Make("damaged.rar", {"-m3"});
    std::string bytes = TempMachine::ReadHostFile(damaged);
    bytes[bytes.size() / 2] ^= 0x20;
    TempMachine::WriteHostFile(damaged, bytes);
    for (bool form : {false, true}) {
        SCOPED_TRACE(form ? "main form" : "component");
        Outcome o = form ? ThroughMainForm(damaged) : ThroughComponent(damaged);
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.reports, (std::vector<Report>{{"Fehlerhafte Daten", 12}}));
        const auto want = Tree(source);
        for (const auto& [name, got] : o.tree)
            EXPECT_TRUE(want.count(name) && want.at(name) == got) << name;
    }
}

TEST_P(RarLibraries, AnArchiveCommentOfAnySizeLeavesTheRunWhole)
{
    // The component's comment buffer holds 64 KiB; a longer comment is the library's
    // "Buffer zu klein", which is reported but says nothing about the files.
    struct Case {
        const char* what;
        std::size_t size;
        std::vector<Report> realReports;
        bool realComment;  // the library hands the comment over
    };
    for (const Case& k : {Case{"short comment", 1000, {}, true},
                          Case{"comment beyond the buffer", 100000, {{"Buffer zu klein", 20}}, false}}) {
        SCOPED_TRACE(k.what);
        const fs::path commentFile = machine.root / "comment.txt";
        const std::string comment = Words(k.size, 7);
        TempMachine::WriteHostFile(commentFile, comment);
        const fs::path archive = Make(std::string(k.what) + ".rar", {"-m3", "-z" + commentFile.string()});
        for (bool form : {false, true}) {
            SCOPED_TRACE(form ? "main form" : "component");
            Outcome o = form ? ThroughMainForm(archive) : ThroughComponent(archive);
            EXPECT_TRUE(o.ok);
            EXPECT_TRUE(o.tree == Tree(source)) << o.tree.size() << " entries, want " << Tree(source).size();
            // The stand-in reads no comments at all.
            EXPECT_EQ(o.reports, Real() ? k.realReports : std::vector<Report>{});
        }
        fs::remove_all(install);
        TDFUnRar c;
        ASSERT_TRUE(ExtractRarWith(c, TempMachine::Win(archive)));
        const bool handedOver = Real() && k.realComment;
        EXPECT_EQ(c.CommentSize(), handedOver ? comment.size() : 0u);
        EXPECT_TRUE(c.ArchivComment() == (handedOver ? comment : std::string()));
    }
}

TEST_P(RarLibraries, ThePasswordIsAskedForAndUsedAsTheCallbackRulesSay)
{
    const fs::path data = Make("data password.rar", {"-m5", "-p" + password});
    const fs::path headers = Make("header password.rar", {"-m5", "-hp" + password});
    for (const fs::path& archive : {data, headers}) {
        SCOPED_TRACE(archive.filename().string());
        struct Case {
            const char* what;
            bool preset;     // Password set on the component
            bool onPassword;  // an OnPassword handler that gives it
        };
        for (const Case& c : {Case{"set beforehand", true, false}, Case{"from OnPassword", false, true},
                              Case{"from nowhere", false, false}}) {
            SCOPED_TRACE(c.what);
            fs::remove_all(install);
            TDFUnRar comp;
            std::vector<Report> reports;
            std::vector<std::string> statuses;
            int asked = 0;
            comp.OnError = [&](TDFUnRar*, const std::string& m, int id) { reports.push_back({m, id}); };
            comp.OnRarStatus = [&](TDFUnRar*, const std::string& m, TRarStatus s) {
                if (s == RAR_ONPASSWORD)
                    statuses.push_back(m);
            };
            if (c.onPassword)
                comp.OnPassword = [&](TDFUnRar*, std::string& pw) {
                    ++asked;
                    pw = password;
                };
            comp.FileName = TempMachine::Win(archive);
            comp.Directory = InstallDir;
            comp.OverrideEvent = OR_ALWAYS;
            comp.SetMode(DFRAR_EXTRACT);
            if (c.preset)
                comp.Password = password;
            comp.Extract();
            const bool extracted = comp.LastExtractComplete() && reports.empty() && Tree(install) == Tree(source);
            if (!c.preset && !c.onPassword) {
                // Asked, nobody to answer: reported, an empty password handed over, and no file.
                EXPECT_FALSE(comp.LastExtractComplete());
                ASSERT_FALSE(reports.empty());
                EXPECT_EQ(reports.front(), (Report{"Kein Passwort angegeben!", 0}));
                EXPECT_EQ(statuses.front(), "Verwendetes Passwort: ");
                EXPECT_FALSE(HasFiles(Tree(install)));
            } else if (Real()) {
                EXPECT_TRUE(extracted);
                // Given beforehand the library needs no question; else it asks once and uses the answer.
                EXPECT_EQ(asked, c.onPassword ? 1 : 0);
                EXPECT_EQ(statuses, c.onPassword ? std::vector<std::string>{"Verwendetes Passwort: " + password}
                                                 : std::vector<std::string>{});
            } else {
                // The stand-in takes the password but cannot decrypt.
                EXPECT_FALSE(comp.LastExtractComplete());
                EXPECT_FALSE(HasFiles(Tree(install)));
                EXPECT_EQ(asked, c.onPassword ? 1 : 0);
            }
        }
    }
}

TEST_P(RarLibraries, LinksAndDotDotNamesStayInsideTheInstallFolder)
{
    // A link inside the tree, a link that climbs out of it, and names with ".." from a list file.
    TempMachine::WriteHostFile(machine.root / "list.txt", "scenery/../readme.txt\n../source/empty.txt\n");
    const fs::path dotted = Make("dotted.rar", {"-m3"}, {"@" + (machine.root / "list.txt").string()});
    fs::create_symlink("readme.txt", source / "inside.lnk");
    fs::create_symlink("../../../outside.txt", source / "scenery" / "climbing.lnk");
    const fs::path links = Make("links.rar", {"-m3", "-ol"});
    const fs::path outside = install.parent_path().parent_path() / "outside.txt";

    for (bool form : {false, true}) {
        SCOPED_TRACE(form ? "main form" : "component");
        Outcome o = form ? ThroughMainForm(links) : ThroughComponent(links);
        EXPECT_FALSE(fs::exists(fs::symlink_status(outside)));
        EXPECT_EQ(o.tree.count("scenery/climbing.lnk"), 0u);
        for (const auto& [name, got] : o.tree) {
            if (got.rfind("-> ", 0) == 0) {
                EXPECT_EQ(got, "-> readme.txt") << name;
            }
        }
        if (Real()) {
            // The library leaves the climbing link out and extracts the rest.
            EXPECT_TRUE(o.ok);
            EXPECT_EQ(o.tree["inside.lnk"], "-> readme.txt");
            EXPECT_EQ(o.tree.size(), Tree(source).size() - 1);
        } else {
            // The stand-in refuses it, and the component stops there.
            EXPECT_FALSE(o.ok);
            EXPECT_EQ(o.reports, (std::vector<Report>{{"Fehler beim Erstellen der Datei", 16}}));
        }

        o = form ? ThroughMainForm(dotted) : ThroughComponent(dotted);
        EXPECT_TRUE(o.ok);
        EXPECT_TRUE(o.reports.empty());
        for (const auto& [name, got] : o.tree)
            EXPECT_EQ(name.find(".."), std::string::npos) << name;
        EXPECT_TRUE(HasFiles(o.tree));
        // Nothing next to the install folder either.
        for (const auto& e : fs::directory_iterator(install.parent_path()))
            EXPECT_EQ(e.path(), install);
    }
}

TEST_P(RarLibraries, AFailureSaysWhyTheArchiveDidNotComeOutWhole)
{
    // RAR 4 archives from the project's writer: the data of an encrypted entry is stored as it
    // is, which no password decrypts, so the library sees a CRC error; an archive with encrypted
    // headers carries noise where the headers would be.
    std::vector<rartest::RarEntry> entries(2);
    entries[0].name = "readme.txt";
    entries[0].data = "Read me first.\r\n";
    entries[1].name = "scenery/airport.txt";
    entries[1].data = Words(20000, 3);
    for (auto& e : entries)
        e.encrypted = true;
    rartest::writeRar((data / "rar4 password.rar").string(), entries);
    rartest::RarOptions hidden;
    hidden.encryptedHeaders = true;
    rartest::writeRar((data / "rar4 headers.rar").string(), entries, hidden);

    // Cut in the middle of the packed data.
    const fs::path cut = Make("cut.rar", {"-m3"});
    std::string bytes = TempMachine::ReadHostFile(cut);
    TempMachine::WriteHostFile(cut, bytes.substr(0, bytes.size() / 2));

    // A volume set with its second volume gone.
    fs::create_directories(data / "set");
    const fs::path first = FirstVolume(Make("set/set.rar", {"-m3", "-v100k"}));
    std::set<fs::path> volumes;
    for (const auto& e : fs::directory_iterator(data / "set"))
        volumes.insert(e.path());
    ASSERT_GE(volumes.size(), 3u);
    fs::remove(*std::next(volumes.begin()));

    struct Case {
        const char* what;
        fs::path archive;
        std::string real;
        std::string standin;
    };
    const std::vector<Case> cases = {
        {"RAR 4, wrong password", data / "rar4 password.rar", WrongPassword, CannotDecrypt},
        {"RAR 4, encrypted headers, wrong password", data / "rar4 headers.rar", WrongPassword, CannotDecrypt},
        {"cut short", cut, "The archive is damaged.", "The archive is damaged."},
        {"a volume missing", first, "A volume of the archive is missing.", "A volume of the archive is missing."},
        {"no such file", data / "missing.rar", "The archive cannot be opened.", "The archive cannot be opened."},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        for (bool form : {false, true}) {
            SCOPED_TRACE(form ? "main form" : "component");
            Outcome o = form ? ThroughMainForm(k.archive) : ThroughComponent(k.archive);
            EXPECT_FALSE(o.ok);
            EXPECT_EQ(o.reason, Real() ? k.real : k.standin);
        }
    }
}

namespace {

// A small file system mounted over a folder while it lives; unmounted (lazily, should anything
// still hold it) at the end.
class SmallDisk {
public:
    SmallDisk(const fs::path& folder, const std::string& size) : folder_(folder)
    {
        fs::create_directories(folder);
        mounted_ = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
    }
    ~SmallDisk()
    {
        if (mounted_)
            ::umount2(folder_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool Mounted() const { return mounted_; }

private:
    fs::path folder_;
    bool mounted_ = false;
};

}  // namespace

TEST_P(RarLibraries, AFullDiskIsNamedAsTheReason)
{
    TempMachine::WriteHostFile(source / "scenery" / "textures.bin", Noise(3 << 20, 4));
    const fs::path archive = Make("big.rar", {"-m1"});
    // The install folder's parent on a disk of 1 MiB: the staging folder and the install folder
    // are on it, the data folder is not.
    SmallDisk disk(install.parent_path(), "1m");
    if (!disk.Mounted())
        GTEST_SKIP() << "no tmpfs can be mounted here (the test needs root)";
    for (bool form : {false, true}) {
        SCOPED_TRACE(form ? "main form" : "component");
        Outcome o = form ? ThroughMainForm(archive) : ThroughComponent(archive);
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.reason, "There is not enough space on the disk.");
        EXPECT_EQ(o.tree.count("scenery/textures.bin"), 0u);
    }
}

TEST_P(RarLibraries, LongNamesComeOutAsUnrarGivesThem)
{
    // 97 CJK characters (291 bytes of UTF-8) and a path of 280 bytes: longer than the plain
    // header record's name field, within what the library hands over whole.
    const std::string cjk = "\xE9\xA3\x9B\xE8\xA1\x8C\xE5\xA0\xB4";  // three characters
    auto repeat = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i)
            out += s;
        return out;
    };
    fs::remove_all(source);
    const std::string cjkName = repeat(cjk, 10) + "/" + repeat(cjk, 10) + "/" + repeat(cjk, 10) + "/" +
                                repeat(cjk, 2) + "\xE5\xA1\x94.txt";
    const std::string longName = std::string(100, 'd') + "/" + std::string(100, 'e') + "/" + std::string(74, 'f') + ".bin";
    ASSERT_EQ(longName.size(), 280u);
    TempMachine::WriteHostFile(source / cjkName, "tower");
    TempMachine::WriteHostFile(source / longName, Noise(5000, 5));
    TempMachine::WriteHostFile(source / "short.txt", "short");
    const fs::path archive = Make("long names.rar", {"-m3"});
    const fs::path reference = machine.root / "unrar x";
    ASSERT_EQ(rartool::ExtractWithUnrar(archive, reference), "");
    ASSERT_EQ(Tree(reference), Tree(source));
    for (bool form : {false, true}) {
        SCOPED_TRACE(form ? "main form" : "component");
        Outcome o = form ? ThroughMainForm(archive) : ThroughComponent(archive);
        EXPECT_TRUE(o.ok) << o.reason;
        EXPECT_TRUE(o.reports.empty());
        EXPECT_TRUE(o.tree == Tree(reference)) << o.tree.size() << " entries, want " << Tree(reference).size();
    }
}

TEST_P(RarLibraries, OlderVersionsOfAFileStayOutAsWithUnrar)
{
    // rar keeps the older versions as "bin/2to3;1" and "bin/2to3;2" before the current one;
    // unrar x gives the current one only, and a file that is merely named like a version.
    fs::remove_all(source);
    const fs::path made = data / "versions.rar";
    for (const char* text : {"first", "second, longer", "third and current"}) {
        TempMachine::WriteHostFile(source / "bin" / "2to3", text);
        ASSERT_EQ(rartool::MakeRar(made, source, {"-ver"}, {"bin"}), "");
    }
    TempMachine::WriteHostFile(source / "bin" / "disc;1", "named like a version");
    ASSERT_EQ(rartool::MakeRar(made, source, {}, {"bin/disc;1"}), "");

    // The same from the project's writer, RAR 4 and RAR 5, and a version without a current one.
    std::vector<rartest::RarEntry> entries(4);
    entries[0].name = "bin/2to3";
    entries[0].data = "older";
    entries[0].version = 1;
    entries[1].name = "bin/2to3";
    entries[1].data = "current";
    entries[2].name = "bin/disc;1";
    entries[2].data = "named like a version";
    entries[3].name = "lone";
    entries[3].data = "only an older version";
    entries[3].version = 3;
    const fs::path rar4 = data / "versions4.rar";
    const fs::path rar5 = data / "versions5.rar";
    rartest::writeRar(rar4.string(), entries);
    rartest::RarOptions five;
    five.format = rartest::RarFormat::Rar5;
    rartest::writeRar(rar5.string(), entries, five);

    for (const fs::path& archive : {made, rar4, rar5}) {
        SCOPED_TRACE(archive.filename().string());
        const fs::path reference = machine.root / ("unrar x " + archive.stem().string());
        ASSERT_EQ(rartool::ExtractWithUnrar(archive, reference), "");
        auto want = Tree(reference);
        ASSERT_EQ(want.count("bin/2to3"), 1u);
        ASSERT_EQ(want.count("bin/disc;1"), 1u);
        if (archive == made)
            EXPECT_EQ(want["bin/2to3"], "third and current");
        // What unrar x does with a version whose current file is not there, the component
        // cannot tell from the library's records: it comes out under its "name;N".
        if (archive != made) {
            EXPECT_EQ(want.count("lone;3"), 0u);
            want["lone;3"] = "only an older version";
        }
        for (bool form : {false, true}) {
            SCOPED_TRACE(form ? "main form" : "component");
            Outcome o = form ? ThroughMainForm(archive) : ThroughComponent(archive);
            EXPECT_TRUE(o.ok) << o.reason;
            EXPECT_TRUE(o.tree == want) << o.tree.size() << " entries, want " << want.size();
            for (const auto& [name, bytes] : o.tree)
                EXPECT_TRUE(want.count(name)) << name;
        }
    }
}
