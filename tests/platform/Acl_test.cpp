/*
 * Tests how GrantFileAccess turns Windows SID grants into POSIX ACL entries on the host files of a
 * TempMachine. The Users SID becomes a named entry for the host group "users", Everyone becomes
 * the other:: entry, and SUB_CONTAINERS_AND_OBJECTS_INHERIT reaches every entry below and adds
 * default:: entries on folders. The AclTest fixture builds a small tree under C: with a folder
 * symlink that points outside it. Results are read back through getfacl and libacl, never through
 * the code under test. Tests that install an AclGate clear it with SetAclGate(nullptr) before the
 * local gate goes out of scope.
 */
#include "Acl.h"

#include <gtest/gtest.h>

#include <acl/libacl.h>
#include <algorithm>
#include <map>
#include <set>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <sstream>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "LastError.h"
#include "OtherUser.h"
#include "TempMachine.h"
#include "VictimSnapshot.h"

namespace fs = std::filesystem;
using namespace win;

namespace {

// Everyone's SID; the tests expect it to become the other:: entry, never a named group.
const char* const kEveryone = "S-1-1-0";
// Expected to become the named group entry for the host group "users", which SetUp requires to
// exist.
const char* const kUsers = "S-1-5-32-545";

// Runs the shell's "command -v" with all output discarded, so only its exit status (0 when found)
// decides.
bool HaveTool(const char* name)
{
    std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// The ACL lines getfacl prints for a path, comments left out.
std::vector<std::string> Getfacl(const fs::path& p)
{
    // --omit-header drops getfacl's "# file/owner/group" comment lines, and stderr is discarded,
    // so a missing path yields an empty vector rather than an error.
    std::string cmd = "getfacl --absolute-names --omit-header '" + p.string() + "' 2>/dev/null";
    std::vector<std::string> lines;
    FILE* f = ::popen(cmd.c_str(), "r");
    if (!f)
        return lines;
    char buf[512];
    while (std::fgets(buf, sizeof(buf), f)) {
        std::string line = buf;
        // fgets keeps the newline, and Has() compares whole lines, so it must go before any
        // comparison.
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        // "group:users:rwx	#effective:rw-": the entry itself is what was granted.
        if (auto tab = line.find('\t'); tab != std::string::npos)
            line.erase(tab);
        // getfacl ends its output with a blank line, which is left out here.
        if (!line.empty())
            lines.push_back(line);
    }
    ::pclose(f);
    return lines;
}

// Exact whole-line match: "group:users:rwx" does not match "default:group:users:rwx" or
// "group:users:rw-".
bool Has(const std::vector<std::string>& lines, const std::string& entry)
{
    return std::find(lines.begin(), lines.end(), entry) != lines.end();
}

// rfind(prefix, 0) == 0 is a starts-with test, so "group:users:" counts only access entries,
// because default ones begin with "default:".
long Count(const std::vector<std::string>& lines, const std::string& prefix)
{
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

// The permissions libacl itself reads for the named group entry, "" when there is none.
std::string LibaclGroupPerms(const fs::path& p, acl_type_t type, gid_t gid)
{
    // Returns "<error>" when libacl cannot read the ACL, which differs from "" (read fine, no
    // matching entry).
    acl_t acl = acl_get_file(p.c_str(), type);
    if (!acl)
        return "<error>";
    std::string out;
    acl_entry_t e;
    // acl_get_entry returns 1 while entries remain, 0 at the end and -1 on error, and either of
    // the last two stops the loop.
    for (int id = ACL_FIRST_ENTRY; acl_get_entry(acl, id, &e) == 1; id = ACL_NEXT_ENTRY) {
        acl_tag_t tag;
        acl_get_tag_type(e, &tag);
        if (tag != ACL_GROUP)
            continue;
        // The qualifier is a copy that libacl allocates, so it is freed right after the
        // comparison.
        auto* q = static_cast<gid_t*>(acl_get_qualifier(e));
        bool same = q && *q == gid;
        acl_free(q);
        if (!same)
            continue;
        acl_permset_t ps;
        acl_get_permset(e, &ps);
        // Each matching entry appends three characters, so two entries for the same gid would read
        // "rwxrwx" and fail an "rwx" check, which catches duplicates.
        out += acl_get_perm(ps, ACL_READ) ? 'r' : '-';
        out += acl_get_perm(ps, ACL_WRITE) ? 'w' : '-';
        out += acl_get_perm(ps, ACL_EXECUTE) ? 'x' : '-';
    }
    acl_free(acl);
    return out;
}

// gid_t(-1) means there is no such group; SetUp skips every AclTest on that value.
gid_t UsersGid()
{
    struct group* g = ::getgrnam("users");
    return g ? g->gr_gid : gid_t(-1);
}

class AclTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every AclTest reads results through getfacl, so the tests are skipped rather than failed
        // without it.
        if (!HaveTool("getfacl"))
            GTEST_SKIP() << "getfacl (Debian package acl) is not installed";
        if (UsersGid() == gid_t(-1))
            GTEST_SKIP() << "the host has no group \"users\"";
        tree = m.DriveC() / "tree";
        outside = m.DriveC() / "outside";
        TempMachine::WriteHostFile(tree / "top.txt", "t");
        TempMachine::WriteHostFile(tree / "sub" / "deep" / "leaf.txt", "l");
        TempMachine::WriteHostFile(outside / "foreign.txt", "f");
        // A folder symlink inside the tree whose target lies outside it, so tests can check that a
        // recursive grant does not follow it.
        fs::create_directory_symlink(outside, tree / "sub" / "link");
        // Fixed modes make the untouched entries known in advance, whatever the umask: other::r-x
        // on folders and other::r-- on files.
        for (const auto& p : {tree, tree / "top.txt", tree / "sub", tree / "sub" / "deep",
                              tree / "sub" / "deep" / "leaf.txt", outside, outside / "foreign.txt"})
            fs::permissions(p, fs::is_directory(p) ? fs::perms(0755) : fs::perms(0644));
    }

    TempMachine m;
    fs::path tree;
    fs::path outside;
};

}  // namespace

