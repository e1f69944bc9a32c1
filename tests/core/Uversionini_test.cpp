// The update manifest: reading rules, table operations, writing, copying, and write failures.
#include "Uversionini.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <vector>

#include "Attributes.h"
#include "Files.h"
#include "IniImage.h"
#include "Guard.h"
#include "MessageBox.h"
#include "TempMachine.h"

using namespace std::string_literals;
namespace fs = std::filesystem;

namespace {

// One line per section: name, then its keys as name=value, so a table compares at a glance.
std::vector<std::string> Table(const TVersionIni& m)
{
    // Every test that compares tables goes through here, so any table whose stored count differs
    // from its vector size fails here, not only in tests about counts.
    std::vector<std::string> rows;
    EXPECT_EQ(m.data.n, m.data.section.size());
    for (const TIniSection& s : m.data.section) {
        EXPECT_EQ(s.n, s.key.size()) << s.name;
        // A row is "Name:" followed by " key=value" for each key in stored order. A section
        // without keys gives just "Name:", as "T:" does in the AddKey test.
        std::string row = s.name + ":";
        for (const TIniKey& k : s.key)
            row += " " + k.name + "=" + k.value;
        rows.push_back(row);
    }
    return rows;
}

// Entries are sorted so the result does not depend on directory order. The write tests compare it
// before and after to show that a write, failed or not, leaves no extra file behind.
std::vector<std::string> FolderEntries(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Files may grow no further than the limit while it lives: a full disk in the middle of a write.
class FileSizeLimit {
public:
    // Lowers the soft file-size limit of the whole process for as long as the object lives.
    explicit FileSizeLimit(rlim_t bytes)
    {
        // The old limits are kept so the destructor can put them back exactly.
        getrlimit(RLIMIT_FSIZE, &old_);
        // By default SIGXFSZ ends the process when a write passes the limit. Ignored, the write
        // fails with an error instead, and the code under test has to handle that error.
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lim = old_;
        // Only the soft limit is lowered and the hard limit stays as it was, so the destructor may
        // raise the soft limit again.
        lim.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lim);
    }
    ~FileSizeLimit()
    {
        // The limit is restored before the old handler is, so the default action is never back in
        // place while the low limit still holds.
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }

private:
    // The limits as they were before construction.
    rlimit old_{};
    // The SIGXFSZ handler as it was before construction, put back by the destructor.
    void (*oldHandler_)(int) = nullptr;
};

// A manifest as the system writes it, keys in the order the system puts them.
const char kPlainManifest[] =
    "[Release 1.0]\r\n"
    "version=1.0\r\n"
    "numversion=1\r\n"
    "date=2009-05-01\r\n"
    "ischecked=true\r\n"
    "isoptional=false\r\n"
    "isinstalled=true\r\n"
    "subof=0\r\n"
    "name0=Base scenery\r\n"
    "location0=HDD\r\n"
    "filename0=base.xvp\r\n"
    "type0=xvp\r\n"
    "cmdifexe0=none\r\n"
    "runfileafterinstall0=none\r\n"
    "runfileafterinstallcmd0=none\r\n"
    "size0=1048576\r\n"
    "hash0=0123456789ABCDEF0123456789ABCDEF\r\n"
    "name1=Runtime\r\n"
    "location1=CD\r\n"
    "filename1=runtime setup.exe\r\n"
    "type1=exehidden\r\n"
    "cmdifexe1=/S /D=\"C:\\Program Files\\x\"\r\n"
    "runfileafterinstall1=tools\\builder.exe\r\n"
    "runfileafterinstallcmd1=-rebuild all\r\n"
    "size1=2048\r\n"
    "hash1=FEDCBA9876543210FEDCBA9876543210\r\n"
    "\r\n"
    "[Update 1.1 (beta; \"fixes\")]\r\n"
    "version=1.1b\r\n"
    "numversion=2\r\n"
    "ischecked=false\r\n"
    "isoptional=true\r\n"
    "isinstalled=false\r\n"
    "subof=1\r\n"
    "name0=Fix pack\r\n"
    "location0=www\r\n"
    "filename0=fix11.rar\r\n"
    "type0=rar\r\n"
    "cmdifexe0=none\r\n"
    "runfileafterinstall0=none\r\n"
    "runfileafterinstallcmd0=none\r\n"
    "size0=-1\r\n"
    "hash0=00000000000000000000000000000000\r\n"
    "\r\n";

class ManifestTest : public ::testing::Test {
protected:
    // Every test works inside this one game folder on the temporary machine's C drive, so it must
    // exist before any file is put there.
    void SetUp() override { fs::create_directories(Host("")); }

    // Host gives the host-side path of a file, and Win gives the same file as the Windows path
    // that TVersionIni takes.
    fs::path Host(const std::string& rel) const { return machine.DriveC() / "Games" / "Sim" / rel; }
    static std::string Win(const std::string& rel) { return "C:\\Games\\Sim\\" + rel; }
    // Writes the bytes straight to the host file and returns the Windows name, ready to pass to
    // TVersionIni.
    std::string Put(const std::string& rel, const std::string& bytes)
    {
        TempMachine::WriteHostFile(Host(rel), bytes);
        return Win(rel);
    }
    std::string Get(const std::string& rel) const { return TempMachine::ReadHostFile(Host(rel)); }

    // Always loads from "in.ver". The flag is passed to LoadToMem and chooses whether names and
    // values are deciphered as they are read.
    std::unique_ptr<TVersionIni> Load(const std::string& bytes, bool encrypted = false)
    {
        auto m = std::make_unique<TVersionIni>(Put("in.ver", bytes));
        m->LoadToMem(encrypted);
        return m;
    }

    // Builds enciphered text with the fixture's cipher, so expected enciphered files can be put
    // together piece by piece.
    std::string E(const std::string& s) const { return cipher.EncipherString(s); }

