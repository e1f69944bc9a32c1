// The run-time binding: load, unload and the process-wide handle, flag and entry points.
#include <gtest/gtest.h>

#include "ArchiveTestSupport.h"
#include "untUnRar.h"

using namespace archivetest;
using namespace untUnRar;

namespace {

// A snapshot of the eleven entry-point variables the binding fills. Comparing two snapshots with
// == checks each pointer in this order.
std::vector<void*> EntryPoints()
{
    return {reinterpret_cast<void*>(RAROpenArchive),  reinterpret_cast<void*>(RAROpenArchiveEx),
            reinterpret_cast<void*>(RARCloseArchive), reinterpret_cast<void*>(RARReadHeader),
            reinterpret_cast<void*>(RARReadHeaderEx), reinterpret_cast<void*>(RARProcessFile),
            reinterpret_cast<void*>(RARSetCallback), RARSetChangeVolProc, RARSetProcessDataProc,
            reinterpret_cast<void*>(RARSetPassword), reinterpret_cast<void*>(RARGetDllVersion)};
}

// The not-loaded state: the flag false, the handle null and every entry point null.
void ExpectCleared()
{
    EXPECT_FALSE(IsUnrarLoaded());
    EXPECT_EQ(hUnrarDll, nullptr);
    for (void* p : EntryPoints())
        EXPECT_EQ(p, nullptr);
}

class Binding : public ::testing::Test {
protected:
    void SetUp() override { Fake().Reset(); }
    // Unloads and clears the candidate list the test set, so the next test starts with nothing
    // bound.
    void TearDown() override
    {
        UnloadUnrarDll();
        win::SetLibraryCandidates("unrar.dll", {});
    }
};

}  // namespace

// When the only candidate does not exist, loading leaves everything cleared, and unloading then
// changes nothing.
TEST_F(Binding, WithoutTheLibraryNothingIsLoadedAndUnloadDoesNothing)
{
    win::SetLibraryCandidates("unrar.dll", {"/nonexistent/libunrar.so"});
    LoadUnrarDll();
    ExpectCleared();
    UnloadUnrarDll();
    ExpectCleared();
}

TEST_F(Binding, LoadFillsEveryEntryPointUnloadClearsThemAndAReloadFillsThemAgain)
{
    win::SetLibraryCandidates("unrar.dll", {FAKE_UNRAR_PATH});
    LoadUnrarDll();
    ASSERT_TRUE(IsUnrarLoaded());
    EXPECT_NE(hUnrarDll, nullptr);
    std::vector<void*> first = EntryPoints();
    for (void* p : first)
        EXPECT_NE(p, nullptr);
    EXPECT_EQ(RARGetDllVersion(), 8);

    UnloadUnrarDll();
    ExpectCleared();

    LoadUnrarDll();
    ASSERT_TRUE(IsUnrarLoaded());
    EXPECT_EQ(EntryPoints(), first);  // the tests keep the fake mapped, so the addresses stay
}

// A second load is not counted: after it, one unload is enough to clear everything.
TEST_F(Binding, ASecondLoadKeepsTheBindingUsableAndOneUnloadEndsIt)
{
    win::SetLibraryCandidates("unrar.dll", {FAKE_UNRAR_PATH});
    LoadUnrarDll();
    std::vector<void*> first = EntryPoints();
    LoadUnrarDll();
    ASSERT_TRUE(IsUnrarLoaded());
    EXPECT_EQ(EntryPoints(), first);
    // A new scripted version read through the still-bound pointer shows the call reaches the same
    // fake state.
    Fake().dllVersion = 9;
    EXPECT_EQ(RARGetDllVersion(), 9);
    UnloadUnrarDll();
    ExpectCleared();
}

// A library built without RARProcessFile fails to load as a whole, with no entry point left bound.
TEST_F(Binding, ALibraryLackingACalledEntryPointCountsAsNotLoaded)
{
    win::SetLibraryCandidates("unrar.dll", {FAKE_UNRAR_NOPROCESS_PATH});
    LoadUnrarDll();
    ExpectCleared();
}

// This build lacks the four entry points the component never calls; it still loads, and only those
// four stay null.
TEST_F(Binding, TheFourUncalledEntryPointsMayBeMissing)
{
    win::SetLibraryCandidates("unrar.dll", {FAKE_UNRAR_NOUNCALLED_PATH});
    LoadUnrarDll();
    ASSERT_TRUE(IsUnrarLoaded());
    EXPECT_EQ(RAROpenArchiveEx, nullptr);
    EXPECT_EQ(RARReadHeaderEx, nullptr);
    EXPECT_EQ(RARSetChangeVolProc, nullptr);
    EXPECT_EQ(RARSetProcessDataProc, nullptr);
    EXPECT_NE(RARProcessFile, nullptr);
}

// Constructing the component loads the library. DllVersion answers without calling again, since
// the log holds one "version" line, and leaving the scope unloads.
TEST_F(Binding, ComponentLoadsOnCreationReadsTheVersionOnceAndUnloadsOnDestruction)
{
    win::SetLibraryCandidates("unrar.dll", {FAKE_UNRAR_PATH});
    Fake().dllVersion = 7;
    {
        TDFUnRar c;
        EXPECT_TRUE(IsUnrarLoaded());
        EXPECT_EQ(c.DllVersion(), 7);
        EXPECT_EQ(Fake().log, std::vector<std::string>{"version"});
    }
    ExpectCleared();
}