// Parsing is case-insensitive on the "S" and drops leading zeros, so "s-1-01-00" comes back as
// "S-1-1-0". Every malformed form fails with ERROR_INVALID_SID: too few parts, revision 2, a wrong
// letter, a non-digit, an empty part, a trailing dash, a plain name, or a part too large for 32
// bits.
TEST(SidStrings, CanonicalFormAndErrors)
{
    std::string c;
    EXPECT_TRUE(ConvertStringSid("S-1-5-32-545", c));
    EXPECT_EQ(c, "S-1-5-32-545");
    EXPECT_TRUE(ConvertStringSid("s-1-01-00", c));
    EXPECT_EQ(c, "S-1-1-0");
    for (const char* bad : {"", "S-1", "S-1-1", "S-2-1-0", "X-1-1-0", "S-1-1-a", "S-1--0", "S-1-1-0-", "Everyone",
                            "S-1-1-99999999999"}) {
        SetLastError(0);
        EXPECT_FALSE(ConvertStringSid(bad, c)) << bad;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_SID) << bad;
    }
}

TEST_F(AclTest, UsersGrantReachesEveryEntryBelowWithDefaultsOnFolders)
{
    ASSERT_TRUE(GrantFileAccess(TempMachine::Win(tree), kUsers, GENERIC_ALL, SUB_CONTAINERS_AND_OBJECTS_INHERIT));
    for (const auto& p : {tree, tree / "top.txt", tree / "sub", tree / "sub" / "deep", tree / "sub" / "deep" / "leaf.txt"}) {
        SCOPED_TRACE(p.string());
        auto lines = Getfacl(p);
        EXPECT_TRUE(Has(lines, "group:users:rwx"));
        // A second check through libacl, which also proves that exactly one users entry exists.
        EXPECT_EQ(LibaclGroupPerms(p, ACL_TYPE_ACCESS, UsersGid()), "rwx");
        EXPECT_TRUE(Has(lines, "other::r--") || Has(lines, "other::r-x"));  // Everyone untouched
        if (fs::is_directory(p))
            EXPECT_TRUE(Has(lines, "default:group:users:rwx"));
        else
            EXPECT_EQ(Count(lines, "default:"), 0);
    }
    // The link is not followed: what it points at keeps its own ACL.
    for (const auto& p : {outside, outside / "foreign.txt"}) {
        SCOPED_TRACE(p.string());
        EXPECT_EQ(Count(Getfacl(p), "group:users:"), 0);
        EXPECT_EQ(Count(Getfacl(p), "default:"), 0);
    }
    // What is made in a granted folder later inherits the entry.
    int fd = ::open((tree / "sub" / "new.txt").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    fs::create_directory(tree / "sub" / "newdir");
    EXPECT_TRUE(Has(Getfacl(tree / "sub" / "new.txt"), "group:users:rwx"));
    EXPECT_TRUE(Has(Getfacl(tree / "sub" / "newdir"), "default:group:users:rwx"));
}

TEST_F(AclTest, EveryoneIsTheOtherEntry)
{
    ASSERT_TRUE(GrantFileAccess(TempMachine::Win(tree), kEveryone, GENERIC_ALL, SUB_CONTAINERS_AND_OBJECTS_INHERIT));
    auto lines = Getfacl(tree);
    EXPECT_TRUE(Has(lines, "other::rwx"));
    EXPECT_TRUE(Has(lines, "default:other::rwx"));
    EXPECT_TRUE(Has(Getfacl(tree / "sub" / "deep" / "leaf.txt"), "other::rwx"));
    EXPECT_EQ(Count(lines, "group:users:"), 0);
    // The symlink target outside the tree still has SetUp's other::r-x.
    EXPECT_TRUE(Has(Getfacl(outside), "other::r-x"));
}

// Granting r-- and then rwx twice must leave one access entry and one default entry, with the last
// permissions winning.
TEST_F(AclTest, ASecondGrantReplacesTheFirst)
{
    std::string win = TempMachine::Win(tree);
    ASSERT_TRUE(GrantFileAccess(win, kUsers, GENERIC_READ, SUB_CONTAINERS_AND_OBJECTS_INHERIT));
    EXPECT_TRUE(Has(Getfacl(tree), "group:users:r--"));
    ASSERT_TRUE(GrantFileAccess(win, kUsers, GENERIC_ALL, SUB_CONTAINERS_AND_OBJECTS_INHERIT));
    ASSERT_TRUE(GrantFileAccess(win, kUsers, GENERIC_ALL, SUB_CONTAINERS_AND_OBJECTS_INHERIT));
    auto lines = Getfacl(tree);
    EXPECT_EQ(Count(lines, "group:users:"), 1);
    EXPECT_EQ(Count(lines, "default:group:users:"), 1);
    EXPECT_TRUE(Has(lines, "group:users:rwx"));
    EXPECT_EQ(Count(Getfacl(tree / "top.txt"), "group:users:"), 1);
}

TEST_F(AclTest, WithoutInheritanceOnlyTheObjectChanges)
{
    // Flags 0 change only the folder's access ACL: no default entries, and nothing below it is
    // touched.
    ASSERT_TRUE(GrantFileAccess(TempMachine::Win(tree), kUsers, GENERIC_ALL, 0));
    EXPECT_TRUE(Has(Getfacl(tree), "group:users:rwx"));
    EXPECT_EQ(Count(Getfacl(tree), "default:"), 0);
    EXPECT_EQ(Count(Getfacl(tree / "top.txt"), "group:users:"), 0);
}

// The inherit flags are given for a file, yet only its access entry changes and the parent folder
// is untouched.
TEST_F(AclTest, AGrantOnAFileSetsItsAccessEntry)
{
    ASSERT_TRUE(GrantFileAccess(TempMachine::Win(tree / "top.txt"), kUsers, GENERIC_ALL,
                                SUB_CONTAINERS_AND_OBJECTS_INHERIT));
    EXPECT_TRUE(Has(Getfacl(tree / "top.txt"), "group:users:rwx"));
    EXPECT_EQ(Count(Getfacl(tree), "group:users:"), 0);
}

// Refuses to change the ACLs of the named paths, as the host does for another user's files.
class RefusingGate : public AclGate {
public:
    // Compared with fs::path equality, which is lexical, so these must be spelled as the host
    // paths that MayChange receives, built here from tree.
    std::vector<fs::path> refused;
    bool MayChange(const fs::path& host) override
    {
        return std::find(refused.begin(), refused.end(), host) == refused.end();
    }
};

// A refusal below the object still returns true. Refusing the object itself returns false with
// ERROR_ACCESS_DENIED, and top.txt stays without a users entry.
TEST_F(AclTest, TheResultIsTheGrantOnTheObjectItself)
{
    struct Row {
        const char* what;
        std::vector<fs::path> refused;
        bool result;
    } rows[] = {
        {"a file below", {tree / "top.txt"}, true},
        {"a folder below", {tree / "sub" / "deep"}, true},
        {"several below", {tree / "top.txt", tree / "sub", tree / "sub" / "deep" / "leaf.txt"}, true},
        {"the folder itself", {tree}, false},
    };
    const std::vector<fs::path> inside = {tree, tree / "top.txt", tree / "sub", tree / "sub" / "deep",
                                          tree / "sub" / "deep" / "leaf.txt"};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        RefusingGate gate;
        gate.refused = row.refused;
        SetAclGate(&gate);
        SetLastError(0);
        bool ok = GrantFileAccess(TempMachine::Win(tree), kUsers, GENERIC_ALL, SUB_CONTAINERS_AND_OBJECTS_INHERIT);
        SetAclGate(nullptr);
        EXPECT_EQ(ok, row.result);
        // A refused object leaves nothing to undo, so the reset below is skipped.
        if (!row.result) {
            EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
            EXPECT_EQ(Count(Getfacl(tree / "top.txt"), "group:users:"), 0);
            continue;
        }
        // Everything that could be changed was; what refused kept its ACL.
        for (const auto& p : inside) {
            bool refused = std::find(row.refused.begin(), row.refused.end(), p) != row.refused.end();
            SCOPED_TRACE(p.string());
            EXPECT_EQ(Has(Getfacl(p), "group:users:rwx"), !refused);
        }
        // The next row starts from plain ACLs again.
        for (const auto& p : inside) {
            bool dir = fs::is_directory(p);
            if (dir)
                acl_delete_def_file(p.c_str());
            acl_t plain = acl_from_mode(dir ? 0755 : 0644);
            acl_set_file(p.c_str(), ACL_TYPE_ACCESS, plain);
            acl_free(plain);
        }
    }
}

