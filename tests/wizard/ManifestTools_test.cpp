// Maintainer panel of the welcome page: section lines from picked files, and the online
// manifest converted between plain text and its enciphered files.
#include <QCryptographicHash>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <gtest/gtest.h>

#include "Files.h"
#include "MessageBox.h"
#include "OpenDialog.h"
#include "SetupState.h"
#include "TempMachine.h"
#include "UManifestTools.h"
#include "UfrmWnd1.h"
#include "Uversionini.h"

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

namespace {

// Gives the digest as upper-case hex, the form the expected hashN lines hold; the QByteArray is
// built with an explicit size so bytes after an embedded NUL still count.
std::string Md5(const std::string& bytes)
{
    return QCryptographicHash::hash(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())),
                                    QCryptographicHash::Md5)
        .toHex()
        .toUpper()
        .toStdString();
}

// A file of the given size that begins with the given bytes.
std::string Content(const std::string& head, std::size_t size)
{
    // Resizing pads with a fixed filler byte, so only the head and the length matter;
    // Content("MZ", 1048576) is 1048576 bytes that start with those two, and Content("ra", 2) is
    // exactly "ra".
    std::string bytes = head;
    bytes.resize(size, '\x5A');
    return bytes;
}

// Builds what the panel writes before the items: the type explanation and a 52-dash rule (indices
// 0 to 6), the head at index 7 when one is given, then the section keys and a blank line, so item
// 0 starts at index 14 and its size line sits at 21.
Lines Intro(const std::string& head, const std::string& name = "4.33 Update 1", const std::string& version = "1000")
{
    Lines lines = {"Explanation of \"type\" options:",
                   "    xvp: 7z archive.",
                   "    rar: rar archive.",
                   "    dl: Download only. Do not install.",
                   "    exe: Visible exe to run.",
                   "    exehidden: Hidden exe to run.",
                   std::string(52, '-')};
    // An empty head stands for a memo where no head was written, as after a pick that failed.
    if (!head.empty())
        lines.push_back(head);
    // Each element is made a std::string so the braced list deduces one element type for the loop.
    for (const std::string& l : {"version=" + name, "numversion=" + version, std::string("ischecked=true"),
                                 std::string("isoptional=false"), std::string("isinstalled=false"), std::string()})
        lines.push_back(l);
    return lines;
}

// display is the expected nameN value, file the name under the setup folder, type the expected
// typeN value, and bytes the content whose length and digest the section must show.
struct Item {
    std::string display, file, type, bytes;
};

// Ten lines per item, the last one blank; for kTool at index 1 the size line is "size1=1048576"
// and the hash is the digest of all its bytes.
Lines ItemLines(int i, const Item& item)
{
    const std::string n = std::to_string(i);
    return {"name" + n + "=" + item.display,
            "location" + n + "=HDD",
            "filename" + n + "=" + item.file,
            "type" + n + "=" + item.type,
            "cmdifexe" + n + "=none",
            "runfileafterinstall" + n + "=none",
            "runfileafterinstallcmd" + n + "=none",
            "size" + n + "=" + std::to_string(item.bytes.size()),
            "hash" + n + "=" + Md5(item.bytes),
            ""};
}