    TempMachine machine;
    RecordingResponder responder;
    TTextCipher cipher;
};

// ---------------------------------------------------------------- reading

TEST_F(ManifestTest, MissingFileIsAnEmptyManifestWithoutMessage)
{
    // A file that does not exist still counts as open, and nothing is in memory until LoadToMem
    // runs.
    TVersionIni m(Win("installed.ver"));
    EXPECT_TRUE(m.bIsOpen);
    EXPECT_FALSE(m.bIsInMem);
    EXPECT_EQ(m.name, Win("installed.ver"));
    // After loading, the flags swap and the image pointer is null: the loaded table no longer
    // depends on the file image.
    m.LoadToMem(true);
    EXPECT_FALSE(m.bIsOpen);
    EXPECT_TRUE(m.bIsInMem);
    EXPECT_EQ(m.ini, nullptr);
    EXPECT_EQ(m.data.n, 0u);
    EXPECT_EQ(m.GetNumFileItems("Release 1.0"), 0);
    EXPECT_EQ(m.GetKey("Release 1.0", "version"), "");
    EXPECT_FALSE(m.SectionExists(""));
    EXPECT_TRUE(responder.messages.empty());
    // Neither constructing nor loading creates the missing file.
    EXPECT_FALSE(fs::exists(Host("installed.ver")));
}

TEST_F(ManifestTest, ReadingRules)
{
    // Lines before the first header are dropped. "[orphan too]x" is not a header because text
    // follows the bracket. Blanks are trimmed around the brackets, inside them, and around keys
    // and values. A line splits at its first "=". "no equals sign" and "[not a header" each become
    // a key with an empty name. "k=;not a comment" keeps its semicolon. "[]" opens a section with
    // an empty name.
    auto m = Load(
        "orphan=dropped before the first header\r\n"
        "[orphan too]x\r\n"
        "   [  First  ]  \r\n"
        "; a comment\r\n"
        "   ; an indented comment\r\n"
        "\r\n"
        "\t  key  =  value with  inner  blanks \t\r\n"
        "eq=a=b = c\r\n"
        "empty=\r\n"
        "no equals sign\r\n"
        "[not a header\r\n"
        "[Second]\r\n"
        "k=;not a comment\r\n"
        "[]\r\n"
        "x=in the unnamed section\r\n");
    // Both empty-name keys read "ERROR": no line in First begins with "=", so looking up the empty
    // name finds nothing and gives the default.
    EXPECT_EQ(Table(*m), (std::vector<std::string>{
                             "First: key=value with  inner  blanks eq=a=b = c empty= =ERROR =ERROR",
                             "Second: k=;not a comment",
                             ": x=in the unnamed section",
                         }));
    EXPECT_TRUE(responder.messages.empty());
}

TEST_F(ManifestTest, KeyWithEmptyNameReadsTheLineThatBeginsWithEquals)
{
    // Values are looked up by key name. So both empty-name entries, the one from "no equals" and
    // the one from "= from an equals line", get the trimmed value of the line that begins with
    // "=".
    auto m = Load("[S]\r\nno equals\r\n= from an equals line \r\nk=v\r\n");
    EXPECT_EQ(Table(*m), (std::vector<std::string>{"S: =from an equals line =from an equals line k=v"}));
}

TEST_F(ManifestTest, RepeatedHeadersLoadAsSectionsWithTheKeysOfTheLastOne)
{
    // Same stored name twice, and a third header that differs only in case.
    auto m = Load(
        "[Upd]\r\nfirst=1\r\nshared=old\r\n"
        "[Other]\r\no=1\r\n"
        "[Upd]\r\nsecond=2\r\n"
        "[UPD]\r\nthird=3\r\nshared=new\r\n");
    // Each header is its own entry under its stored name, but all three entries take their keys
    // from the last header whose name matches without regard to case. That is "[UPD]", so "first",
    // "second" and "shared=old" are gone.
    EXPECT_EQ(Table(*m), (std::vector<std::string>{
                             "Upd: third=3 shared=new",
                             "Other: o=1",
                             "Upd: third=3 shared=new",
                             "UPD: third=3 shared=new",
                         }));
    // The table itself compares exactly.
    EXPECT_EQ(m->GetKey("UPD", "third"), "3");
    // Looking up the loaded table needs the exact case of both the section name and the key name.
    EXPECT_EQ(m->GetKey("upd", "third"), "");
    EXPECT_EQ(m->GetKey("Upd", "THIRD"), "");
    EXPECT_TRUE(m->SectionExists("Upd"));
    EXPECT_FALSE(m->SectionExists("upd"));
}

TEST_F(ManifestTest, RepeatedKeyLoadsTwiceWithTheValueOfTheLastLine)
{
    // "k" and "K" stay two entries with their stored names. Both take the value of the last line
    // that matches without regard to case, so both read 2.
    auto m = Load("[S]\r\nk=1\r\nother=x\r\nK=2\r\n");
    EXPECT_EQ(Table(*m), (std::vector<std::string>{"S: k=2 other=x K=2"}));
    EXPECT_EQ(m->GetKey("S", "k"), "2");
}

TEST_F(ManifestTest, LineEnds)
{
    // The same lines are run with CRLF, LF and CR ends. Each style must give the same table.
    const std::string lines[] = {"; c", "[A]", "k=1", "", "[B]", "m=2", "n=3"};
    for (const std::string& end : {"\r\n"s, "\n"s, "\r"s}) {
        std::string text;
        for (const std::string& l : lines)
            text += l + end;
        // Drops the final end, so the reader must also finish a last line that has no line end.
        text.resize(text.size() - end.size());  // the last line without an end
        auto m = Load(text);
        EXPECT_EQ(Table(*m), (std::vector<std::string>{"A: k=1", "B: m=2 n=3"})) << testing::PrintToString(end);
    }
    // Mixed ends give blank lines such as "\r\r" and "\n\n", and blank lines add nothing. "\r\r\n"
    // reads as one CR line end followed by a CRLF one, so l=2 still lands in A.
    auto mixed = Load("[A]\nk=1\r\n\r\rl=2\r\r\n[B]\rm=3\n\n");
    EXPECT_EQ(Table(*mixed), (std::vector<std::string>{"A: k=1 l=2", "B: m=3"}));
}

TEST_F(ManifestTest, ByteOrderMarkHidesTheFirstSection)
{
    // The three bytes before "[" make the first line not a header. That line and k=1 then come
    // before any header and are dropped, as orphan lines are.
    auto m = Load("\xEF\xBB\xBF[First]\r\nk=1\r\n[Second]\r\nk=2\r\n");
    EXPECT_EQ(Table(*m), (std::vector<std::string>{"Second: k=2"}));
    EXPECT_TRUE(responder.messages.empty());
}

TEST_F(ManifestTest, NulBytesAreOrdinaryCharacters)
{
    // NUL and high bytes are kept inside names and values. The NUL before "[U]" and the one after
    // it are trimmed with the blanks, so "[U]" still reads as a header.
    auto m = Load("[S\0T]\r\nk=a\0b\r\nn\0m=1\0\r\n\0[U]\0\r\nx=\xFF\x80\r\n"s);
    ASSERT_EQ(m->data.n, 2u);
    EXPECT_EQ(m->data.section[0].name, "S\0T"s);
    EXPECT_EQ(m->GetKey("S\0T"s, "k"), "a\0b"s);
    // "1\0" reads as "1": a trailing NUL is trimmed like any control character.
    EXPECT_EQ(m->GetKey("S\0T"s, "n\0m"s), "1");  // trailing NUL trimmed like any control character
    EXPECT_EQ(m->GetKey("U", "x"), "\xFF\x80");

    m->WriteFromMem(Win("out.ver"), false);
    // Plain output puts each section between its header and a blank line, with CRLF ends. The
    // trimmed NULs do not come back.
    EXPECT_EQ(Get("out.ver"), "[S\0T]\r\nk=a\0b\r\nn\0m=1\r\n\r\n[U]\r\nx=\xFF\x80\r\n\r\n"s);
}

TEST_F(ManifestTest, MegabyteLines)
{
    // Lines of 1 MiB each check that neither the reader nor the cipher depends on a line-length
    // limit.
    const std::string big(1 << 20, 'v');
    const std::string bigName(1 << 20, 'n');
    // The lone line of 1 MiB has no "=", so it becomes an empty-name key. Section S therefore
    // holds three keys: k, bigName and the empty name.
    auto m = Load("[S]\r\nk=" + big + "\r\n" + bigName + "=1\r\n" + big + "\r\n[" + bigName + "]\r\nx=y\r\n");
    ASSERT_EQ(m->data.n, 2u);
    EXPECT_EQ(m->GetKey("S", "k"), big);
    EXPECT_EQ(m->GetKey("S", bigName), "1");
    EXPECT_EQ(m->data.section[0].key.size(), 3u);
    EXPECT_EQ(m->GetKey(bigName, "x"), "y");

    // Writes enciphered and reads back deciphered. The two tables must match row for row.
    m->WriteFromMem(Win("out.ver"), true);
    TVersionIni back(Win("out.ver"));
    back.LoadToMem(true);
    EXPECT_EQ(Table(back), Table(*m));
}

TEST_F(ManifestTest, ThousandsOfSections)
{
    // Written the way the system writes, so writing the table back must give the same bytes.
    TVersionIni source(Win("none.ver"));
    for (int i = 0; i < 5000; ++i) {
        // The aggregate is name, keys, count. The count starts at 0 and is set once all keys are
        // pushed.
        TIniSection s{"Update " + std::to_string(i), {{"version", "1." + std::to_string(i)}, {"numversion", std::to_string(i)}}, 0};
        for (int j = 0; j < 3; ++j) {
            s.key.push_back({"name" + std::to_string(j), "item " + std::to_string(j)});
            s.key.push_back({"hash" + std::to_string(j), std::string(32, static_cast<char>('A' + j))});
        }
        s.n = static_cast<std::uint32_t>(s.key.size());
        source.data.section.push_back(std::move(s));
    }
    // Filling data.section directly does not update data.n, so the count is set here to match.
    source.data.n = 5000;
    source.WriteFromMem(Win("big.ver"), true);
    const std::string bytes = Get("big.ver");

    TVersionIni m(Win("big.ver"));
    m.LoadToMem(true);
    ASSERT_EQ(m.data.n, 5000u);
    EXPECT_EQ(m.data.section[4321].name, "Update 4321");
    EXPECT_EQ(m.GetKey("Update 4321", "version"), "1.4321");
    EXPECT_EQ(m.GetNumFileItems("Update 4999"), 3);
    m.WriteFromMem(Win("again.ver"), true);
    // Load and write again must give the bytes written before: reading keeps the order of sections
    // and keys.
    EXPECT_EQ(Get("again.ver"), bytes);

    // Thousands of headers of one name: each entry gets the keys of the last.
    std::string same;
    // 5000 headers of one name, each with one key, load as 5000 entries. Each holds only
    // k4999=4999, the key of the last header.
    for (int i = 0; i < 5000; ++i)
        same += "[Same]\r\nk" + std::to_string(i) + "=" + std::to_string(i) + "\r\n";
    auto r = Load(same);
    ASSERT_EQ(r->data.n, 5000u);
    EXPECT_EQ(Table(*r)[0], "Same: k4999=4999");
    EXPECT_EQ(Table(*r)[2500], "Same: k4999=4999");
}

TEST_F(ManifestTest, TablesBeyondTheLimitsAreRefused)
{
    // Builds n empty sections named S0, S1, and so on, each with a distinct name.
    auto sections = [](int n) {
        std::string text;
        for (int i = 0; i < n; ++i)
            text += "[S" + std::to_string(i) + "]\r\n";
        return text;
    };
    // Exactly the limit still loads.
    EXPECT_EQ(Load(sections(TVersionIni::kMaxSections))->data.n, TVersionIni::kMaxSections);

    // Repeated headers that would each copy a long last section: a few, and 4,000 headers with
    // 4,000 keys, 55 KB that would give 16 million keys.
    auto repeated = [](int headers, int keys) {
        // Puts all headers first and all keys after the last one. Every header then copies that
        // one long section, so the keys counted are headers times keys: 1001 × 1000 = 1,001,000.
        std::string text;
        for (int i = 0; i < headers; ++i)
            text += "[Same]\r\n";
        for (int i = 0; i < keys; ++i)
            text += "k" + std::to_string(i) + "=1\r\n";
        return text;
    };
    // And a file longer than any manifest the system writes: sparse, so it costs no disk.
    const std::string tooLong = "[S]\r\nk=v\r\n";
    const std::string held = "[Held]\r\nk=v\r\n\r\n";
    // Four inputs, each one step past a limit: one section too many, two floods of repeated
    // headers, and a file one byte too long.
    for (const std::string& text : {sections(TVersionIni::kMaxSections + 1), repeated(1001, 1000),
                                    repeated(4000, 4000), tooLong}) {
        Put("in.ver", text);
        // The file is extended to one byte past kMaxFileBytes. Only its first bytes are the short
        // manifest.
        if (text == tooLong)
            fs::resize_file(Host("in.ver"), TVersionIni::kMaxFileBytes + 1);
        const std::string message = "The ini file you specified is too large! (" + Win("in.ver") + ")";
        // Loading and both copies refuse alike; a copy leaves its output file as it was.
        for (int op = 0; op < 3; ++op) {
            TVersionIni m(Win("in.ver"));
            const std::string out = Put("out.ver", held);
            try {
                if (op == 0)
                    m.LoadToMem(false);
                else if (op == 1)
                    m.EncryptIni(out, {});
                else
                    m.DecryptIni(out, {});
                // Reaching this line means the operation did not throw.
                ADD_FAILURE() << "op " << op << " took " << text.size() << " bytes, " << m.data.n << " sections";
            } catch (const std::exception& e) {
                EXPECT_EQ(std::string(e.what()), message);
            }
            // A refused file leaves the table empty and the output file untouched. It raises no
            // message box either: the refusal reaches the caller only as the exception.
            EXPECT_EQ(m.data.n, 0u);
            EXPECT_TRUE(m.data.section.empty());
            EXPECT_EQ(Get("out.ver"), held);
            EXPECT_TRUE(responder.Texts().empty());
        }
    }
}

// Copying header after header, each with the keys of the last section of its name: what the
// copies must give, however they get there.
std::string CopyHeaderByHeader(const std::string& source, const std::string& output, bool encipher)
{
    // A second, simpler model of a copy: it writes key after key into an image of the output and
    // returns that image's text.
    TTextCipher c;
    auto convert = [&](const std::string& s) { return encipher ? c.EncipherString(s) : c.DecipherString(s); };
    TIniImage in, out;
    // Loads the source without deciphering, so the stored names are used as the names to look up.
    in.Load(source);
    out.Load(output);
    // Goes through the headers in stored order, repeats included. Each repeated header finds the
    // same section again, so its keys are written again with the same values.
    for (const std::string& stored : in.SectionNames()) {
        const long index = in.FindSection(stored);
        for (const std::string& key : in.KeyNames(index))
            out.WriteString(convert(stored), convert(key), convert(in.ReadString(index, key, "ERROR")));
    }
    return out.Text();
}

TEST_F(ManifestTest, CopiesOfRepeatedHeadersGiveWhatCopyingEachHeaderInTurnGives)
{
    // what names the row in failure output. source holds the input bytes, and encipher chooses
    // EncryptIni over DecryptIni. output holds the bytes that the output file already has before
    // the copy.
    struct Row {
        const char* what;
        std::string source;
        bool encipher;
        std::string output = "";
    };
    // The third row builds its source from enciphered text. Deciphered, its two headers name one
    // section of the output, and the header that comes last sets the shared key k.
    const Row rows[] = {
        {"a name repeated between others", "[A]\r\nk=1\r\n[B]\r\nx=1\r\n[A]\r\nk=2\r\nj=3\r\n[B]\r\ny=2\r\n", true},
        {"names that differ in case read one section",
         "[Upd]\r\nfirst=1\r\n[UPD]\r\nshared=new\r\n[Other]\r\no=1\r\n[upd]\r\nlast=1\r\n[Upd]\r\n", true},
        // Different stored names whose plain names are one section of the output: the header
        // that stands last sets the values it shares with the other.
        {"plain names that differ in case",
         "[" + E("Upd") + "]\r\n" + "[" + E("UPD") + "]\r\n" + E("k") + "=" + E("from UPD") + "\r\n" + E("b") + "=" +
             E("2") + "\r\n" + "[" + E("Upd") + "]\r\n" + E("k") + "=" + E("from Upd") + "\r\n" + E("a") + "=" +
             E("1") + "\r\n",
         false},
        {"merged into a file with both names", "[X]\r\nk=1\r\n[Y]\r\nk=2\r\n[X]\r\nk=3\r\n", false,
         "[y]\r\nold=1\r\n\r\n[x]\r\nk=0\r\n\r\n"},
    };
    // Each row rewrites in.ver and out.ver, so no state carries over from one row to the next.
    for (const Row& row : rows) {
        TVersionIni m(Put("in.ver", row.source));
        const std::string out = Put("out.ver", row.output);
        if (row.encipher)
            m.EncryptIni(out, {});
        else
            m.DecryptIni(out, {});
        // The real copy must give the same bytes as the model, merge with the output's existing
        // sections included.
        EXPECT_EQ(Get("out.ver"), CopyHeaderByHeader(row.source, row.output, row.encipher)) << row.what;
    }
    EXPECT_TRUE(responder.Texts().empty());
}

TEST_F(ManifestTest, WritersRefuseFilesBeyondTheLimitsAndKeepTheOldOne)
{
    const std::string old = "[Installed]\r\nk=old\r\n\r\n";
    const std::string target = Put("installed.ver", old);
    const std::string message = "The ini file you specified is too large! (" + target + ")";
    // Builds a table straight into data, with no file behind it, so it can pass limits that
    // loading would refuse.
    auto table = [](std::uint32_t sections, std::size_t keysEach) {
        auto m = std::make_unique<TVersionIni>(Win("none.ver"));
        for (std::uint32_t i = 0; i < sections; ++i) {
            TIniSection s{"Update " + std::to_string(i), {}, 0};
            for (std::size_t k = 0; k < keysEach; ++k)
                s.key.push_back({"k" + std::to_string(k), "v"});
            s.n = static_cast<std::uint32_t>(s.key.size());
            m->data.section.push_back(std::move(s));
        }
        m->data.n = sections;
        return m;
    };
    // One section more than loading takes; one key more, in sections of a thousand keys.
    const std::unique_ptr<TVersionIni> tables[] = {table(TVersionIni::kMaxSections + 1, 1),
                                                   table(TVersionIni::kMaxKeys / 1000 + 1, 1000)};
    for (const auto& m : tables) {
        for (bool encrypt : {true, false}) {
            try {
                // CheckWritable refuses with the same message that WriteFromMem gives, and it does
                // so before anything is written.
                m->CheckWritable(target, encrypt);
                ADD_FAILURE() << m->data.n << " sections taken";
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(std::string(e.what()), message);
            }
            try {
                m->WriteFromMem(target, encrypt);
                ADD_FAILURE() << m->data.n << " sections written";
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(std::string(e.what()), message);
            }
            // Neither refusal touched the old file.
            EXPECT_EQ(Get("installed.ver"), old);
        }
    }
    // No temporary or partly written file is left in the folder.
    EXPECT_EQ(FolderEntries(Host("")), std::vector<std::string>{"installed.ver"});

    // A copy that would bring its output file beyond the limits leaves it as it was.
    std::string full;
    // An output already at kMaxSections sections. Merging "[New]" into it would make one section
    // too many.
    for (std::uint32_t i = 0; i < TVersionIni::kMaxSections; ++i)
        full += "[S" + std::to_string(i) + "]\r\nk=v\r\n\r\n";
    const std::string out = Put("online_pre-release.ver", full);
    TVersionIni source(Put("online.ver.txt", "[New]\r\nk=v\r\n"));
    try {
        source.DecryptIni(out, {});
        ADD_FAILURE() << "copied";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "The ini file you specified is too large! (" + out + ")");
    }
    // The refused copy left every byte of the output as it was.
    EXPECT_EQ(Get("online_pre-release.ver"), full);

