#include "Library.h"

#include <gtest/gtest.h>

#include <thread>

#include "LastError.h"
#include "Machine.h"

using namespace win;

namespace {

TEST(Library, TheArchiveLibraryIsLookedForAsItsLinuxBuildThenTheStandIn)
{
    auto candidates = LibraryCandidates("UnRAR.DLL");
    ASSERT_EQ(candidates.size(), 2u);
    EXPECT_EQ(candidates[0], "libunrar.so");
    EXPECT_EQ(candidates[1], (HostModulePath().parent_path() / "libunrar-standin.so").string());
    EXPECT_EQ(LibraryCandidates("other.so"), std::vector<std::string>{"other.so"});
}

TEST(Library, CandidatesCanBeReplacedAndRestored)
{
    SetLibraryCandidates("unrar.dll", {"/no/such/library.so", "libm.so.6"});
    HMODULE lib = LoadLibrary("UNRAR.dll");
    ASSERT_NE(lib, nullptr);
    using Cos = double (*)(double);
    auto cosine = reinterpret_cast<Cos>(GetProcAddress(lib, "cos"));
    ASSERT_NE(cosine, nullptr);
    EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(lib, "NoSuchEntryPoint"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    EXPECT_TRUE(FreeLibrary(lib));

    SetLibraryCandidates("unrar.dll", {});
    EXPECT_EQ(LibraryCandidates("unrar.dll").front(), "libunrar.so");
}

TEST(Library, AMissingLibraryIsReported)
{
    SetLastError(0);
    EXPECT_EQ(LoadLibrary("no-such-library-anywhere.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    EXPECT_EQ(GetProcAddress(nullptr, "x"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(FreeLibrary(nullptr));
}

TEST(LastError, EachThreadHasItsOwnCode)
{
    SetLastError(ERROR_ACCESS_DENIED);
    DWORD seenInThread = 1;
    std::thread t([&] {
        seenInThread = GetLastError();
        SetLastError(ERROR_ALREADY_EXISTS);
    });
    t.join();
    EXPECT_EQ(seenInThread, ERROR_SUCCESS);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

}  // namespace