// A missing leaf gives ERROR_FILE_NOT_FOUND and a missing parent or unknown drive gives
// ERROR_PATH_NOT_FOUND. A malformed SID gives ERROR_INVALID_SID, and a well-formed SID with no
// host mapping gives ERROR_NONE_MAPPED. Afterwards the tree must still hold only SetUp's ACL.
TEST_F(AclTest, FailuresLeaveEverythingAsItWas)
{
    struct Case {
        std::string path;
        std::string sid;
        DWORD error;
    } cases[] = {
        {"C:\\tree\\missing", kUsers, ERROR_FILE_NOT_FOUND},
        {"C:\\missing\\deeper", kUsers, ERROR_PATH_NOT_FOUND},
        {"Q:\\x", kUsers, ERROR_PATH_NOT_FOUND},
        {"C:\\tree", "not a sid", ERROR_INVALID_SID},
        {"C:\\tree", "S-1-5-32-544", ERROR_NONE_MAPPED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " " + c.sid);
        SetLastError(0);
        EXPECT_FALSE(GrantFileAccess(c.path, c.sid, GENERIC_ALL, SUB_CONTAINERS_AND_OBJECTS_INHERIT));
        EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_EQ(Count(Getfacl(tree), "group:users:"), 0);
    EXPECT_EQ(Count(Getfacl(tree), "default:"), 0);
    EXPECT_TRUE(Has(Getfacl(tree), "other::r-x"));
}

// Another name of a file outside, another user's entries and a pipe below the folder: one walk
// with both groups leaves each of them as it was and says so, and still reaches every entry of
// the program's own, inside another user's folder too.
TEST_F(AclTest, HardLinksOtherUsersEntriesAndPipesKeepTheirRights)
{
    const fs::path victim = m.DriveC() / "victim";
    TempMachine::WriteHostFile(victim / "secret.txt", "secret");
    TempMachine::WriteHostFile(victim / "notes.txt", "notes");
    TempMachine::WriteHostFile(victim / "theirs.txt", "theirs");
    ::chmod((victim / "secret.txt").c_str(), 0660);
    ::chmod((victim / "notes.txt").c_str(), 0464);
    // Changing the owner needs root, so this test fails, rather than skips, when it runs as
    // another user.
    ASSERT_EQ(::chown((victim / "theirs.txt").c_str(), 1000, 1000), 0);
    // Planted by root, and by user 1000 (who may link only what is theirs).
    fs::create_hard_link(victim / "secret.txt", tree / "planted");
    fs::create_hard_link(victim / "notes.txt", tree / "sub" / "deep" / "notes.lnk");
    // 0711 lets user 1000 pass through the machine root and C: without listing them, and 0777 on
    // sub lets that user create entries there.
    for (const fs::path& p : {m.root, m.DriveC()})
        ::chmod(p.c_str(), 0711);
    ::chmod((tree / "sub").c_str(), 0777);
    const fs::path sub = tree / "sub";
    ASSERT_TRUE(AsOtherUser(1000, 1000, [&] {
        TempMachine::WriteHostFile(sub / "mine.txt", "mine");
        // Gives the walk an entry owned by user 1000, a hard link to that user's own file, a FIFO
        // and a folder owned by user 1000.
        return ::link((victim / "theirs.txt").c_str(), (sub / "theirs.lnk").c_str()) == 0 &&
               ::mkfifo((sub / "pipe").c_str(), 0666) == 0 && ::mkdir((sub / "theirdir").c_str(), 0777) == 0;
    }));
    // Made by this process inside user 1000's folder; it is expected to be granted, so the walk
    // must still descend into a folder it leaves unchanged.
    TempMachine::WriteHostFile(sub / "theirdir" / "ours.txt", "ours");
    ::chmod((sub / "theirdir" / "ours.txt").c_str(), 0644);
    const auto before = VictimSnapshot(victim);

    std::vector<FileGrant> grants{{kEveryone, GENERIC_ALL}, {kUsers, GENERIC_ALL}};
    std::vector<LeftUnchanged> left;
    // Both grants in one call; left collects each entry that was skipped, together with its
    // reason.
    ASSERT_TRUE(GrantFileAccess(TempMachine::Win(tree), grants, SUB_CONTAINERS_AND_OBJECTS_INHERIT, &left));
    EXPECT_TRUE(grants[0].granted && grants[1].granted);

    EXPECT_EQ(VictimSnapshot(victim), before);
    // theirs.lnk is owned by user 1000 yet reported as HardLink, not OtherOwner, so the hard-link
    // reason wins when both apply. planted is root's and is refused as well.
    std::set<std::pair<std::string, ChangeRefusal>> got, expected{
        {"C:\\tree\\planted", ChangeRefusal::HardLink},
        {"C:\\tree\\sub\\deep\\notes.lnk", ChangeRefusal::HardLink},
        {"C:\\tree\\sub\\theirs.lnk", ChangeRefusal::HardLink},
        {"C:\\tree\\sub\\mine.txt", ChangeRefusal::OtherOwner},
        {"C:\\tree\\sub\\theirdir", ChangeRefusal::OtherOwner},
        {"C:\\tree\\sub\\pipe", ChangeRefusal::NotFileOrFolder},
    };
    for (const auto& entry : left)
        got.insert({entry.path, entry.why});
    EXPECT_EQ(got, expected);
    // The refused entries keep their ACL under both grants: no users entry and no rwx for other.
    for (const fs::path& p : {sub / "mine.txt", sub / "theirdir"}) {
        SCOPED_TRACE(p.string());
        EXPECT_EQ(Count(Getfacl(p), "group:users:"), 0);
        EXPECT_FALSE(Has(Getfacl(p), "other::rwx"));
    }
    for (const fs::path& p : {tree, tree / "top.txt", sub, sub / "deep", sub / "deep" / "leaf.txt", sub / "theirdir" / "ours.txt"}) {
        SCOPED_TRACE(p.string());
        EXPECT_TRUE(Has(Getfacl(p), "group:users:rwx"));
        EXPECT_TRUE(Has(Getfacl(p), "other::rwx"));
    }
}

// The object itself is judged by the same rule: a hard link named as the object is not changed
// and neither grant counts.
TEST_F(AclTest, AHardLinkAsTheObjectItselfIsRefused)
{
    // An extra name for a file outside the tree, given as the object itself.
    fs::create_hard_link(outside / "foreign.txt", tree / "planted");
    const auto before = VictimSnapshot(outside);
    std::vector<LeftUnchanged> left;
    SetLastError(0);
    EXPECT_FALSE(GrantFileAccess(TempMachine::Win(tree / "planted"), kUsers, GENERIC_ALL,
                                 SUB_CONTAINERS_AND_OBJECTS_INHERIT, &left));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // Exactly one entry is reported: the object, with nothing below it.
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].why, ChangeRefusal::HardLink);
    EXPECT_EQ(VictimSnapshot(outside), before);
}