    // As many as loading takes are written, and load again.
    table(TVersionIni::kMaxSections, 1)->WriteFromMem(target, true);
    TVersionIni back(target);
    back.LoadToMem(true);
    EXPECT_EQ(back.data.n, TVersionIni::kMaxSections);
    EXPECT_TRUE(responder.Texts().empty());
}

TEST_F(ManifestTest, UnreadableFileShowsMessageAndBehavesAsEmpty)
{
    // Reading this file fails although it exists.
    const std::string unreadable = "Z:\\proc\\self\\mem";
    std::string probe;
    // The test runs only where this path exists but cannot be read, and skips elsewhere.
    if (!win::FileExists(unreadable) || win::ReadWholeFile(unreadable, probe))
        GTEST_SKIP() << "no file here that exists but cannot be read";

    // The failed read is reported once, during construction, and leaves both flags false.
    TVersionIni m(unreadable);
    EXPECT_EQ(responder.Texts(), std::vector<std::string>{"Unable to open the ini file you specified! (Z:\\proc\\self\\mem)"});
    EXPECT_FALSE(m.bIsOpen);
    EXPECT_FALSE(m.bIsInMem);
    m.LoadToMem(true);
    EXPECT_EQ(m.data.n, 0u);

    // The copies have nothing to copy; the output keeps what it held.
    const std::string held = "[Kept]\r\nk=v\r\n\r\n";
    // With no image there is nothing to merge in, so the output keeps what it held.
    m.EncryptIni(Put("copy.ver", held), {});
    EXPECT_EQ(Get("copy.ver"), held);

    // The table still works after the failed read. Writing to a different file adds no second
    // message.
    m.AddKey("S", "k", "v");
    m.WriteFromMem(Win("out.txt"), false);
    EXPECT_EQ(Get("out.txt"), "[S]\r\nk=v\r\n\r\n");
    EXPECT_EQ(responder.messages.size(), 1u);
}

