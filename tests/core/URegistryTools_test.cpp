/*
 * Tests deleting registry key trees and granting full access to registry keys and folders, each
 * against a fresh TempMachine so every test starts from the seeded registry. MakeKey and Exists
 * reach keys through win::Registry with a leading backslash. RefusingGate makes chosen keys
 * impossible to open for as long as it lives, which drives the paths where a key stays or a grant
 * fails.
 */
#include "URegistryTools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "LastError.h"
#include "Registry.h"
#include "TempMachine.h"

namespace fs = std::filesystem;
using win::HKEY_CURRENT_USER;
using win::HKEY_LOCAL_MACHINE;

namespace {

void MakeKey(win::HKEY root, const std::string& path, bool withValue = true)
{
    win::Registry reg;
    reg.RootKey = root;
    ASSERT_TRUE(reg.OpenKey("\\" + path, true));
    // A value is written by default, so the tests can show that values do not stop a non-recursive
    // delete.
    if (withValue)
        reg.WriteString("v", "x");
}

bool Exists(win::HKEY root, const std::string& path)
{
    win::Registry reg;
    reg.RootKey = root;
    return reg.KeyExists("\\" + path);
}

// Refuses to open the keys it is given (and everything below them).
class RefusingGate : public win::RegistryGate {
public:
    // Each construction installs this object as the gate and each destruction installs none.
    explicit RefusingGate(std::set<std::string> keys) : keys_(std::move(keys)) { win::SetRegistryGate(this); }
    ~RefusingGate() override { win::SetRegistryGate(nullptr); }
    bool MayOpen(win::HKEY, const std::string& path, win::DWORD) override
    {
        // A case-insensitive prefix match, so a refused key also refuses every key below it.
        for (const auto& k : keys_)
            if (path.size() >= k.size() && strcasecmp(path.substr(0, k.size()).c_str(), k.c_str()) == 0)
                return false;
        return true;
    }

private:
    std::set<std::string> keys_;
};

class RegistryTreeTest : public ::testing::Test {
protected:
    // The fixture member m is built before SetUp runs, so these keys land in the temporary
    // machine's registry.
    void SetUp() override
    {
        MakeKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor\\Product\\A\\A1");
        MakeKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor\\Product\\A\\A2");
        MakeKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor\\Product\\B");
        MakeKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor\\Other");
    }
    TempMachine m;
};

}  // namespace