// Concatenates the parts in the order given.
Lines Join(std::initializer_list<Lines> parts)
{
    Lines all;
    for (const Lines& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Sizes 3000000, 1048576 and 2500000 make the heads come out as whole megabytes rounded down:
// 3000000 + 1048576 = 4048576 bytes is shown as "(3 MB)".
const Item kBigPack{"Big Pack 1", "Big_Pack_1.xvp", "xvp", Content("7z\xBC\xAF\x27\x1C", 3000000)};
const Item kTool{"Tool", "Tool.exe", "exe", Content("MZ", 1048576)};
// The expected type "rar" goes with the head bytes rather than the .xvp ending, as the signatures
// case below also shows.
const Item kRarPack{"rar pack", "rar_pack.xvp", "rar", Content("Rar!\x1A\x07", 2500000)};

// Each test gets a fresh temporary machine, a setup folder with a data folder under it, and ExeDir
// and DataDir pointing at them in Windows form with a trailing backslash.
class ManifestPanel : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetSetupState();
        setupDir = machine.DriveC() / "setup";
        fs::create_directories(setupDir / "data");
        ExeDir = TempMachine::Win(setupDir) + "\\";
        DataDir = ExeDir + "data\\";
        // Every dialog shown records its initial folder and takes the oldest queued pick; with
        // nothing queued it reports a cancel, which the cancelled-dialog check depends on.
        SetOpenDialogResponder([this](const TOpenDialog& dialog, Lines& files) {
            shown.push_back(dialog.InitialDir);
            if (picks.empty())
                return false;
            files = picks.front();
            picks.erase(picks.begin());
            return true;
        });
    }
    // The responder captures this fixture, so it is removed before the shared state is reset for
    // the next test.
    void TearDown() override
    {
        ClearOpenDialogResponder();
        ResetSetupState();
    }

    // Writes the file on the host and returns the Windows path the page works with.
    std::string Put(const std::string& name, const std::string& bytes)
    {
        TempMachine::WriteHostFile(setupDir / name, bytes);
        return ExeDir + name;
    }
    std::string Put(const Item& item) { return Put(item.file, item.bytes); }

    // The next click on "Add .xvp..." picks these files.
    void Pick(TfrmWnd1& page, const Lines& files)
    {
        picks.push_back(files);
        page.btnXvp->click();
    }

    TempMachine machine;
    // Collects every message box the page shows; tests expect it empty unless a failure is
    // provoked.
    RecordingResponder responder;
    fs::path setupDir;
    std::vector<Lines> picks;
    Lines shown;  // initial folder of every dialog shown
};