TEST_F(ManifestTest, FolderInPlaceOfTheFileIsAMissingFile)
{
    // A folder standing at the file's path is treated as a missing file: it counts as open, loads
    // empty and shows no message.
    fs::create_directories(Host("installed.ver"));
    TVersionIni m(Win("installed.ver"));
    EXPECT_TRUE(m.bIsOpen);
    m.LoadToMem(true);
    EXPECT_EQ(m.data.n, 0u);
    EXPECT_TRUE(responder.messages.empty());
}

TEST_F(ManifestTest, EncipheredFileLoadsInPlainText)
{
    // The line without "=" becomes an empty-name key. Its value defaults to "ERROR", which is not
    // deciphered.
    const std::string file = "[" + E("Release 1.0") + "]\r\n" + E("version") + "=" + E("1.0") + "\r\n" +
                             "no equals\r\n" +            // empty name, default "ERROR"
                             E("note") + "=plain\r\n" +  // not cipher text: stays as it is
                             "\r\n";
    auto m = Load(file, true);
    EXPECT_EQ(Table(*m), (std::vector<std::string>{"Release 1.0: version=1.0 =ERROR note=plain"}));

    // Loaded without deciphering, names stay in their enciphered form. key[1] is the line without
    // "=", which still reads "ERROR".
    auto raw = Load(file, false);
    EXPECT_EQ(raw->data.section[0].name, E("Release 1.0"));
    EXPECT_EQ(raw->data.section[0].key[1].value, "ERROR");
}

// ---------------------------------------------------------------- table operations

TEST_F(ManifestTest, GetKeyAndSetKeyTakeTheFirstExactMatchAcrossSectionsOfOneName)
{
    // Two sections share the name S, and T sits between them.
    TVersionIni m(Win("none.ver"));
    m.data.section = {
        {"S", {{"a", "1"}}, 1},
        {"T", {{"b", "t"}}, 1},
        {"S", {{"b", "2"}, {"a", "3"}}, 2},
    };
    m.data.n = 3;
    EXPECT_EQ(m.GetKey("S", "a"), "1");
    // The key is missing from the first S, so the later S is searched and gives 2.
    EXPECT_EQ(m.GetKey("S", "b"), "2");  // the first S lacks it; the later S is searched too
    EXPECT_EQ(m.GetKey("S", "A"), "");
    EXPECT_EQ(m.GetKey("s", "a"), "");
    EXPECT_EQ(m.GetKey("U", "a"), "");

    // SetKey changes only the first exact match of a key that already exists. A missing key, a
    // section name that differs in case, or an unknown section changes nothing.
    m.SetKey("S", "a", "x");
    m.SetKey("S", "b", "y");
    m.SetKey("S", "missing", "z");
    m.SetKey("s", "a", "z");
    m.SetKey("U", "a", "z");
    EXPECT_EQ(Table(m), (std::vector<std::string>{"S: a=x", "T: b=t", "S: b=y a=3"}));
}

TEST_F(ManifestTest, AddKey)
{
    // After loading, both entries named S hold b=2, the keys of the last S, while T holds no keys.
    auto m = Load("[S]\r\na=1\r\n[T]\r\n[S]\r\nb=2\r\n");
    // Both sections named S hold b=2 now (keys of the last); AddKey appends to both.
    m->AddKey("S", "c", "3");
    m->AddKey("S", "b", "again");  // a second b; GetKey keeps the first
    m->AddKey("New", "k", "v");
    // The names differ only in case, so AddKey adds a separate section.
    m->AddKey("new", "k", "w");  // exact names: another new section
    EXPECT_EQ(Table(*m), (std::vector<std::string>{
                             "S: b=2 c=3 b=again",
                             "T:",
                             "S: b=2 c=3 b=again",
                             "New: k=v",
                             "new: k=w",
                         }));
    EXPECT_EQ(m->GetKey("S", "b"), "2");

    // One S in the file, each key once at its first place with its last value; no T (no keys);
    // New and new share one section in the file, whose lookups ignore case.
    m->WriteFromMem(Win("out.txt"), false);
    // The file gets one section per name, compared without regard to case. A key appears once, in
    // its first place, with its last value. Sections without keys, such as T, are not written.
    EXPECT_EQ(Get("out.txt"), "[S]\r\nb=again\r\nc=3\r\n\r\n[New]\r\nk=w\r\n\r\n");
}

