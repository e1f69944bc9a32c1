// Choosing updates by numversion, and the hand-over of downloaded updates to the installer.
#include <gtest/gtest.h>

#include "Guard.h"
#include "UpdateSelection.h"
#include "Uversionini.h"

namespace {

// An online manifest in memory with one section per numversion text.
std::unique_ptr<TVersionIni> Online(const std::vector<std::string>& numversions)
{
    // The path only names the manifest; these tests add and read its keys in memory. Entry i
    // becomes section "Update i" and starts unchecked, so line indices in the tests follow section
    // order.
    auto ini = std::make_unique<TVersionIni>("C:\\nowhere\\online.ver");
    for (std::size_t i = 0; i < numversions.size(); ++i) {
        std::string name = "Update " + std::to_string(i);
        ini->AddKey(name, "numversion", numversions[i]);
        ini->AddKey(name, "ischecked", "false");
    }
    return ini;
}

// Disabled lines print 'd', or 'D' if checked. Lines never builds a 'D', so a downloaded line that
// the rule checks shows up as a mismatch.
std::string Boxes(const std::vector<OnlineLine>& lines)
{
    std::string s;
    for (const auto& l : lines)
        s += !l.enabled ? (l.checked ? 'D' : 'd') : (l.checked ? 'x' : '.');
    return s;
}

// Lines as text: "x" checked, "." unchecked, "d" downloaded (disabled); toggles line k.
std::string Toggle(TVersionIni& online, std::vector<OnlineLine>& lines, std::size_t k)
{
    // The flag is flipped before the rule runs because ApplySelectionRule reads lines[k].checked
    // to decide whether to check or uncheck the other lines.
    lines[k].checked = !lines[k].checked;
    ApplySelectionRule(online, lines, k);
    return Boxes(lines);
}

// Each line is built as {enabled, checked}: 'd' is disabled and unchecked, 'x' is enabled and
// checked, and any other character is enabled and unchecked.
std::vector<OnlineLine> Lines(const std::string& boxes)
{
    std::vector<OnlineLine> lines;
    for (char c : boxes)
        lines.push_back({c != 'd', c == 'x'});
    return lines;
}

// Checking 30 also checks 10 and 20. Unchecking 10 then clears every line above it. Checking 20
// drags in only 10, which gives "xx.".
TEST(SelectionRule, TenTwentyThirty)
{
    auto online = Online({"10", "20", "30"});
    auto lines = Lines("...");
    EXPECT_EQ(Toggle(*online, lines, 2), "xxx");
    EXPECT_EQ(Toggle(*online, lines, 0), "...");
    EXPECT_EQ(Toggle(*online, lines, 1), "xx.");
    // The rule also writes ischecked into the manifest, so these keys mirror the final boxes.
    EXPECT_EQ(online->GetKey("Update 0", "ischecked"), "true");
    EXPECT_EQ(online->GetKey("Update 1", "ischecked"), "true");
    EXPECT_EQ(online->GetKey("Update 2", "ischecked"), "false");
}

TEST(SelectionRule, Table)
{
    const struct {
        const char* what;
        std::vector<std::string> numversions;
        const char* before;
        std::size_t toggled;
        const char* after;
    } rows[] = {
        {"checking drags only lines above", {"20", "30", "10"}, "...", 1, "xx."},
        {"unchecking drags only lines below", {"30", "20", "40"}, "xxx", 1, "x.."},
        {"equal values stay apart (check)", {"20", "20"}, "..", 1, ".x"},
        {"equal values stay apart (uncheck)", {"20", "20"}, "xx", 0, ".x"},
        {"numversion 0 changes only itself", {"10", "0", "30"}, "..x", 1, ".xx"},
        {"negative numversion changes only itself", {"10", "-5", "30"}, "xxx", 1, "x.x"},
        {"lines at 0 are never dragged", {"0", "-1", "30"}, "...", 2, "..x"},
        {"downloaded lines never change", {"10", "20", "30"}, "d..", 2, "dxx"},
        {"downloaded lines never change (uncheck)", {"10", "20", "30"}, "xxd", 0, "..d"},
    };
    // Each row gets a fresh manifest and fresh lines, so no row depends on the state left by
    // another.
    for (const auto& row : rows) {
        auto online = Online(row.numversions);
        auto lines = Lines(row.before);
        EXPECT_EQ(Toggle(*online, lines, row.toggled), row.after) << row.what;
    }
}

TEST(SelectionRule, ABadNumversionStopsWhereItIsRead)
{
    auto online = Online({"10", "abc", "5", "30"});
    auto lines = Lines("....");
    lines[3].checked = true;
    try {
        ApplySelectionRule(*online, lines, 3);
        FAIL() << "no conversion error";
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "'abc' is not a valid integer value");
    }
    // Line 0 was changed before the bad value was read; line 2 was not reached.
    EXPECT_EQ(Boxes(lines), "x..x");
    // The toggled line's ischecked was stored before the scan of the other lines failed.
    EXPECT_EQ(online->GetKey("Update 3", "ischecked"), "true");

