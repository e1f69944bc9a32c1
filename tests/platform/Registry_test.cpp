/*
 * Exercises the emulated registry at three levels: Registry objects opened under a root hive, the
 * RegKeyNode tree with its text form from SerializeHive and ParseHive, and the hive files kept
 * under a TempMachine root on the host. A Registry gets RootKey set before OpenKey, and its read,
 * write and delete calls then act on the key it holds open, or on a path resolved from that key or
 * the root. Hooks installed with SetRegistryGate and SetHiveReader are process-wide, so the tests
 * that install one reset it to nullptr before it goes out of scope. Later tests check that a hive
 * file is replaced whole, that a failed read is never treated as an empty hive, and that writers
 * in several threads or processes keep every update.
 */
#include "Registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <thread>

#include "Handles.h"
#include "LastError.h"
#include "Machine.h"
#include "TempMachine.h"
#include "programs/TestPrograms.h"

namespace fs = std::filesystem;
using namespace win;

namespace {

// Returns a Registry with RootKey set and the key open, creating it when create is true. A failed
// open is only a non-fatal expectation naming the key, so the returned object may be closed and
// later calls on it then fail their own checks.
Registry OpenedAt(HKEY root, const std::string& key, bool create = true)
{
    Registry reg;
    reg.RootKey = root;
    EXPECT_TRUE(reg.OpenKey(key, create)) << key;
    return reg;
}

TEST(Registry, KeysAreCreatedOnRequestAndFoundWithoutRegardToCase)
{
    TempMachine m;
    Registry reg;
    reg.RootKey = HKEY_LOCAL_MACHINE;
    // Cleared first so that the ERROR_FILE_NOT_FOUND checked below can only come from the failed
    // open.
    SetLastError(0);
    EXPECT_FALSE(reg.OpenKey("SOFTWARE\\Vendor\\Product", false));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(reg.IsOpen());
    EXPECT_FALSE(reg.KeyExists("SOFTWARE\\Vendor"));

    // With create true, both missing levels, Vendor and Product, are made in one call.
    ASSERT_TRUE(reg.OpenKey("SOFTWARE\\Vendor\\Product", true));
    EXPECT_EQ(reg.CurrentPath(), "SOFTWARE\\Vendor\\Product");
    // A leading backslash resolves from RootKey rather than from the open key, and every part is
    // matched without regard to case.
    EXPECT_TRUE(reg.KeyExists("\\software\\VENDOR\\product"));

    Registry other;
    other.RootKey = HKEY_LOCAL_MACHINE;
    ASSERT_TRUE(other.OpenKey("\\software\\vendor", false));
    // GetKeyNames lists only direct subkeys, under the spelling they were created with.
    EXPECT_EQ(other.GetKeyNames(), std::vector<std::string>{"Product"});
    // Creating again under another spelling makes no second key.
    ASSERT_TRUE(other.OpenKey("\\SOFTWARE\\VENDOR\\PRODUCT", true));
    ASSERT_TRUE(other.OpenKey("\\SOFTWARE\\VENDOR", false));
    EXPECT_EQ(other.GetKeyNames(), std::vector<std::string>{"Product"});
    // A path without the leading backslash is taken from the open key.
    ASSERT_TRUE(other.OpenKey("product", false));
    // CurrentPath joins the spelling of the previous open, SOFTWARE\\VENDOR, with the caller's
    // relative part, product, instead of the stored spelling.
    EXPECT_EQ(other.CurrentPath(), "SOFTWARE\\VENDOR\\product");

    // The hives are separate.
    Registry user;
    user.RootKey = HKEY_CURRENT_USER;
    EXPECT_FALSE(user.KeyExists("SOFTWARE\\Vendor"));
}

TEST(Registry, KeysNestNoDeeperThanOnWindows)
{
    TempMachine m;
    std::string path;
    // Builds a path exactly kMaxKeyDepth levels deep; with a depth of 3 it would be k\\k\\k, since
    // the first level has no leading backslash.
    for (std::size_t i = 0; i < kMaxKeyDepth; ++i)
        path += (i ? "\\k" : "k");
    Registry reg;
    ASSERT_TRUE(reg.OpenKey("\\" + path, true));
    reg.WriteString("v", "deepest");
    // One level past the limit fails with ERROR_INVALID_PARAMETER and creates nothing.
    EXPECT_FALSE(reg.OpenKey("\\" + path + "\\one more", true));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    Registry again;
    // A second object that did not create the path still finds the value, so the deepest allowed
    // key really was stored.
    ASSERT_TRUE(again.OpenKeyReadOnly(path));
    EXPECT_EQ(again.ReadString("v"), "deepest");
}

TEST(Registry, StringAndIntegerValuesRoundTrip)
{
    TempMachine m;
    // Its backslashes, equals sign, brackets, percent sequence, line breaks and control byte all
    // look like parts of the hive file's own syntax seen in the damaged-file cases below, so they
    // must come back unchanged.
    const std::string odd = "C:\\x = [y] %41 \xE9\t\r\nend\x01";
    {
        // The writer lives only inside this block, so the reads below go through a separate object
        // that opens the key again.
        Registry reg = OpenedAt(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor\\Product");
        reg.WriteString("baseDir", "C:\\Program Files\\Product\\");
        reg.WriteString("Odd Name=[%]", odd);
        // An empty name is the key's default value and round-trips like any other name.
        reg.WriteString("", "default value");
        reg.WriteInteger("Count", -5);
        // INT_MAX and INT_MIN check that the whole signed 32-bit range survives storage as
        // REG_DWORD.
        reg.WriteInteger("Max", INT_MAX);
        reg.WriteInteger("Min", INT_MIN);
    }
    Registry reg;
    reg.RootKey = HKEY_LOCAL_MACHINE;
    ASSERT_TRUE(reg.OpenKeyReadOnly("software\\vendor\\product"));
    EXPECT_EQ(reg.ReadString("BASEDIR"), "C:\\Program Files\\Product\\");
    EXPECT_EQ(reg.ReadString("odd name=[%]"), odd);
    EXPECT_EQ(reg.ReadString(""), "default value");
    EXPECT_EQ(reg.ReadInteger("count"), -5);
    EXPECT_EQ(reg.ReadInteger("Max"), INT_MAX);
    EXPECT_EQ(reg.ReadInteger("Min"), INT_MIN);
    EXPECT_EQ(reg.GetDataType("baseDir"), REG_SZ);
    EXPECT_EQ(reg.GetDataType("Count"), REG_DWORD);
    // A missing value reports REG_NONE instead of throwing.
    EXPECT_EQ(reg.GetDataType("none"), REG_NONE);
    // Names come back in the order they were written, each in its stored spelling, and the empty
    // default name is included.
    EXPECT_EQ(reg.GetValueNames(), (std::vector<std::string>{"baseDir", "Odd Name=[%]", "", "Count", "Max", "Min"}));

    // Writing a value under another spelling replaces it, type and all, and keeps its name.
    Registry rw = OpenedAt(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor\\Product", false);
    rw.WriteInteger("BASEDIR", 7);
    EXPECT_EQ(rw.GetDataType("baseDir"), REG_DWORD);
    EXPECT_EQ(rw.ReadInteger("basedir"), 7);
    // The replaced value keeps both its first position and its original spelling baseDir.
    EXPECT_EQ(rw.GetValueNames().front(), "baseDir");
    EXPECT_TRUE(rw.DeleteValue("COUNT"));
    EXPECT_FALSE(rw.ValueExists("Count"));
    // A second delete of the same value returns false.
    EXPECT_FALSE(rw.DeleteValue("Count"));
}

TEST(Registry, WrongTypesAndMissingValues)
{
    TempMachine m;
    Registry reg = OpenedAt(HKEY_CURRENT_USER, "Software\\T");
    reg.WriteInteger("Number", 1);
    reg.WriteString("Text", "12");
    // A value of the wrong type throws ERegistryException rather than being converted, so the text
    // 12 is not parsed as a number.
    EXPECT_THROW(reg.ReadString("Number"), ERegistryException);
    EXPECT_THROW(reg.ReadInteger("Text"), ERegistryException);
    EXPECT_THROW(reg.ReadInteger("Missing"), ERegistryException);
    SetLastError(0);
    // Unlike ReadInteger, a missing string reads as empty and only sets ERROR_FILE_NOT_FOUND, so
    // an empty result alone cannot tell a missing value from an empty one.
    EXPECT_EQ(reg.ReadString("Missing"), "");
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(reg.ValueExists("Missing"));
    EXPECT_TRUE(reg.ValueExists("number"));

    // Nothing is read through a closed object.
    reg.CloseKey();
    EXPECT_FALSE(reg.ValueExists("Number"));
    EXPECT_EQ(reg.ReadString("Text"), "");
    // On a closed object, reads return false or an empty string while writes throw.
    EXPECT_THROW(reg.WriteString("Text", "x"), ERegistryException);
}

TEST(Registry, ReadOnlyOpensRefuseWrites)
{
    TempMachine m;
    // The temporary returned by OpenedAt writes its value and is destroyed at the end of the
    // statement.
    OpenedAt(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor").WriteString("v", "old");

    Registry ro;
    ro.RootKey = HKEY_LOCAL_MACHINE;
    ASSERT_TRUE(ro.OpenKeyReadOnly("SOFTWARE\\Vendor"));
    EXPECT_THROW(ro.WriteString("v", "new"), ERegistryException);
    // The refused write both throws and sets ERROR_ACCESS_DENIED.
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_THROW(ro.WriteInteger("n", 1), ERegistryException);
    // DeleteValue reports the refusal by returning false rather than by throwing.
    EXPECT_FALSE(ro.DeleteValue("v"));
    EXPECT_EQ(ro.ReadString("v"), "old");
    EXPECT_FALSE(ro.ValueExists("n"));
    EXPECT_EQ(ro.Access, static_cast<DWORD>(KEY_ALL_ACCESS));  // the object's own access is kept

    // An object constructed with KEY_READ refuses writes even after a plain OpenKey, so the check
    // follows the rights the key was opened with, whichever open call was used.
    Registry readAccess(KEY_READ);
    readAccess.RootKey = HKEY_LOCAL_MACHINE;
    ASSERT_TRUE(readAccess.OpenKey("SOFTWARE\\Vendor", false));
    EXPECT_THROW(readAccess.WriteString("v", "new"), ERegistryException);
    EXPECT_EQ(readAccess.ReadString("v"), "old");
}

TEST(Registry, DeleteKeyTakesOnlyKeysWithoutSubkeys)
{
    TempMachine m;
    OpenedAt(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor\\Product").WriteString("baseDir", "C:\\P");
    OpenedAt(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor").WriteString("kept", "1");

    Registry reg;
    reg.RootKey = HKEY_LOCAL_MACHINE;
    // Vendor still has the subkey Product, so it is refused and stays.
    EXPECT_FALSE(reg.DeleteKey("SOFTWARE\\Vendor"));
    EXPECT_TRUE(reg.KeyExists("SOFTWARE\\Vendor\\Product"));

    ASSERT_TRUE(reg.OpenKey("SOFTWARE\\VENDOR\\PRODUCT", false));
    // The path names the open key under another spelling; deleting it also closes the object.
    EXPECT_TRUE(reg.DeleteKey("\\software\\vendor\\product"));
    EXPECT_FALSE(reg.IsOpen());  // the open key went with it
    EXPECT_FALSE(reg.KeyExists("SOFTWARE\\Vendor\\Product"));

    // Its values went too: a new key of that name starts empty.
    Registry again = OpenedAt(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor\\Product");
    EXPECT_FALSE(again.ValueExists("baseDir"));
    // With no key open, a path without a leading backslash is resolved from RootKey.
    EXPECT_TRUE(reg.DeleteKey("SOFTWARE\\Vendor\\Product"));
    // Values do not hold a key back.
    EXPECT_TRUE(reg.DeleteKey("SOFTWARE\\Vendor"));
    EXPECT_FALSE(reg.KeyExists("SOFTWARE\\Vendor"));
    // A sibling under SOFTWARE is left alone when Vendor goes.
    EXPECT_TRUE(reg.KeyExists("SOFTWARE\\Microsoft"));

    SetLastError(0);
    EXPECT_FALSE(reg.DeleteKey("SOFTWARE\\Vendor"));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // A lone backslash names the root itself, which cannot be deleted.
    EXPECT_FALSE(reg.DeleteKey("\\"));
}

// Refuses any path that contains the substring Vendor, matched with case, for any root and any
// requested access.
class DenyVendor : public RegistryGate {
public:
    bool MayOpen(HKEY, const std::string& path, DWORD) override { return path.find("Vendor") == std::string::npos; }
};

TEST(Registry, TheGateCanRefuseAKey)
{
    TempMachine m;
    OpenedAt(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor");
    DenyVendor gate;
    // The gate is passed by the address of a local, so it is reset to nullptr below while gate is
    // still alive.
    SetRegistryGate(&gate);
    Registry reg;
    reg.RootKey = HKEY_LOCAL_MACHINE;
    EXPECT_FALSE(reg.OpenKey("SOFTWARE\\Vendor", false));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // DeleteKey goes through the same gate as OpenKey and is refused too.
    EXPECT_FALSE(reg.DeleteKey("SOFTWARE\\Vendor"));
    EXPECT_TRUE(reg.OpenKey("SOFTWARE\\Microsoft", false));
    SetRegistryGate(nullptr);
    // The leading backslash is needed because reg still holds SOFTWARE\\Microsoft open.
    EXPECT_TRUE(reg.OpenKey("\\SOFTWARE\\Vendor", false));
}

TEST(Registry, AccessListsAreKeptPerKey)
{
    TempMachine m;
    OpenedAt(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor\\Product");
    // Each entry is a SID, an access mask and an inheritance value.
    std::vector<RegAccessEntry> entries = {{"S-1-1-0", GENERIC_ALL, 3}, {"S-1-5-32-545", GENERIC_ALL, 3}};
    // The key is found whatever the case of the path.
    ASSERT_TRUE(SetKeyAccessList(HKEY_LOCAL_MACHINE, "software\\vendor\\product", entries));
    std::vector<RegAccessEntry> back;
    ASSERT_TRUE(GetKeyAccessList(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor\\Product", back));
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[1].sid, "S-1-5-32-545");
    EXPECT_EQ(back[1].mask, GENERIC_ALL);
    EXPECT_EQ(back[1].inheritance, 3u);
    ASSERT_TRUE(GetKeyAccessList(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor", back));
    // A key with no list returns true and leaves back empty, so a read replaces the two entries it
    // held rather than appending to them.
    EXPECT_TRUE(back.empty());
    EXPECT_FALSE(GetKeyAccessList(HKEY_LOCAL_MACHINE, "SOFTWARE\\Nobody", back));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // Setting a list on a missing key fails rather than creating the key.
    EXPECT_FALSE(SetKeyAccessList(HKEY_LOCAL_MACHINE, "SOFTWARE\\Nobody", entries));
}

TEST(RegistryHive, TextFormKeepsEveryNameAndValue)
{
    RegKeyNode hive;
    // Add returns the new child, so chained calls build a path; the first name has brackets, an
    // equals sign and a percent sequence.
    RegKeyNode* k = hive.Add("Key [1] = %20")->Add("Sub Key");
    // The explicit length of 12 keeps the embedded NUL and the byte after it; a constructor taking
    // only a char pointer would stop at the NUL.
    k->values.push_back({"name with = and ]", REG_SZ, std::string("line\r\nnext\0\xFF", 12), 0});
    // 0xFFFFFFFF checks the full unsigned range of the number field.
    k->values.push_back({"n", REG_DWORD, {}, 0xFFFFFFFFu});
    k->access.push_back({"S-1-1-0", GENERIC_ALL, 3});
    hive.Add("Empty");
    auto back = ParseHive(SerializeHive(hive));
    // Serializing the parsed tree again gives the same text, so the round trip loses nothing.
    EXPECT_EQ(SerializeHive(*back), SerializeHive(hive));
    // FindKey splits its path at backslashes and matches each part without regard to case.
    RegKeyNode* sub = FindKey(*back, "key [1] = %20\\SUB KEY");
    ASSERT_TRUE(sub);
    ASSERT_EQ(sub->values.size(), 2u);
    EXPECT_EQ(sub->values[0].name, "name with = and ]");
    EXPECT_EQ(sub->values[0].text, std::string("line\r\nnext\0\xFF", 12));
    EXPECT_EQ(sub->values[1].number, 0xFFFFFFFFu);
    // A key with neither values nor subkeys survives the round trip.
    EXPECT_TRUE(FindKey(*back, "Empty"));
}

TEST(RegistryHive, DamagedFilesLoadWithoutCrashing)
{
    TempMachine m;
    // A section header naming a path 200000 levels deep, with one value under it, checks that
    // loading copes with far more nesting than OpenKey allows.
    std::string deep = "[";
    for (int i = 0; i < 200000; ++i)
        deep += "k\\";
    deep += "]\ns v=1\n";
    std::string noise;
    for (int i = 0; i < 4096; ++i)
        noise += static_cast<char>((i * 7919 + 13) & 0xFF);
    // Cases: an empty file, a cut-off header line, a lone bracket, malformed lines and numbers, a
    // value before any key with broken percent escapes and access lines, embedded NULs, 100000
    // open brackets, byte noise, and the deep path.
    const std::vector<std::string> damaged = {
        "",
        "SETUP-REGISTRY-HIVE 1\n[Software\\Vend",
        "[",
        "[]\n]\n[[]]\ns\ns \ns =\nd x=\nd y=abc\nd z=99999999999999999999\n",
        "s before=any key\n[A]\ns v=%\ns w=%4\ns x=%G1\na =,\na S-1-1-0=\n",
        std::string("[A\0B]\ns v\0=x\0y\n", 16),
        std::string(100000, '['),
        noise,
        deep,
    };
    fs::path hive = HivePath(m.root, HKEY_CURRENT_USER);
    for (std::size_t i = 0; i < damaged.size(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        // The damaged text replaces the hive file directly, without going through the store.
        TempMachine::WriteHostFile(hive, damaged[i]);
        Registry reg;
        reg.RootKey = HKEY_CURRENT_USER;
        // The results of these calls are ignored; the case only has to return without crashing.
        reg.KeyExists("Software\\Vendor");
        reg.OpenKey("A", false);
        reg.ValueExists("v");
        // A write over a damaged hive leaves a sound one.
        ASSERT_TRUE(reg.OpenKey("\\Software\\After", true));
        reg.WriteString("v", "ok");
        Registry again;
        again.RootKey = HKEY_CURRENT_USER;
        ASSERT_TRUE(again.OpenKeyReadOnly("Software\\After"));
        EXPECT_EQ(again.ReadString("v"), "ok");
    }
}

// Fails the hive reads the way a host can: the open, a read, or a read cut short.
class FailingHiveReader : public HiveReader {
public:
    // A nonzero errno makes Open fail with it instead of opening the file.
    int openErrno = 0;
    int readErrno = 0;
    bool cutShort = false;
    int Open(const fs::path& file) override
    {
        // errno is set before returning -1, and the test rows expect EACCES to surface as
        // ERROR_ACCESS_DENIED and EIO as ERROR_IO_DEVICE.
        if (openErrno) {
            errno = openErrno;
            return -1;
        }
        return HiveReader::Open(file);
    }
    long Read(int fd, char* buffer, std::size_t size) override
    {
        if (readErrno) {
            errno = readErrno;
            return -1;
        }
        // The first read returns at most 40 bytes and every later one returns 0, so the file seems
        // to end early.
        if (cutShort)
            return reads_++ ? 0 : HiveReader::Read(fd, buffer, std::min<std::size_t>(size, 40));
        return HiveReader::Read(fd, buffer, size);
    }

private:
    // Counts the reads made while cutShort is set.
    int reads_ = 0;
};

TEST(RegistryHive, AHiveThatCannotBeReadIsNeverTakenForEmpty)
{
    // Each row pairs one host failure with the GetLastError code that every failing call below
    // must report.
    struct Row {
        const char* what;
        int openErrno, readErrno;
        bool cutShort;
        DWORD error;
    } rows[] = {
        {"no read permission", EACCES, 0, false, ERROR_ACCESS_DENIED},
        {"open fails with an I/O error", EIO, 0, false, ERROR_IO_DEVICE},
        {"read fails with an I/O error", 0, EIO, false, ERROR_IO_DEVICE},
        {"read cut short", 0, 0, true, ERROR_READ_FAULT},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // A new TempMachine for each row, so no state carries over from one row to the next.
        TempMachine m;
        Registry writer = OpenedAt(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor\\Product");
        writer.WriteString("baseDir", "C:\\Product");
        writer.WriteInteger("Count", 3);
        // An access list is stored too, so the checks after the failures show that it survives.
        ASSERT_TRUE(SetKeyAccessList(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor", {{"S-1-1-0", GENERIC_ALL, 3}}));
        fs::path hive = HivePath(m.root, HKEY_LOCAL_MACHINE);
        // Kept to compare the file byte for byte once the reader is removed.
        const std::string before = TempMachine::ReadHostFile(hive);

        FailingHiveReader reader;
        reader.openErrno = row.openErrno;
        reader.readErrno = row.readErrno;
        reader.cutShort = row.cutShort;
        // From here on, every hive read goes through the failing reader.
        SetHiveReader(&reader);
        auto expectError = [&](const char* call) { EXPECT_EQ(GetLastError(), row.error) << call; };
        // An unreadable hive gives nullptr, not an empty tree.
        EXPECT_EQ(LoadHive(HKEY_LOCAL_MACHINE), nullptr);
        expectError("LoadHive");
        Registry reg;
        reg.RootKey = HKEY_LOCAL_MACHINE;
        EXPECT_FALSE(reg.OpenKey("SOFTWARE\\Vendor\\Product", false));
        expectError("OpenKey");
        // Creating fails as well; taking the hive for empty here would save a new hive over the
        // stored values.
        EXPECT_FALSE(reg.OpenKey("SOFTWARE\\Vendor\\New", true));
        expectError("OpenKey creating");
        EXPECT_FALSE(reg.IsOpen());
        // writer opened its key before the failure, yet its writes and reads still fail, so these
        // calls depend on reading the hive at call time, not only on the key being open.
        EXPECT_THROW(writer.WriteString("baseDir", "C:\\Elsewhere"), ERegistryException);
        expectError("WriteString");
        EXPECT_THROW(writer.WriteInteger("Other", 1), ERegistryException);
        EXPECT_THROW(writer.ReadInteger("Count"), ERegistryException);
        expectError("ReadInteger");
        // ReadString reports the failure as an empty string with the error set, not as an
        // exception.
        EXPECT_EQ(writer.ReadString("baseDir"), "");
        expectError("ReadString");
        EXPECT_FALSE(writer.DeleteValue("Count"));
        EXPECT_FALSE(reg.DeleteKey("SOFTWARE\\Vendor\\Product"));
        std::vector<RegAccessEntry> entries;
        EXPECT_FALSE(GetKeyAccessList(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor", entries));
        EXPECT_FALSE(SetKeyAccessList(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor", {}));
        expectError("SetKeyAccessList");
        // The reader is removed before checking, so the reads below see the real file again.
        SetHiveReader(nullptr);

        // Nothing was written: the file and every value in it are as they were.
        EXPECT_EQ(TempMachine::ReadHostFile(hive), before);
        Registry back;
        back.RootKey = HKEY_LOCAL_MACHINE;
        ASSERT_TRUE(back.OpenKeyReadOnly("SOFTWARE\\Vendor\\Product"));
        EXPECT_EQ(back.ReadString("baseDir"), "C:\\Product");
        EXPECT_EQ(back.ReadInteger("Count"), 3);
        ASSERT_TRUE(GetKeyAccessList(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor", entries));
        EXPECT_EQ(entries.size(), 1u);
        // Values seeded elsewhere in the same hive file are unchanged as well.
        EXPECT_TRUE(back.OpenKeyReadOnly("\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion"));
        EXPECT_EQ(back.ReadString("ProgramFilesDir"), "C:\\Program Files");
    }
}

TEST(RegistryHive, OnlyAMissingFileIsAnEmptyHive)
{
    TempMachine m;
    fs::path hive = HivePath(m.root, HKEY_CURRENT_USER);
    // With the file removed, the create and write below start a new hive and save it.
    fs::remove(hive);
    Registry reg = OpenedAt(HKEY_CURRENT_USER, "Software\\Fresh");
    reg.WriteString("v", "1");
    EXPECT_NE(TempMachine::ReadHostFile(hive).find("Fresh"), std::string::npos);
}

TEST(RegistryHive, KeyNamesWithABackslashKeepTheirPlace)
{
    // Only a damaged or hand-edited hive can hold such names; a write must not merge them
    // with the keys their parts would name.
    for (const std::string name : {"Vendor\\Product", "\\lead", "trail\\", "\\\\", "%5C"}) {
        SCOPED_TRACE(name);
        RegKeyNode hive;
        hive.Add("SOFTWARE")->Add(name)->values.push_back({"v", REG_SZ, "odd", 0});
        // A plain nested path whose parts spell the same name as the odd key.
        hive.Add("SOFTWARE")->Add("Vendor")->Add("Product")->values.push_back({"v", REG_SZ, "plain", 0});
        auto back = ParseHive(SerializeHive(hive));
        EXPECT_EQ(SerializeHive(*back), SerializeHive(hive));
        RegKeyNode* software = back->Find("SOFTWARE");
        ASSERT_TRUE(software);
        // Find looks up one direct child by its whole name, without splitting at backslashes,
        // unlike FindKey.
        RegKeyNode* odd = software->Find(name);
        ASSERT_TRUE(odd);
        ASSERT_EQ(odd->values.size(), 1u);
        EXPECT_EQ(odd->values[0].text, "odd");
    }

    // Through the store: a hand-edited hive, then an unrelated change.
    TempMachine m;
    fs::path file = HivePath(m.root, HKEY_LOCAL_MACHINE);
    TempMachine::WriteHostFile(file, "SETUP-REGISTRY-HIVE 1\n[SOFTWARE\\Vendor%5CProduct]\ns v=joined\n"
                                     "[SOFTWARE\\Vendor\\Product]\ns v=nested\n");
    // An unrelated write loads, changes and saves the whole hive, so both hand-written keys go
    // through a full rewrite.
    OpenedAt(HKEY_LOCAL_MACHINE, "SOFTWARE\\Other").WriteString("x", "1");
    auto hive = LoadHive(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(hive);
    RegKeyNode* software = hive->Find("SOFTWARE");
    ASSERT_TRUE(software);
    ASSERT_TRUE(software->Find("Vendor\\Product"));
    EXPECT_EQ(software->Find("Vendor\\Product")->values.at(0).text, "joined");
    // FindKey splits at backslashes, so it reaches the nested key and not the single key whose
    // name holds a backslash.
    RegKeyNode* nested = FindKey(*hive, "SOFTWARE\\Vendor\\Product");
    ASSERT_TRUE(nested);
    ASSERT_EQ(nested->values.size(), 1u);
    EXPECT_EQ(nested->values[0].text, "nested");
}

TEST(RegistryHive, ChangesRemoveTemporariesOfWritersThatDied)
{
    TempMachine m;
    fs::path hive = HivePath(m.root, HKEY_LOCAL_MACHINE);
    // Temporaries are named after the hive file, followed by .tmp and a process id.
    const std::string base = hive.filename().string();
    // 999999999 lies above any process id the kernel hands out; process 1 always runs.
    struct Row {
        std::string name;
        bool removed;
    } rows[] = {
        {base + ".tmp999999999", true},
        {base + ".tmp999999998", true},
        {base + ".tmp1", false},
        {base + ".tmpx", false},
        {base + ".tmp", false},
        {"HKEY_CURRENT_USER.hive.tmp999999999", false},
        {"notes.tmp999999999", false},
    };
    for (const auto& row : rows)
        TempMachine::WriteHostFile(m.root / row.name, "half a hive");
    // A single write to this hive sweeps its stale temporaries.
    OpenedAt(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor").WriteString("v", "1");
    for (const auto& row : rows)
        EXPECT_EQ(fs::exists(m.root / row.name), !row.removed) << row.name;
    EXPECT_NE(TempMachine::ReadHostFile(hive).find("Vendor"), std::string::npos);
}

TEST(RegistryHive, ChangesReplaceTheFileWholeAndLeaveNoTemporaries)
{
    TempMachine m;
    fs::path hive = HivePath(m.root, HKEY_LOCAL_MACHINE);
    std::string before = TempMachine::ReadHostFile(hive);
    fs::path keep = m.root / "old-hive";
    fs::create_hard_link(hive, keep);  // holds on to the old file's inode

    OpenedAt(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor").WriteString("baseDir", "C:\\Product");

    struct stat a {}, b {};
    ASSERT_EQ(::stat(hive.c_str(), &a), 0);
    ASSERT_EQ(::stat(keep.c_str(), &b), 0);
    // A different inode shows the hive was replaced by a new file rather than rewritten in place.
    EXPECT_NE(a.st_ino, b.st_ino);
    // The old file was never written into.
    EXPECT_EQ(TempMachine::ReadHostFile(keep), before);
    EXPECT_NE(TempMachine::ReadHostFile(hive).find("baseDir"), std::string::npos);
    for (const auto& e : fs::directory_iterator(m.root)) {
        std::string name = e.path().filename().string();
        SCOPED_TRACE(name);
        // No file with .tmp in its name is left behind after the change.
        EXPECT_EQ(name.find(".tmp"), std::string::npos);
    }
}

TEST(RegistryHive, WritersInSeveralProcessesLoseNoUpdate)
{
    TempMachine m;
    const int n = 60;
    OpenedAt(HKEY_CURRENT_USER, "Software\\Race");
    // Two child processes and the parent each write n values under their own prefix to the same
    // key at the same time.
    std::vector<PROCESS_INFORMATION> children(2);
    for (int c = 0; c < 2; ++c) {
        std::vector<std::string> argv = {testprog::Program("reg_writer").string(), "Software\\Race",
                                         "child" + std::to_string(c) + "-", std::to_string(n)};
        // Each child gets the key, its name prefix and a count, and runs with the machine root as
        // its working directory.
        ASSERT_TRUE(CreateHostProcess(argv, m.root, children[c]));
    }
    {
        Registry reg = OpenedAt(HKEY_CURRENT_USER, "Software\\Race", false);
        for (int i = 0; i < n; ++i)
            reg.WriteInteger("parent-" + std::to_string(i), i);
    }
    for (auto& child : children) {
        ASSERT_EQ(WaitForSingleObject(child.hProcess, 30000), WAIT_OBJECT_0);
        // Preset to 99 so that a failed GetExitCodeProcess cannot pass for exit code 0.
        DWORD code = 99;
        GetExitCodeProcess(child.hProcess, code);
        EXPECT_EQ(code, 0u);
        CloseHandle(child.hProcess);
        CloseHandle(child.hThread);
    }
    Registry reg;
    reg.RootKey = HKEY_CURRENT_USER;
    ASSERT_TRUE(reg.OpenKeyReadOnly("Software\\Race"));
    auto names = reg.GetValueNames();
    std::set<std::string> unique(names.begin(), names.end());
    // 3 * 60 = 180 names, all distinct, means no writer's update was lost or duplicated.
    EXPECT_EQ(names.size(), static_cast<std::size_t>(3 * n));
    EXPECT_EQ(unique.size(), static_cast<std::size_t>(3 * n));
    for (const char* prefix : {"parent-", "child0-", "child1-"})
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(reg.ReadInteger(prefix + std::to_string(i)), i) << prefix << i;
}

TEST(RegistryHive, ProcessesStartingOnAFreshMachineTogetherLoseNoUpdate)
{
    // Each round: several processes find a machine root with nothing in it, lay it out and
    // write at once. Laying out must never overwrite what another has already written.
    TempMachine m;
    const int rounds = 30, writers = 8;
    int lostRounds = 0;
    for (int r = 0; r < rounds; ++r) {
        fs::path fresh = m.root / ("fresh" + std::to_string(r));
        fs::create_directories(fresh);
        ::setenv("SETUP_MACHINE", fresh.c_str(), 1);
        std::vector<PROCESS_INFORMATION> children(writers);
        for (int c = 0; c < writers; ++c) {
            std::vector<std::string> argv = {testprog::Program("reg_writer").string(), "Software\\Race",
                                             "w" + std::to_string(c) + "-", "2"};
            // Eight writers each write 2 values, so a full round holds 16 names.
            ASSERT_TRUE(CreateHostProcess(argv, m.root, children[c]));
        }
        for (auto& child : children) {
            ASSERT_EQ(WaitForSingleObject(child.hProcess, 30000), WAIT_OBJECT_0);
            DWORD code = 99;
            GetExitCodeProcess(child.hProcess, code);
            EXPECT_EQ(code, 0u);
            CloseHandle(child.hProcess);
            CloseHandle(child.hThread);
        }
        Registry reg;
        reg.RootKey = HKEY_CURRENT_USER;
        ASSERT_TRUE(reg.OpenKeyReadOnly("Software\\Race"));
        // A short round is counted rather than failed at once, so every round still runs.
        if (reg.GetValueNames().size() != static_cast<std::size_t>(2 * writers))
            ++lostRounds;
        // The seeded values are there as well.
        EXPECT_TRUE(reg.OpenKeyReadOnly("\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders"));
        // The seeded values are checked as well, since a process laying out the machine must not
        // drop the layout another already saved.
        EXPECT_TRUE(reg.ValueExists("Desktop"));
    }
    ::setenv("SETUP_MACHINE", m.root.c_str(), 1);
    EXPECT_EQ(lostRounds, 0);
}

TEST(RegistryHive, WritersInSeveralThreadsLoseNoUpdate)
{
    TempMachine m;
    OpenedAt(HKEY_CURRENT_USER, "Software\\Threads");
    const int n = 40;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    // Three threads, each with its own Registry object, write to the same key.
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([t, &failures] {
            Registry reg;
            reg.RootKey = HKEY_CURRENT_USER;
            if (!reg.OpenKey("Software\\Threads", false)) {
                ++failures;
                return;
            }
            for (int i = 0; i < n; ++i) {
                try {
                    reg.WriteInteger("t" + std::to_string(t) + "-" + std::to_string(i), i);
                } catch (const ERegistryException&) {
                    ++failures;
                }
            }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
    Registry reg;
    reg.RootKey = HKEY_CURRENT_USER;
    ASSERT_TRUE(reg.OpenKeyReadOnly("Software\\Threads"));
    // 3 * 40 = 120 names means no thread's write was lost.
    EXPECT_EQ(reg.GetValueNames().size(), static_cast<std::size_t>(3 * n));
}

}  // namespace