TEST_F(ManifestTest, FileItems)
{
    // S appears twice, holding a duplicate hash0 and a Hash0 that differs in case. Lowercase s
    // holds cmdifexe0.
    TVersionIni m(Win("none.ver"));
    m.data.section = {
        {"S", {{"name0", "first"}, {"hash0", "H1"}, {"type0", "xvp"}, {"Hash0", "case"}, {"hash0", "H2"},
               {"runfileafterinstallcmd0", "cmd"}, {"name1", "second"}, {"size1", "12"}},
         8},
        {"S", {{"location0", "HDD"}, {"filename0", "a.xvp"}, {"hash0", "H3"}}, 3},
        {"s", {{"cmdifexe0", "lower-case section"}}, 1},
    };
    m.data.n = 3;

    // Each field of item 0 is read from the key named field plus index, searched in the sections
    // named exactly S.
    TFileItem a = m.GetFileItem("S", 0);
    EXPECT_EQ(a.name, "first");
    EXPECT_EQ(a.location, "HDD");
    EXPECT_EQ(a.filename, "a.xvp");
    EXPECT_EQ(a.typename_, "xvp");
    // cmdifexe0 exists only in the lowercase section, so it is not found, and a missing text field
    // is empty.
    EXPECT_EQ(a.cmdifexe, "");
    EXPECT_EQ(a.runfileafterinstall, "");
    EXPECT_EQ(a.runfileafterinstallcmd, "cmd");
    // A missing size reads "0", not an empty string.
    EXPECT_EQ(a.size, "0");
    EXPECT_EQ(a.hash, "H3");  // last match across keys and sections

    // An item with no keys at all: every text field is empty and size is "0".
    TFileItem none = m.GetFileItem("S", 7);
    EXPECT_EQ(none.name + none.location + none.filename + none.typename_ + none.cmdifexe + none.runfileafterinstall +
                  none.runfileafterinstallcmd + none.hash,
              "");
    EXPECT_EQ(none.size, "0");
    EXPECT_EQ(m.GetFileItem("S", 1).size, "12");
    EXPECT_EQ(m.GetFileItem("Missing", 0).size, "0");

    TFileItem r{"N", "www", "f.rar", "rar", "none", "none", "none", "99", "HH"};
    // SetFileItem overwrites each existing key of item 0 in every section named S: both hash0 keys
    // in the first S and the one in the second S. It leaves Hash0 and lowercase s alone, and adds
    // none of the keys that are missing.
    m.SetFileItem("S", 0, r);
    EXPECT_EQ(Table(m), (std::vector<std::string>{
                            "S: name0=N hash0=HH type0=rar Hash0=case hash0=HH runfileafterinstallcmd0=none name1=second size1=12",
                            "S: location0=www filename0=f.rar hash0=HH",
                            "s: cmdifexe0=lower-case section",
                        }));
    // Item 5 has no keys in either S, so the sections keep 8 and 3 keys.
    m.SetFileItem("S", 5, r);  // no such item: nothing is added
    EXPECT_EQ(m.data.section[0].key.size(), 8u);
}

// Item lookups remember where keys stand; every change to the table after a lookup must show
// in the next one, whether made by the class or directly in data.
TEST_F(ManifestTest, FileItemsFollowChangesMadeAfterALookup)
{
    TVersionIni m(Win("none.ver"));
    m.data.section = {
        {"S", {{"hash0", "A"}, {"name0", "N"}}, 2},
        {"T", {{"hash0", "other section"}}, 1},
    };
    m.data.n = 2;
    // Looks the item up twice, so a stale answer from the first lookup would show in the second.
    auto item = [&m] { return m.GetFileItem("S", 0).name + "/" + m.GetFileItem("S", 0).hash; };
    EXPECT_EQ(item(), "N/A");

    m.SetKey("S", "name0", "N2");
    EXPECT_EQ(item(), "N2/A");
    m.AddKey("S", "hash0", "B");  // a later key of the same name wins
    EXPECT_EQ(item(), "N2/B");

    // A key pushed straight into data, with the count raised by hand, must be seen too, and it
    // becomes the last name0.
    m.data.section[0].key.push_back({"name0", "pushed"});
    m.data.section[0].n = 4;
    EXPECT_EQ(item(), "pushed/B");

    // The same shape assigned over the old table: same sizes, names at other places.
    m.data.section = {
        {"S", {{"name0", "M"}, {"hash0", "C"}, {"x", ""}, {"y", ""}}, 4},
        {"T", {{"hash0", "other section"}}, 1},
    };
    EXPECT_EQ(item(), "M/C");
    // A new first S is inserted. The last match still comes from the later S, so the answer stays
    // M/C.
    m.data.section.insert(m.data.section.begin(), TIniSection{"S", {{"hash0", "first S"}, {"name0", "F"}}, 2});
    m.data.n = 3;
    EXPECT_EQ(item(), "M/C");  // the last match wins across sections
    // With both later sections removed, only the inserted S is left to answer.
    m.data.section.pop_back();
    m.data.section.pop_back();
    m.data.n = 1;
    EXPECT_EQ(item(), "F/first S");

    // After Reset the item has no keys, so both fields are empty.
    m.Reset();
    EXPECT_EQ(item(), "/");
    m.AddKey("S", "name0", "after reset");
    EXPECT_EQ(item(), "after reset/");

    // A large section answers item by item like a small one.
    TVersionIni big(Win("none.ver"));
    // 6000 keys in one section check that a lookup by index finds the right key far into the
    // section.
    for (int i = 0; i < 3000; ++i) {
        big.AddKey("Big", "name" + std::to_string(i), "item " + std::to_string(i));
        big.AddKey("Big", "size" + std::to_string(i), std::to_string(i * 10));
    }
    // A second size17 appended later wins over the first.
    big.AddKey("Big", "size17", "repeated");
    ASSERT_EQ(big.GetNumFileItems("Big"), 3000);
    for (int i : {0, 17, 1234, 2999}) {
        TFileItem r = big.GetFileItem("Big", i);
        EXPECT_EQ(r.name, "item " + std::to_string(i));
        EXPECT_EQ(r.size, i == 17 ? "repeated" : std::to_string(i * 10));
    }
    // Indices run 0 to 2999, so item 3000 does not exist and its size is "0".
    EXPECT_EQ(big.GetFileItem("Big", 3000).size, "0");
}

TEST_F(ManifestTest, CountingFileItems)
{
    struct Case {
        // expected is how many keys name0, name1, and so on are found. The scan goes through the
        // keys of the S sections in order and counts a key only when its name is "name" followed
        // by the current count. For example, {"name0","name2","name1"} matches name0, skips name2,
        // then matches name1, giving 2.
        std::vector<std::vector<std::string>> sections;  // key names per section named "S"
        int expected;
    };
    const Case cases[] = {
        {{{"name0", "name1", "name2"}}, 3},
        {{{"name1", "name0"}}, 1},
        {{{"name0", "name2", "name1"}}, 2},
        {{{"name1", "name2"}}, 0},
        {{{"Name0", "name00"}}, 0},
        {{{"name0"}, {"name1"}, {"name2"}}, 3},  // the count runs on into the next section
        {{}, 0},
    };
    for (const Case& c : cases) {
        TVersionIni m(Win("none.ver"));
        for (const auto& keys : c.sections) {
            TIniSection s{"S", {}, 0};
            for (const auto& k : keys)
                s.key.push_back({k, "x"});
            s.n = static_cast<std::uint32_t>(s.key.size());
            // Each S is followed by a section named "other" whose key is name1, name3 or name5,
            // depending on the table size at that moment. Those keys would change the count if
            // sections with other names were scanned.
            m.data.section.push_back(s);
            m.data.section.push_back({"other", {{"name" + std::to_string(m.data.section.size()), "x"}}, 1});
        }
        // The count is set by hand because sections were pushed directly.
        m.data.n = static_cast<std::uint32_t>(m.data.section.size());
        EXPECT_EQ(m.GetNumFileItems("S"), c.expected) << testing::PrintToString(c.sections);
    }
}