TEST_F(ManifestPanel, ControlsAreHiddenAndKeepTheirTexts)
{
    TfrmWnd1 page;
    page.show();
    // Each panel control must be hidden once the page is shown and must still lie inside the page.
    for (QWidget* control : page.ManifestPanel()) {
        EXPECT_FALSE(control->isVisible()) << control->objectName().toStdString();
        EXPECT_TRUE(page.rect().contains(control->geometry())) << control->objectName().toStdString();
    }
    EXPECT_EQ(page.edUpdateName->text(), "4.33 Update 1");
    EXPECT_EQ(page.edVersion->text(), "1000");
    EXPECT_EQ(page.btnXvp->text(), "Add .xvp...");
    EXPECT_EQ(page.btnClear->text(), "Clear");
    EXPECT_EQ(page.btnReadIni->text(), "Read ini here");
    EXPECT_EQ(page.btnEncryptIni->text(), "txt > ver");
    EXPECT_EQ(page.btnDecryptIni->text(), "ver > txt");
    EXPECT_FALSE(page.MemoStatus->isReadOnly());
    EXPECT_EQ(page.MemoStatus->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_TRUE(page.MemoStatus->toPlainText().isEmpty());
    EXPECT_EQ(page.xvpIndex, 0);
    EXPECT_EQ(page.totalSize, 0u);
    EXPECT_EQ(page.OpenDialog.Filter, "xvp files|*.xvp");
    const TOpenOptions& o = page.OpenDialog.Options;
    EXPECT_TRUE(o.allowMultiSelect && o.pathMustExist && o.fileMustExist && o.hideReadOnly && o.enableSizing);
    // Keyboard focus stays on Next although the panel is present.
    EXPECT_EQ(page.focusWidget(), page.btnNext);

    // Made visible, the panel keeps clear of the page's own texts and buttons.
    std::vector<QWidget*> own = {page.lbl1, page.lbl2, page.lbl3, page.lbl4, page.btnNext, page.btnCancel};
    // Each control is checked against the page's own controls and against the panel controls
    // before it, so panel controls may not overlap one another either.
    for (QWidget* control : page.ManifestPanel()) {
        for (QWidget* other : own)
            EXPECT_FALSE(control->geometry().intersects(other->geometry()))
                << control->objectName().toStdString() << " / " << other->objectName().toStdString();
        own.push_back(control);
    }
}

TEST_F(ManifestPanel, PicksBuildOneSection)
{
    // Gets type xvp although its head is unknown; a name shorter than five characters gives an
    // empty display name.
    const Item odd{"", "b.7z", "xvp", Content("PK\x03\x04", 10)};        // unknown signature, name too short
    const Item lower{"lower ra", "lower_ra.xvp", "xvp", Content("ra", 2)};  // signatures are case-sensitive
    const Item sevenZip{"x", "x.xvp", "xvp", Content("7z", 5)};
    using Step = Lines;  // the files of one pick; {"clear"} clicks Clear instead
    struct Case {
        const char* what;
        std::vector<Step> steps;
        Lines expected;
        // xvpIndex is the number of items written so far, totalSize the sum of their byte sizes.
        std::int32_t xvpIndex;
        std::uint32_t totalSize;
    } cases[] = {
        {"two files in one pick",
         {{kBigPack.file, kTool.file}},
         Join({Intro("[4.33 Update 1 (3 MB)]"), ItemLines(0, kBigPack), ItemLines(1, kTool)}),
         2, 4048576},
        {"a second pick continues at index 2 under a new head",
         {{kBigPack.file, kTool.file}, {kRarPack.file}},
         Join({Intro("[4.33 Update 1 (6 MB)]"), ItemLines(0, kBigPack), ItemLines(1, kTool), ItemLines(2, kRarPack)}),
         3, 6548576},
        {"signatures: Ra, unknown, lower case, 7z",
         {{kRarPack.file, odd.file, lower.file, sevenZip.file}},
         Join({Intro("[4.33 Update 1 (2 MB)]"), ItemLines(0, kRarPack), ItemLines(1, odd), ItemLines(2, lower),
               ItemLines(3, sevenZip)}),
         4, 2500017},
        {"Clear starts a new section at index 0",
         {{kBigPack.file, kTool.file}, {"clear"}, {kTool.file}},
         Join({Intro("[4.33 Update 1 (1 MB)]"), ItemLines(0, kTool)}),
         1, 1048576},
    };
    for (const Item& item : {kBigPack, kTool, kRarPack, odd, lower, sevenZip})
        Put(item);
    // A fresh page per case, so index and total start from zero.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TfrmWnd1 page;
        for (const Step& step : c.steps) {
            // The one-element step {"clear"} clicks Clear instead of picking files.
            if (step == Step{"clear"}) {
                page.btnClear->click();
                // After Clear the next pick writes index 0 again and the total counts only the
                // files picked after it, 1048576 in that case.
                EXPECT_TRUE(page.MemoStatus->toPlainText().isEmpty());
                continue;
            }
            Lines files;
            for (const std::string& f : step)
                files.push_back(ExeDir + f);
            Pick(page, files);
        }
        EXPECT_EQ(MemoLines(*page.MemoStatus), c.expected);
        EXPECT_EQ(page.xvpIndex, c.xvpIndex);
        EXPECT_EQ(page.totalSize, c.totalSize);
    }
    EXPECT_TRUE(responder.messages.empty());
    // The first dialog opens in the setup folder itself.
    EXPECT_EQ(shown.front(), TempMachine::Win(setupDir));
}

TEST_F(ManifestPanel, HeadFollowsTheNameAndStaysAtLineSevenWhateverWasEdited)
{
    Put(kBigPack);
    Put(kTool);
    TfrmWnd1 page;
    Pick(page, {ExeDir + kBigPack.file});
    // The maintainer edits the text above the head and renames the update.
    Lines edited = MemoLines(*page.MemoStatus);
    edited[0] = "my notes";
    edited.erase(edited.begin() + 1);
    SetMemoLines(*page.MemoStatus, edited);
    page.edUpdateName->setText("4.34");
    // The new head is written at index 7 over whatever line is there, here the version line; its
    // total, 4048576 bytes, reads as 3 MB.
    Pick(page, {ExeDir + kTool.file});
    Lines lines = MemoLines(*page.MemoStatus);
    ASSERT_GT(lines.size(), 8u);
    EXPECT_EQ(lines[0], "my notes");
    // The old head moved up with the edit; line 7, now "version=", takes the new head.
    EXPECT_EQ(lines[6], "[4.33 Update 1 (2 MB)]");
    EXPECT_EQ(lines[7], "[4.34 (3 MB)]");
    EXPECT_EQ(lines[8], "numversion=1000");
    // With one line fewer, item 1 starts at 13 + 10 = 23.
    EXPECT_EQ(lines[23], "name1=Tool");

    // A cancelled dialog changes nothing.
    page.btnXvp->click();
    EXPECT_EQ(MemoLines(*page.MemoStatus), lines);
    EXPECT_EQ(page.xvpIndex, 2);
}