// Both groups in one walk: every entry is judged and changed once, and each group's result is
// its own (a SID that maps to nothing fails alone, and the last error is the last group's).
TEST_F(AclTest, SeveralGroupsInOneWalk)
{
    struct CountingGate : AclGate {
        std::map<fs::path, int> asked;
        // The comma expression counts the call and then always allows the change.
        bool MayChange(const fs::path& host) override { return ++asked[host], true; }
    } gate;
    SetAclGate(&gate);
    std::vector<FileGrant> grants{{kEveryone, GENERIC_ALL}, {kUsers, GENERIC_READ}};
    bool ok = GrantFileAccess(TempMachine::Win(tree), grants, SUB_CONTAINERS_AND_OBJECTS_INHERIT);
    SetAclGate(nullptr);
    ASSERT_TRUE(ok);
    // The walk visits five entries: tree, top.txt, sub, deep and leaf.txt; the symlink is not
    // visited.
    EXPECT_EQ(gate.asked.size(), 5u);  // the folder, two files, two folders; the link not
    // A count of 1 per path shows the two grants share one walk rather than walking once per
    // grant.
    for (const auto& [host, times] : gate.asked)
        EXPECT_EQ(times, 1) << host;
    EXPECT_TRUE(Has(Getfacl(tree / "top.txt"), "other::rwx"));
    EXPECT_TRUE(Has(Getfacl(tree / "top.txt"), "group:users:r--"));

    // The second SID maps to nothing: the call returns false, the first grant still applies, and
    // each FileGrant carries its own result and error.
    std::vector<FileGrant> mixed{{kEveryone, GENERIC_ALL}, {"S-1-5-32-544", GENERIC_ALL}};
    SetLastError(0);
    EXPECT_FALSE(GrantFileAccess(TempMachine::Win(tree), mixed, SUB_CONTAINERS_AND_OBJECTS_INHERIT));
    EXPECT_TRUE(mixed[0].granted);
    EXPECT_FALSE(mixed[1].granted);
    EXPECT_EQ(mixed[1].error, ERROR_NONE_MAPPED);
    EXPECT_EQ(GetLastError(), ERROR_NONE_MAPPED);
    // With the order reversed the last group succeeds, so the last error is ERROR_SUCCESS even
    // though the call returns false.
    std::vector<FileGrant> reversed{{"S-1-5-32-544", GENERIC_ALL}, {kEveryone, GENERIC_ALL}};
    EXPECT_FALSE(GrantFileAccess(TempMachine::Win(tree), reversed, SUB_CONTAINERS_AND_OBJECTS_INHERIT));
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
}