TEST_F(ManifestTest, ResetEmptiesTheTableAndWritesNoSections)
{
    auto m = Load(kPlainManifest);
    ASSERT_EQ(m->data.n, 2u);
    // Reset empties the table but leaves the object marked as loaded, so it can still be written
    // and changed.
    m->Reset();
    EXPECT_EQ(m->data.n, 0u);
    EXPECT_TRUE(m->data.section.empty());
    EXPECT_TRUE(m->bIsInMem);
    const std::string out = Put("installed.ver", kPlainManifest);
    // Writing an empty table replaces the old manifest with an empty file rather than leaving it
    // or deleting it.
    m->WriteFromMem(out, true);
    EXPECT_TRUE(fs::exists(Host("installed.ver")));
    EXPECT_EQ(Get("installed.ver"), "");

    // The first key added after Reset creates its section anew.
    m->AddKey("S", "k", "v");
    EXPECT_EQ(Table(*m), std::vector<std::string>{"S: k=v"});
}

TEST_F(ManifestTest, CheckSubsOf)
{
    // Only sections after the first whose subof matches are changed, and only where an ischecked
    // key exists. C gains no key, and B's subof=2 does not match.
    auto m = Load(
        "[Main]\r\nsubof=1\r\nischecked=false\r\n"  // the first section is never touched
        "[A]\r\nsubof=1\r\nischecked=false\r\n"
        "[B]\r\nsubof=2\r\nischecked=false\r\n"
        "[C]\r\nsubof=1\r\n"  // no ischecked key: none is added
        "[D]\r\nsubof=1\r\nischecked=true\r\n");
    m->CheckSubsOf("1");
    EXPECT_EQ(Table(*m), (std::vector<std::string>{
                             "Main: subof=1 ischecked=false",
                             "A: subof=1 ischecked=true",
                             "B: subof=2 ischecked=false",
                             "C: subof=1",
                             "D: subof=1 ischecked=true",
                         }));
}

TEST_F(ManifestTest, AllSubsInstalled)
{
    // In this data the subs of the first, second and third sections with subof=0 carry subof 1, 2
    // and 3.
    auto m = Load(
        "[Main one]\r\nsubof=0\r\n"
        "[Sub www]\r\nsubof=1\r\nlocation=www\r\nisinstalled=true\r\n"
        "[Sub missing]\r\nsubof=1\r\nlocation=HDD\r\nisinstalled=false\r\n"
        "[Sub fine]\r\nsubof=1\r\nlocation=HDD\r\nisinstalled=true\r\n"
        "[Main two]\r\nsubof=0\r\n"
        "[Sub of two]\r\nsubof=2\r\nisinstalled=true\r\n"
        "[Main three]\r\nsubof=0\r\n"
        "[Sub of three]\r\nsubof=3\r\nisinstalled=false\r\n");
    // "Sub www" has isinstalled=true but location=www, and it is still reported. Every failing sub
    // gets its own message; the check does not stop at the first.
    EXPECT_FALSE(m->AllSubsInstalled("Main one"));
    EXPECT_EQ(responder.Texts(), (std::vector<std::string>{"Sub www is not installed", "Sub missing is not installed"}));
    responder.messages.clear();

    EXPECT_TRUE(m->AllSubsInstalled("Main two"));
    EXPECT_FALSE(m->AllSubsInstalled("Main three"));
    // For a section that is not a main, and for one that does not exist, the check answers true
    // and shows nothing.
    EXPECT_TRUE(m->AllSubsInstalled("Sub fine"));  // not a main section
    EXPECT_TRUE(m->AllSubsInstalled("Nothing"));
    EXPECT_EQ(responder.Texts(), std::vector<std::string>{"Sub of three is not installed"});
}

TEST_F(ManifestTest, PrintToStrings)
{
    auto m = Load("[A]\r\nk=v\r\nl=w\r\n[B]\r\n");
    std::vector<std::string> out{"kept"};
    // Lines are appended after whatever the list already holds. They give the section count, then
    // each section's name, its key count and "name = value" lines.
    m->PrintToStrings(out);
    EXPECT_EQ(out, (std::vector<std::string>{"kept", "2 sections", "Section name: A", "2 keys", "k = v", "l = w",
                                             "Section name: B", "0 keys"}));
}

// ---------------------------------------------------------------- writing and copying

TEST_F(ManifestTest, WrittenBytes)
{
    TVersionIni m(Win("none.ver"));
    // Sections are written in the order of their first AddKey, and keys in the order they were
    // added.
    m.AddKey("Release 1.0", "version", "1.0");
    m.AddKey("Release 1.0", "ischecked", "true");
    m.AddKey("Update", "numversion", "2");
    // An empty key name with an empty value is written as a bare "=".
    m.AddKey("Empty", "", "");

    m.WriteFromMem(Win("gini.txt"), false);
    EXPECT_EQ(Get("gini.txt"),
              "[Release 1.0]\r\nversion=1.0\r\nischecked=true\r\n\r\n"
              "[Update]\r\nnumversion=2\r\n\r\n"
              "[Empty]\r\n=\r\n\r\n");

    // In the enciphered form each name and value is enciphered on its own. Brackets, "=", line
    // ends and the blank line after each section stay plain.
    m.WriteFromMem(Win("installed.ver"), true);
    EXPECT_EQ(Get("installed.ver"),
              "[" + E("Release 1.0") + "]\r\n" + E("version") + "=" + E("1.0") + "\r\n" + E("ischecked") + "=" +
                  E("true") + "\r\n\r\n" + "[" + E("Update") + "]\r\n" + E("numversion") + "=" + E("2") +
                  "\r\n\r\n" + "[" + E("Empty") + "]\r\n" + E("") + "=" + E("") + "\r\n\r\n");
    // Writing left only the two target files, with no temporary file beside them.
    EXPECT_EQ(FolderEntries(Host("")), (std::vector<std::string>{"gini.txt", "installed.ver"}));
}

TEST_F(ManifestTest, WriteReplacesTheOldFileWholly)
{
    const std::string out = Put("installed.ver", "[Old]\r\nk=old\r\n\r\n[Keep?]\r\nx=1\r\n\r\n");
    TVersionIni m(Win("none.ver"));
    m.AddKey("New", "k", "new");
    m.WriteFromMem(out, false);
    // Sections of the old file that the table lacks, such as "Keep?", do not survive: the file is
    // replaced, not merged.
    EXPECT_EQ(Get("installed.ver"), "[New]\r\nk=new\r\n\r\n");
    EXPECT_EQ(FolderEntries(Host("")), std::vector<std::string>{"installed.ver"});
}