    // The toggled line's own bad value stops before its ischecked is stored.
    lines = Lines(".x..");
    EXPECT_THROW(ApplySelectionRule(*online, lines, 1), EConvertError);
    EXPECT_EQ(online->GetKey("Update 1", "ischecked"), "false");
}

// Only Update 1 carries name keys. Choosing it counts its two file items, while Update 0 alone
// counts none, and disabled lines count nothing.
TEST(SelectionRule, DownloadButtonAndChosenItems)
{
    auto online = Online({"10", "20"});
    online->AddKey("Update 1", "name0", "a");
    online->AddKey("Update 1", "name1", "b");
    EXPECT_FALSE(AnyLineChosen(Lines("..")));
    EXPECT_FALSE(AnyLineChosen(Lines("d.")));
    EXPECT_TRUE(AnyLineChosen(Lines(".x")));
    EXPECT_EQ(ChosenFileItems(*online, Lines("xx")), 2);
    EXPECT_EQ(ChosenFileItems(*online, Lines("x.")), 0);
    EXPECT_EQ(ChosenFileItems(*online, Lines("dd")), 0);
}

// Each section is written with the full set of keys.
TEST(HandOver, AddsMissingSectionsWithTheirKeysInOrder)
{
    TVersionIni downloaded("C:\\nowhere\\downloaded.ver");
    for (const char* name : {"Base", "Patch 1"}) {
        for (const char* key : {"version", "numversion", "date", "ischecked", "isoptional", "isinstalled", "subof"})
            downloaded.AddKey(name, key, std::string(name) + "-" + key);
        for (const char* key : {"name0", "location0", "filename0", "type0", "cmdifexe0", "runfileafterinstall0",
                                "runfileafterinstallcmd0", "size0", "hash0", "extra0"})
            downloaded.AddKey(name, key, key);
    }
    TVersionIni installed("C:\\nowhere\\installed.ver");
    installed.AddKey("Base", "version", "kept");

    // Only "Patch 1" is missing, so only it is copied. The existing Base section keeps its single
    // key and is not refreshed from the download.
    HandOverDownloaded(downloaded, installed);
    ASSERT_EQ(installed.data.section.size(), 2u);
    EXPECT_EQ(installed.data.section[0].key.size(), 1u);
    EXPECT_EQ(installed.GetKey("Base", "version"), "kept");
    const TIniSection& added = installed.data.section[1];
    EXPECT_EQ(added.name, "Patch 1");
    std::vector<std::string> keys;
    for (const auto& k : added.key)
        keys.push_back(k.name + "=" + k.value);
    // The copied keys come in a fixed order. subof and extra0 are left out, and location0 is set
    // to "HDD" whatever value the download held.
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "version=Patch 1-version", "numversion=Patch 1-numversion", "date=Patch 1-date",
                        "ischecked=Patch 1-ischecked", "isoptional=Patch 1-isoptional", "isinstalled=Patch 1-isinstalled",
                        "name0=name0", "location0=HDD", "filename0=filename0", "type0=type0", "cmdifexe0=cmdifexe0",
                        "runfileafterinstall0=runfileafterinstall0", "runfileafterinstallcmd0=runfileafterinstallcmd0",
                        "size0=size0", "hash0=hash0"}));

    // Everything installed already: nothing changes.
    HandOverDownloaded(downloaded, installed);
    EXPECT_EQ(installed.data.section.size(), 2u);
    EXPECT_EQ(installed.data.section[1].key.size(), keys.size());
}