TEST_F(RegistryTreeTest, RecursiveRemovesTheWholeTreeAndNothingElse)
{
    DeleteRegistryKeyTree(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor\\Product", true);
    EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor\\Product"));
    EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor\\Other"));
    // A seeded key elsewhere in the hive shows the delete stayed inside the named tree.
    EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion"));
}

TEST_F(RegistryTreeTest, WithoutTheFlagOnlyAKeyWithoutSubkeysGoes)
{
    // Vendor has subkeys, so without the flag nothing at or below it is removed.
    DeleteRegistryKeyTree(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor", false);
    EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor\\Product\\A\\A1"));
    // Values do not count as subkeys.
    DeleteRegistryKeyTree(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor\\Other", false);
    EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor\\Other"));
    // Once Product's tree is gone, Vendor has no subkeys left and is removed, while its parent
    // SOFTWARE stays.
    DeleteRegistryKeyTree(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor\\Product", true);
    DeleteRegistryKeyTree(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor", false);
    EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor"));
    EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, "SOFTWARE"));
}

TEST_F(RegistryTreeTest, AKeyThatCannotBeOpenedStaysWithEveryKeyAboveIt)
{
    RefusingGate gate({"SOFTWARE\\Vendor\\Product\\A\\A2"});
    // A2 cannot be opened, so it stays, and so do A and Product above it; the siblings A1 and B
    // are still removed.
    DeleteRegistryKeyTree(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor\\Product", true);
    EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor\\Product\\A\\A2"));
    EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor\\Product\\A\\A1"));
    EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor\\Product\\B"));

    // Refusing the named top key itself leaves it in place.
    RefusingGate top({"SOFTWARE\\Vendor\\Other"});
    DeleteRegistryKeyTree(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor\\Other", true);
    EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor\\Other"));
}

TEST_F(RegistryTreeTest, PathsThatNameNoKeyDoNothing)
{
    // Serialising the whole hive before and after shows that empty, root-only, missing and
    // too-deep paths change nothing in either mode.
    std::string before = win::SerializeHive(*win::LoadHive(HKEY_LOCAL_MACHINE));
    for (const char* p : {"", "\\", "\\\\", "SOFTWARE\\Missing", "SOFTWARE\\Vendor\\Product\\A\\A1\\deeper"})
        for (bool recursive : {true, false})
            DeleteRegistryKeyTree(HKEY_LOCAL_MACHINE, p, recursive);
    EXPECT_EQ(win::SerializeHive(*win::LoadHive(HKEY_LOCAL_MACHINE)), before);
    // The other hive has its own keys.
    DeleteRegistryKeyTree(HKEY_CURRENT_USER, "SOFTWARE\\Vendor", true);
    // Deleting under HKEY_CURRENT_USER left the same path under HKEY_LOCAL_MACHINE alone.
    EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor\\Other"));
}

TEST_F(RegistryTreeTest, KeyGrantIsRecordedAndReplaced)
{
    const std::string key = "SOFTWARE\\Vendor\\Product";
    ASSERT_TRUE(GrantFullAccess("MACHINE\\" + key, win::SE_REGISTRY_KEY, "S-1-5-32-545"));
    ASSERT_TRUE(GrantFullAccess("MACHINE\\" + key, win::SE_REGISTRY_KEY, "S-1-1-0"));
    // Granting again to a SID already listed, even with the root named in lower case, replaces its
    // entry: two entries remain, in the order of their first grant.
    ASSERT_TRUE(GrantFullAccess("machine\\" + key, win::SE_REGISTRY_KEY, "S-1-5-32-545"));
    std::vector<win::RegAccessEntry> entries;
    ASSERT_TRUE(win::GetKeyAccessList(HKEY_LOCAL_MACHINE, key, entries));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].sid, "S-1-5-32-545");
    EXPECT_EQ(entries[0].mask, win::GENERIC_ALL);
    EXPECT_EQ(entries[0].inheritance, 3u);
    EXPECT_EQ(entries[1].sid, "S-1-1-0");
    // Only the named key carries the entries.
    ASSERT_TRUE(win::GetKeyAccessList(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor", entries));
    EXPECT_TRUE(entries.empty());

    // CURRENT_USER names HKEY_CURRENT_USER, as MACHINE names HKEY_LOCAL_MACHINE.
    ASSERT_TRUE(GrantFullAccess("CURRENT_USER\\Software", win::SE_REGISTRY_KEY, "S-1-1-0"));
    ASSERT_TRUE(win::GetKeyAccessList(HKEY_CURRENT_USER, "Software", entries));
    EXPECT_EQ(entries.size(), 1u);
}

TEST_F(RegistryTreeTest, KeyGrantFailures)
{
    struct Case {
        std::string object;
        int type;
        std::string sid;
        win::DWORD error;
    } cases[] = {
        {"MACHINE\\SOFTWARE\\Missing", win::SE_REGISTRY_KEY, "S-1-1-0", win::ERROR_FILE_NOT_FOUND},
        {"MACHINE\\SOFTWARE\\Vendor\\Product", win::SE_REGISTRY_KEY, "Everyone", win::ERROR_INVALID_SID},
        {"USERS\\x", win::SE_REGISTRY_KEY, "S-1-1-0", win::ERROR_INVALID_PARAMETER},
        {"MACHINE\\SOFTWARE\\Vendor\\Product", 7, "S-1-1-0", win::ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.object + " " + c.sid);
        // The last error is cleared first so each expected code comes from this call: a missing
        // key, a SID given as a name, the USERS root and an unknown object type.
        win::SetLastError(0);
        EXPECT_FALSE(GrantFullAccess(c.object, c.type, c.sid));
        EXPECT_EQ(win::GetLastError(), c.error);
    }
    RefusingGate gate({"SOFTWARE\\Vendor\\Product"});
    // A key the gate refuses gives ERROR_ACCESS_DENIED, and no entry is added to it.
    EXPECT_FALSE(GrantFullAccess("MACHINE\\SOFTWARE\\Vendor\\Product", win::SE_REGISTRY_KEY, "S-1-1-0"));
    EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);
    std::vector<win::RegAccessEntry> entries;
    ASSERT_TRUE(win::GetKeyAccessList(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor\\Product", entries));
    EXPECT_TRUE(entries.empty());
}

TEST(GrantFullAccess, FolderGrantAsTheInstallEngineAsksForIt)
{
    // getfacl is needed to read the resulting ACL back.
    if (std::system("command -v getfacl >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "getfacl (Debian package acl) is not installed";
    TempMachine m;
    TempMachine::WriteHostFile(m.DriveC() / "Orbis" / "sub" / "f.txt", "x");
    ASSERT_TRUE(GrantFullAccess("C:\\Orbis", win::SE_FILE_OBJECT, "S-1-5-32-545"));
    // Granting twice and then counting group:users:rwx lines on a file inside the folder shows the
    // grant reaches files below and is not doubled.
    ASSERT_TRUE(GrantFullAccess("C:\\Orbis", win::SE_FILE_OBJECT, "S-1-5-32-545"));
    std::string cmd = "getfacl --omit-header '" + (m.DriveC() / "Orbis" / "sub" / "f.txt").string() + "' 2>/dev/null";
    FILE* f = ::popen(cmd.c_str(), "r");
    ASSERT_NE(f, nullptr);
    int entries = 0;
    char buf[256];
    while (std::fgets(buf, sizeof(buf), f))
        if (std::string(buf).rfind("group:users:rwx", 0) == 0)
            ++entries;
    ::pclose(f);
    EXPECT_EQ(entries, 1);
    EXPECT_FALSE(GrantFullAccess("C:\\Missing", win::SE_FILE_OBJECT, "S-1-1-0"));
    EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_NOT_FOUND);
}