TEST_F(ManifestTest, RealisticManifestRoundTrips)
{
    // The maintainers' path: plain text enciphered, then deciphered again.
    TVersionIni plain(Put("online.ver.txt", kPlainManifest));
    // The image stays open after a copy, so the same source can be enciphered a second time.
    plain.EncryptIni(Win("online.ver"), {});
    plain.EncryptIni(Win("online_pre-release.ver"), {});  // the image stays open for a second copy
    EXPECT_TRUE(plain.bIsOpen);
    EXPECT_EQ(Get("online.ver"), Get("online_pre-release.ver"));

    const std::string enciphered = Get("online.ver");
    // The enciphered file may hold only digits, capital letters, brackets, "=" and CR and LF,
    // whatever bytes the plain text holds.
    for (char c : enciphered)
        ASSERT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || c == '=' || c == '[' || c == ']' ||
                    c == '\r' || c == '\n')
            << "byte " << int(static_cast<unsigned char>(c));

    TVersionIni back(Win("online.ver"));
    back.DecryptIni(Win("back.txt"), {});
    // Deciphering gives back the exact original bytes, order and spacing included.
    EXPECT_EQ(Get("back.txt"), kPlainManifest);

    // The program's path: load enciphered, write enciphered, load again.
    back.LoadToMem(true);
    plain.LoadToMem(false);
    EXPECT_EQ(Table(back), Table(plain));
    EXPECT_EQ(back.GetKey("Update 1.1 (beta; \"fixes\")", "cmdifexe0"), "none");
    EXPECT_EQ(back.GetFileItem("Release 1.0", 1).cmdifexe, "/S /D=\"C:\\Program Files\\x\"");
    EXPECT_EQ(back.GetNumFileItems("Release 1.0"), 2);
    back.WriteFromMem(Win("installed.ver"), true);
    // Loading and writing enciphered again gives the bytes that EncryptIni wrote.
    EXPECT_EQ(Get("installed.ver"), enciphered);
    TVersionIni again(Win("installed.ver"));
    again.LoadToMem(true);
    EXPECT_EQ(Table(again), Table(plain));
    EXPECT_TRUE(responder.messages.empty());
}

TEST_F(ManifestTest, CopyMergesWithTheExistingOutputFile)
{
    // The source holds Upd twice. Both headers take the keys of the second one, version=3, so
    // "new" from the first never reaches the output.
    TVersionIni m(Put("in.txt", "[Upd]\r\nversion=2\r\nnew=n\r\n[Upd]\r\nversion=3\r\n[Other]\r\nk=v\r\n"));
    const std::string out = Put("out.ver", "[" + E("Kept") + "]\r\n" + E("a") + "=" + E("1") + "\r\n\r\n" + "[" +
                                               E("Upd") + "]\r\n" + E("date") + "=" + E("d") + "\r\n" + E("version") +
                                               "=" + E("1") + "\r\n" + "no equals kept\r\n");
    // The copy merges into the output: existing keys are replaced in place, lines without "=" are
    // kept, and new sections go at the end.
    m.EncryptIni(out, {});
    // Kept and the foreign lines stay; the version line is replaced in place. Both headers of Upd
    // in the source give the keys of the last one, so "new" is not copied.
    EXPECT_EQ(Get("out.ver"), "[" + E("Kept") + "]\r\n" + E("a") + "=" + E("1") + "\r\n\r\n" + "[" + E("Upd") +
                                  "]\r\n" + E("date") + "=" + E("d") + "\r\n" + E("version") + "=" + E("3") + "\r\n" +
                                  "no equals kept\r\n\r\n" + "[" + E("Other") + "]\r\n" + E("k") + "=" + E("v") +
                                  "\r\n\r\n");

    // Kept lines come out as name=value, whatever blanks stood around "=" in the file.
    m.DecryptIni(Put("plain.txt", "[ Upd ]\r\nversion=0\r\n  old \t=  o p \r\n"), {});
    EXPECT_EQ(Get("plain.txt"), "[Upd]\r\nversion=3\r\nold=o p\r\n\r\n[Other]\r\nk=v\r\n\r\n");

    // After LoadToMem there is nothing left to copy.
    m.LoadToMem(false);
    const std::string held = "[X]\r\ny=z\r\n\r\n";
    m.EncryptIni(Put("after.ver", held), {});
    EXPECT_EQ(Get("after.ver"), held);
}

// ---------------------------------------------------------------- texts the plain form cannot hold

TEST_F(ManifestTest, PlainFormRefusesTextsThatWouldNotReadBack)
{
    struct Row {
        std::string section, key, value;
        std::string what;  // the message's naming of the entry
    };
    // Every row would read back differently from the plain form. Line breaks would start new
    // lines. "=" in a key name would split it. Leading or trailing blanks and control characters
    // would be trimmed. A key beginning with ";" would read as a comment. "[Header=x]" would read
    // as a header.
    const Row rows[] = {
        {"Release", "version", "1.0\r\n[Injected]\r\nischecked=true",
         R"(value of section "Release", key "version")"},
        {"Release", "a=b", "x", R"(key name of section "Release", key "a=b")"},
        {"Rel\r\n[ease", "k", "v", R"(section name of section "Rel\r\n[ease", key "k")"},
        {"Release\n", "k", "v", R"(section name of section "Release\n", key "k")"},
        {" Release", "k", "v", R"(section name of section " Release", key "k")"},
        {"Release", "k", " padded", R"(value of section "Release", key "k")"},
        {"Release", "k", "tab\t", R"(value of section "Release", key "k")"},
        {"Release", "k", "nul\0"s, R"(value of section "Release", key "k")"},
        {"Release", "key ", "v", R"(key name of section "Release", key "key ")"},
        {"Release", "\x01key", "v", R"(key name of section "Release", key "\x01key")"},
        {"Release", ";hidden", "v", R"(key name of section "Release", key ";hidden")"},
        {"Release", "[Header", "x]", R"(key name of section "Release", key "[Header")"},
        {"Release", "k", "a\rb", R"(value of section "Release", key "k")"},
    };
    const std::string old = "[Old]\r\nk=old\r\n\r\n";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TVersionIni m(Win("none.ver"));
        m.AddKey("Good", "k", "v");
        m.AddKey(row.section, row.key, row.value);
        const std::vector<std::string> table = Table(m);

        // The enciphered form holds any text.
        const std::string enciphered = Win("enc.ver");
        // The enciphered form takes every one of these texts and loads back to the same table.
        m.WriteFromMem(enciphered, true);
        {
            TVersionIni back(enciphered);
            back.LoadToMem(true);
            EXPECT_EQ(Table(back), table);
        }

        const std::string plain = Put("plain.txt", old);
        const auto before = FolderEntries(Host(""));
        const std::vector<std::string> message{"The " + row.what + " cannot be stored in the ini file you specified! (" +
                                               plain + ")"};
        responder.messages.clear();
        // The plain write reports the entry in a message and then aborts. It writes nothing, so
        // the old file stays.
        EXPECT_THROW(m.WriteFromMem(plain, false), EAbort);
        EXPECT_EQ(responder.Texts(), message);
        EXPECT_EQ(Get("plain.txt"), old);

        responder.messages.clear();
        TVersionIni copy(enciphered);
        // Deciphering the enciphered copy into plain text is refused with the same message, and it
        // leaves the folder as it was.
        EXPECT_THROW(copy.DecryptIni(plain, {}), EAbort);
        EXPECT_EQ(responder.Texts(), message);
        EXPECT_EQ(Get("plain.txt"), old);
        EXPECT_EQ(FolderEntries(Host("")), before);
    }
}

TEST_F(ManifestTest, OddTextsThePlainFormHoldsRoundTripBetweenTheForms)
{
    TVersionIni m(Win("none.ver"));
    // "[k=v" is not a header because the line does not end with "]". A "]" inside a section name
    // is also kept.
    m.AddKey("a]b", "[k", "v");
    m.AddKey("a]b", "k", "[Injected]");
    // The line "==x=y" splits at its first "=", so the empty key name reads back with the value
    // "=x=y".
    m.AddKey("a]b", "", "=x=y");
    m.AddKey("[x", "in  ner\tblanks", "a \t b");
    m.AddKey("", "value", "ERROR");
    m.AddKey("", "empty", "");
    m.AddKey("Release 1.0", "version", "1.0; \"q\" \\r\\n");
    m.AddKey("Release 1.0", "k", "\x7F ends in delete \x7F");
    const std::vector<std::string> table = Table(m);

    m.WriteFromMem(Win("enc.ver"), true);
    TVersionIni enc(Win("enc.ver"));
    enc.DecryptIni(Win("plain.txt"), {});
    TVersionIni plain(Win("plain.txt"));
    plain.EncryptIni(Win("again.ver"), {});
    // Deciphered and then enciphered again, the text gives the same bytes that were written
    // directly.
    EXPECT_EQ(Get("again.ver"), Get("enc.ver"));
    plain.LoadToMem(false);
    EXPECT_EQ(Table(plain), table);

    m.WriteFromMem(Win("direct.txt"), false);
    // The plain file made by DecryptIni matches a direct plain write byte for byte.
    EXPECT_EQ(Get("direct.txt"), Get("plain.txt"));
    EXPECT_TRUE(responder.messages.empty());
}

TEST_F(ManifestTest, RefusedTextsAreExactlyTheOnesTheReaderWouldChange)
{
    // Random entries over the characters the reader treats specially, against the reader itself.
    const char alphabet[] = {'a', 'A', '[', ']', '=', ';', ' ', '\t', '\r', '\n', '\0', '\x7F'};
    // A fixed seed gives the same 100,000 entries on every run, so a failure can be repeated.
    std::uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        // Only the upper 16 bits of each step are used.
        return seed >> 16;
    };
    auto text = [&] {
        std::string t;
        // Each text is 0 to 3 characters long, so empty names and values are common.
        for (unsigned n = next() % 4; n > 0; --n)
            t += alphabet[next() % sizeof alphabet];
        return t;
    };
    int refused = 0;
    for (int i = 0; i < 100000; ++i) {
        const std::string s = text(), k = text(), v = text();
        TIniImage written;
        written.WriteString(s, k, v);
        TIniImage read;
        read.Load(written.Text());
        // Two different defaults are used, so a value that only matched because the key was
        // missing and the default came back fails one of the two checks.
        const bool same = read.SectionNames() == std::vector<std::string>{s} &&
                          read.KeyNames(0) == std::vector<std::string>{k} && read.ReadString(0, k, "\x01") == v &&
                          read.ReadString(0, k, "\x02") == v;
        // CheckEntry must refuse exactly the entries that do not read back as written, no more and
        // no fewer.
        const bool accepted = TIniImage::CheckEntry(s, k, v) == TIniImage::Unstorable::None;
        ASSERT_EQ(accepted, same) << testing::PrintToString(s) << " " << testing::PrintToString(k) << " "
                                  << testing::PrintToString(v);
        refused += !accepted;
    }
    // Both bounds make sure that accepted and refused entries are each common, so both halves of
    // the check are exercised.
    EXPECT_GT(refused, 10000);
    EXPECT_LT(refused, 90000);
}