// A manifest in memory with sections "<prefix>0", "<prefix>1", ... of two keys each.
std::unique_ptr<TVersionIni> Sections(const std::string& file, const std::string& prefix, std::uint32_t n)
{
    // numversion is i + 1, so no section has a numversion of 0.
    auto ini = std::make_unique<TVersionIni>(file);
    for (std::uint32_t i = 0; i < n; ++i) {
        ini->AddKey(prefix + std::to_string(i), "version", std::to_string(i));
        ini->AddKey(prefix + std::to_string(i), "numversion", std::to_string(i + 1));
    }
    return ini;
}

// This is the runtime_error text the tests expect when a manifest would go beyond kMaxSections.
std::string TooLarge(const std::string& file) { return "The ini file you specified is too large! (" + file + ")"; }

TEST(HandOver, AHandOverTheInstalledManifestCouldNotRecordIsRefusedWhole)
{
    const std::string file = "C:\\nowhere\\installed.ver";
    // kMaxSections - 1 installed sections plus 2 new ones is one too many.
    auto installed = Sections(file, "Installed ", TVersionIni::kMaxSections - 1);
    auto downloaded = Sections("C:\\nowhere\\downloaded.ver", "Update ", 2);
    try {
        HandOverDownloaded(*downloaded, *installed);
        ADD_FAILURE() << "handed over";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), TooLarge(file));
    }
    // Refused whole: the count is unchanged and not even the first new section was added.
    EXPECT_EQ(installed->data.n, TVersionIni::kMaxSections - 1);
    EXPECT_FALSE(installed->SectionExists("Update 0"));

    // One section fewer goes over whole.
    downloaded = Sections("C:\\nowhere\\downloaded.ver", "Update ", 1);
    HandOverDownloaded(*downloaded, *installed);
    EXPECT_EQ(installed->data.n, TVersionIni::kMaxSections);
    EXPECT_TRUE(installed->SectionExists("Update 0"));
}

TEST(ChosenSections, AChoiceTheDownloadedManifestCouldNotRecordIsRefused)
{
    const std::string file = "C:\\nowhere\\downloaded.ver";
    auto downloaded = Sections(file, "Old ", 2);
    // Every one of the kMaxSections online sections is chosen, and none of them shares a name with
    // the two "Old" sections, so the total is kMaxSections + 2.
    auto online = Sections("C:\\nowhere\\online.ver", "Update ", TVersionIni::kMaxSections);
    std::vector<OnlineLine> lines(TVersionIni::kMaxSections, OnlineLine{true, true});
    try {
        CheckChosenSectionsFit(*online, lines, *downloaded, file);
        ADD_FAILURE() << "taken";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), TooLarge(file));
    }
    // The check only refuses; it never adds sections to the downloaded manifest.
    EXPECT_EQ(downloaded->data.n, 2u);

    // Two lines fewer chosen, or two of them downloaded already, fit.
    for (OnlineLine line : {OnlineLine{true, false}, OnlineLine{false, true}}) {
        lines[5] = lines[7] = line;
        EXPECT_NO_THROW(CheckChosenSectionsFit(*online, lines, *downloaded, file));
    }
    EXPECT_EQ(downloaded->data.n, 2u);
}

}  // namespace