TEST_F(ManifestPanel, FileThatFailsEndsThePickAndKeepsTheLinesBeforeIt)
{
    Put(kTool);
    Put(kBigPack);
    const std::string oneByte = Put("one.xvp", "7");
    const std::string empty = Put("empty.xvp", "");
    struct Case {
        const char* what;
        std::string bad;
        std::string message;
    } cases[] = {
        {"one byte", oneByte, "Read beyond end of file"},
        {"empty", empty, "Read beyond end of file"},
        {"missing", ExeDir + "gone.xvp", "Cannot open file \"" + ExeDir + "gone.xvp\"."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        responder.messages.clear();
        TfrmWnd1 page;
        // The good file before the bad one is kept; the bad file and everything after it are not
        // added.
        Pick(page, {ExeDir + kTool.file, c.bad, ExeDir + kBigPack.file});
        ASSERT_EQ(responder.messages.size(), 1u);
        // Only the start of the text is compared, since the message may go on after it.
        EXPECT_EQ(responder.messages[0].text.substr(0, c.message.size()), c.message);
        // No head: the explanation, the section keys and the item read before the bad file.
        EXPECT_EQ(MemoLines(*page.MemoStatus), Join({Intro(""), ItemLines(0, kTool)}));
        EXPECT_EQ(page.xvpIndex, 1);
        EXPECT_EQ(page.totalSize, 1048576u);

        // The next pick puts the head in, above "version=", which stays.
        Pick(page, {ExeDir + kBigPack.file});
        EXPECT_EQ(MemoLines(*page.MemoStatus),
                  Join({Intro("[4.33 Update 1 (3 MB)]"), ItemLines(0, kTool), ItemLines(1, kBigPack)}));
    }
}

TEST_F(ManifestPanel, TotalAboveFourGibWrapsInTheHead)
{
    const std::string a = Put(kBigPack);
    const std::string b = Put(kTool);
    TManifestPanelState state;
    Lines lines;
    // The sizes of files too big to make here come from the reader.
    auto reader = [&](const std::string& path) {
        TFileHead head = ReadFileHead(path);
        if (path == a)
            head.size = 0xFFF00000u;
        return head;
    };
    // 4293918720 + 1048576 + 1048576 = 4296015872, which wraps modulo 2^32 to 1048576 and so reads
    // "(1 MB)", while the size0 line keeps the unwrapped 4293918720; the same file picked twice
    // gives two items.
    state.AddPickedFiles(lines, {a, b, b}, "Big", "7", reader);
    EXPECT_EQ(state.totalSize, 1048576u);
    EXPECT_EQ(lines[7], "[Big (1 MB)]");
    EXPECT_EQ(lines[21], "size0=4293918720");
    state.AddPickedFiles(lines, {b}, "Big", "7", reader);
    EXPECT_EQ(state.totalSize, 2u * 1048576u);
    EXPECT_EQ(lines[7], "[Big (2 MB)]");
    // Three items from the first pick and one from the second.
    EXPECT_EQ(state.xvpIndex, 4);
}

TEST_F(ManifestPanel, FileHeadTakesTheSizeModuloTwoToThe32)
{
    const fs::path big = setupDir / "big.xvp";
    TempMachine::WriteHostFile(big, "Ra");
    std::error_code ec;
    // A file of 2^32 + 5 bytes, sparse where the file system allows it.
    fs::resize_file(big, (1ull << 32) + 5, ec);
    if (ec)
        GTEST_SKIP() << "no room for a sparse file here: " << ec.message();
    TFileHead head = ReadFileHead(ExeDir + "big.xvp");
    EXPECT_EQ(head.first, 'R');
    EXPECT_EQ(head.second, 'a');
    // The 32-bit size keeps only the remainder, 5, while the first two bytes are read as written.
    EXPECT_EQ(head.size, 5u);
}

TEST(ManifestItems, DisplayNameDropsTheLastFourCharacters)
{
    struct {
        const char* file;
        const char* display;
    } cases[] = {
        {"Big_Pack_1.xvp", "Big Pack 1"}, {"Tool.exe", "Tool"}, {"a.xvp", "a"},     {".xvp", ""},
        {"abc", ""},                      {"my_file.7z", "my fil"}, {"__x_.rar", "  x "},
        // Characters, not bytes, of a UTF-8 name; a name that is no UTF-8 counts bytes.
        {"Grüße", "G"}, {"Grüße.rar", "Grüße"}, {"Über_alles.7zü", "Über alles"}, {"ßßßß", ""},
        {"Kar\xF6_Pak.rar", "Kar\xF6 Pak"}, {"ab\xFC" "cdef", "ab\xFC"}, {"a😀b.xvp", "a😀b"},
    };
    // Underscores become spaces and names of four characters or fewer become empty; "ab\xFC"
    // "cdef" is split into two literals so the hex escape does not absorb the following hex
    // letters, and that invalid UTF-8 name loses four bytes.
    for (const auto& c : cases)
        EXPECT_EQ(ItemDisplayName(c.file), c.display) << c.file;
}

// The online manifest as plain text and its two enciphered copies.
class OnlineManifestFiles : public ManifestPanel {
protected:
    // Host path of a file in the setup folder.
    fs::path Host(const std::string& name) const { return setupDir / name; }

    // Every section with its keys, in order, as the manifest class loads them.
    static Lines Entries(const std::string& file, bool enciphered)
    {
        TVersionIni m(file);
        m.LoadToMem(enciphered);
        Lines entries;
        for (const TIniSection& s : m.data.section)
            for (const TIniKey& k : s.key)
                entries.push_back(s.name + " | " + k.name + " = " + k.value);
        for (const TIniSection& s : m.data.section)
            if (s.key.empty())
                entries.push_back(s.name + " | (no keys)");
        return entries;
    }
    // Loads what the file already holds, adds version=section to that section and writes it back
    // enciphered, so earlier sections remain.
    void WriteEnciphered(const std::string& file, const std::string& section)
    {
        TVersionIni m(file);
        m.LoadToMem(true);
        m.AddKey(section, "version", section);
        m.WriteFromMem(file, true);
    }
};

// Two sections, 14 + 7 = 21 keys, with CR LF line ends; the quoted value with spaces checks that
// values come back verbatim.
const char kPlainManifest[] =
    "[4.33 Base (3 MB)]\r\n"
    "version=4.33\r\nnumversion=1000\r\nischecked=true\r\nisoptional=false\r\nisinstalled=false\r\n"
    "name0=Big Pack 1\r\nlocation0=HDD\r\nfilename0=Big_Pack_1.xvp\r\ntype0=xvp\r\ncmdifexe0=none\r\n"
    "runfileafterinstall0=none\r\nruninstallcmd0=none\r\nsize0=3000000\r\nhash0=0123456789ABCDEF0123456789ABCDEF\r\n"
    "\r\n"
    "[4.33 Update 1 (1 MB)]\r\n"
    "version=4.33 Update 1\r\nnumversion=1001\r\ndate=2026-12-01\r\nsubof=0\r\n"
    "name0=Tool\r\ntype0=exe\r\ncmdifexe0=/quiet /dir=\"x y\"\r\n\r\n";

TEST_F(OnlineManifestFiles, PlainToEncipheredAndBack)
{
    TempMachine::WriteHostFile(Host("online.ver.txt"), kPlainManifest);
    TempMachine::WriteHostFile(Host("online.ver"), "[stale]\r\nk=v\r\n");
    WriteEnciphered(ExeDir + "online_pre-release.ver", "Beta");
    // A name that is not there, to show that the click switches the global name to online.ver.
    OnlineManifestName = "gone.ver";

    TfrmWnd1 page;
    page.btnEncryptIni->click();
    EXPECT_EQ(OnlineManifestName, "online.ver");
    const Lines plain = Entries(ExeDir + "online.ver.txt", false);
    ASSERT_EQ(plain.size(), 21u);
    EXPECT_EQ(Entries(ExeDir + "online.ver", true), plain);
    // The enciphered file must not contain the section text in plain form.
    EXPECT_EQ(TempMachine::ReadHostFile(Host("online.ver")).find("Update"), std::string::npos);
    // The pre-release copy is written over what it held: its own section stays.
    Lines preRelease = plain;
    // The pre-release file keeps its Beta section, which comes first, and gains every plain entry
    // after it.
    preRelease.insert(preRelease.begin(), "Beta | version = Beta");
    EXPECT_EQ(Entries(ExeDir + "online_pre-release.ver", true), preRelease);

    // And back: the plain copy is written anew from online.ver.
    TempMachine::WriteHostFile(Host("online.ver.txt"), "[stale]\r\nk=v\r\n");
    page.btnDecryptIni->click();
    EXPECT_EQ(Entries(ExeDir + "online.ver.txt", false), plain);
    EXPECT_TRUE(responder.messages.empty());
}

TEST_F(OnlineManifestFiles, MissingSourceGivesAnEmptyTarget)
{
    TfrmWnd1 page;
    // No online.ver.txt: online.ver comes out empty, the pre-release file keeps its content.
    WriteEnciphered(ExeDir + "online.ver", "Old");
    WriteEnciphered(ExeDir + "online_pre-release.ver", "Beta");
    const std::string preRelease = TempMachine::ReadHostFile(Host("online_pre-release.ver"));
    page.btnEncryptIni->click();
    ASSERT_TRUE(fs::exists(Host("online.ver")));
    // The target exists but loads with no sections at all.
    EXPECT_EQ(Entries(ExeDir + "online.ver", true), Lines{});
    EXPECT_EQ(TempMachine::ReadHostFile(Host("online_pre-release.ver")), preRelease);

    // No online.ver: online.ver.txt comes out empty.
    fs::remove(Host("online.ver"));
    TempMachine::WriteHostFile(Host("online.ver.txt"), kPlainManifest);
    page.btnDecryptIni->click();
    ASSERT_TRUE(fs::exists(Host("online.ver.txt")));
    EXPECT_EQ(Entries(ExeDir + "online.ver.txt", false), Lines{});
    // Converting back never creates the enciphered file.
    EXPECT_FALSE(fs::exists(Host("online.ver")));
    EXPECT_TRUE(responder.messages.empty());
}

TEST_F(OnlineManifestFiles, ReadIniShowsOnlyTheManifestsOwnMessages)
{
    TfrmWnd1 page;
    OnlineManifestName = "online.ver";
    WriteEnciphered(DataDir + OnlineManifestName, "Base");
    page.btnReadIni->click();
    // A second read leaves the file and the message list as they were.
    page.btnReadIni->click();  // the file is left as it was
    EXPECT_TRUE(responder.messages.empty());
    EXPECT_EQ(Entries(DataDir + OnlineManifestName, true), Lines{"Base | version = Base"});

    // A manifest that exists but cannot be read.
    DataDir = "Z:\\proc\\self\\";
    OnlineManifestName = "mem";
    std::string probe;
    // Skips unless the path exists and cannot be read in full, so the test runs only where that
    // holds.
    if (!win::FileExists(DataDir + OnlineManifestName) || win::ReadWholeFile(DataDir + OnlineManifestName, probe))
        GTEST_SKIP() << "no file here that exists but cannot be read";
    page.btnReadIni->click();
    // The message names the full path in parentheses.
    EXPECT_EQ(responder.Texts(), Lines{"Unable to open the ini file you specified! (Z:\\proc\\self\\mem)"});
}

}  // namespace