// ---------------------------------------------------------------- failed writes

// The four writes of the class, on one target.
void WriteWith(int op, TVersionIni& table, TVersionIni& source, const std::string& target)
{
    // ops 0 and 1 write the table enciphered and plain; ops 2 and 3 copy the source by enciphering
    // and deciphering.
    if (op == 0)
        table.WriteFromMem(target, true);
    else if (op == 1)
        table.WriteFromMem(target, false);
    else if (op == 2)
        source.EncryptIni(target, {});
    else
        source.DecryptIni(target, {});
}

TEST_F(ManifestTest, AFailedCreateOrWriteIsReportedWithTheSystemsReason)
{
    fs::create_directories(Host("a folder"));
    const std::string old = "[Installed]\r\nk=old\r\n\r\n";
    const std::string readOnly = Put("installed.ver", old);
    // The read-only attribute makes opening the existing file for writing fail.
    ASSERT_TRUE(win::SetFileAttributes(readOnly, win::FILE_ATTRIBUTE_READONLY));
    struct Case {
        std::string target;
        std::string reason;
    };
    // Each target fails in a different way, and each message ends with the system's own text for
    // that error.
    const Case cases[] = {
        {readOnly, "Access is denied."},
        {Win("missing folder\\installed.ver"), "The system cannot find the path specified."},
        {Win("a folder"), "Access is denied."},
        {"Q:\\no such drive\\installed.ver", "The system cannot find the path specified."},
        {Win("bad|name.ver"), "The filename, directory name, or volume label syntax is incorrect."},
    };
    TVersionIni table(Win("none.ver"));
    table.AddKey("S", "k", "v");
    TVersionIni source(Put("source.txt", "[S]\r\nk=v\r\n"));
    const auto before = FolderEntries(Host(""));
    for (const Case& c : cases) {
        for (int op = 0; op < 4; ++op) {
            // The general error box shows it, and the handler goes no further.
            bool after = false;
            // Guarded shows the exception in the general error box, so it is the box's text that
            // the test checks.
            Guarded([&] {
                WriteWith(op, table, source, c.target);
                after = true;
            });
            // The write threw, so the rest of the handler never ran.
            EXPECT_FALSE(after) << c.target << " op " << op;
            EXPECT_EQ(responder.Texts(), std::vector<std::string>{"Cannot create file \"" + c.target + "\". " + c.reason})
                << "op " << op;
            responder.messages.clear();
            EXPECT_EQ(Get("installed.ver"), old);
            EXPECT_EQ(FolderEntries(Host("")), before) << c.target;
        }
    }
    // The failed writes left the read-only attribute in place.
    EXPECT_EQ(win::GetFileAttributes(readOnly) & win::FILE_ATTRIBUTE_READONLY, win::FILE_ATTRIBUTE_READONLY);
    // No file was created inside the folder that stood at the target path.
    EXPECT_TRUE(fs::is_empty(Host("a folder")));

    // Writable again, the same write goes through.
    ASSERT_TRUE(win::SetFileAttributes(readOnly, win::FILE_ATTRIBUTE_NORMAL));
    // With the attribute cleared, the same write replaces the file.
    table.WriteFromMem(readOnly, false);
    EXPECT_EQ(Get("installed.ver"), "[S]\r\nk=v\r\n\r\n");
}

TEST_F(ManifestTest, DiskFullDuringWriteKeepsTheOldFile)
{
    const std::string old = "[Installed]\r\nk=old\r\n\r\n";
    const std::string target = Put("installed.ver", old);
    TVersionIni m(Win("none.ver"));
    for (int i = 0; i < 50; ++i)
        m.AddKey("Update " + std::to_string(i), "version", "1." + std::to_string(i));
    TVersionIni plain(Put("source.txt", kPlainManifest));
    {
        // 200 bytes is smaller than both the 50-section table and kPlainManifest, so each
        // enciphered write passes the limit partway through.
        FileSizeLimit limit(200);
        for (int op : {0, 2}) {
            try {
                WriteWith(op, m, plain, target);
                ADD_FAILURE() << "op " << op << " wrote";
            } catch (const std::runtime_error& e) {
                // Comparing rfind at position 0 checks only the prefix, because the system's
                // reason for a full disk can vary.
                EXPECT_EQ(std::string(e.what()).rfind("Cannot create file \"" + target + "\". ", 0), 0u) << e.what();
            }
        }
    }
    // These writes run outside Guarded, so the failure reaches the test only as the exception,
    // with no box shown.
    EXPECT_TRUE(responder.Texts().empty());
    EXPECT_EQ(Get("installed.ver"), old);
    // No partly written or temporary file is left beside the target.
    EXPECT_EQ(FolderEntries(Host("")), (std::vector<std::string>{"installed.ver", "source.txt"}));

    // With room again the same write goes through.
    m.WriteFromMem(target, true);
    TVersionIni back(target);
    back.LoadToMem(true);
    EXPECT_EQ(back.data.n, 50u);
}

TEST_F(ManifestTest, UnreadableOutputFileStopsTheCopy)
{
    const std::string unreadable = "Z:\\proc\\self\\mem";
    std::string probe;
    if (!win::FileExists(unreadable) || win::ReadWholeFile(unreadable, probe))
        GTEST_SKIP() << "no file here that exists but cannot be read";
    TVersionIni m(Put("in.txt", "[S]\r\nk=v\r\n"));
    // EncryptIni reads the existing output in order to merge into it. When that read fails, it
    // shows a message and aborts rather than overwriting the file.
    EXPECT_THROW(m.EncryptIni(unreadable, {}), EAbort);
    EXPECT_EQ(responder.Texts(),
              std::vector<std::string>{"Unable to open the new ini file you specified! (Z:\\proc\\self\\mem)"});
}

}  // namespace
