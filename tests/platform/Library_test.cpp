/*
 * Tests for the Windows-style library layer. LibraryCandidates turns a DLL name into the host
 * shared objects to try, and SetLibraryCandidates replaces that list for one name. LoadLibrary,
 * GetProcAddress and FreeLibrary report their failures through the per-thread last-error code. Any
 * test that replaces a list resets it with an empty list, so later tests see the defaults again.
 */
#include "Library.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>

#include "LastError.h"
#include "Machine.h"

using namespace win;

namespace {

TEST(Library, TheArchiveLibraryIsLookedForAsItsLinuxBuildThenTheStandIn)
{
    // The runtime package installs only the versioned name.
    auto candidates = LibraryCandidates("UnRAR.DLL");
    // The list is tried in order: the versioned soname, then the unversioned name, then a file
    // beside the running module. A name with no entry comes back unchanged as a one-element list.
    ASSERT_EQ(candidates.size(), 3u);
    EXPECT_EQ(candidates[0], "libunrar.so.5");
    EXPECT_EQ(candidates[1], "libunrar.so");
    EXPECT_EQ(candidates[2], (HostModulePath().parent_path() / "libunrar-standin.so").string());
    EXPECT_EQ(LibraryCandidates("other.so"), std::vector<std::string>{"other.so"});
}

TEST(Library, CandidatesCanBeReplacedAndRestored)
{
    // The first candidate cannot load, so LoadLibrary must fall through to libm. Asking for
    // "UNRAR.dll" shows the name is matched without regard to case.
    SetLibraryCandidates("unrar.dll", {"/no/such/library.so", "libm.so.6"});
    HMODULE lib = LoadLibrary("UNRAR.dll");
    ASSERT_NE(lib, nullptr);
    using Cos = double (*)(double);
    auto cosine = reinterpret_cast<Cos>(GetProcAddress(lib, "cos"));
    ASSERT_NE(cosine, nullptr);
    EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
    // Clearing the code first proves the error comes from this failed lookup.
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(lib, "NoSuchEntryPoint"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    EXPECT_TRUE(FreeLibrary(lib));

    // An empty list brings back the default candidates for the name.
    SetLibraryCandidates("unrar.dll", {});
    EXPECT_EQ(LibraryCandidates("unrar.dll").front(), "libunrar.so.5");
}

// What LoadLibrary writes to standard error while `load` runs.
std::string StderrOf(const std::function<void()>& load)
{
    // Buffered output is flushed before fd 2 is pointed at a temporary file, so only what `load`
    // writes is captured. The file is then read from offset 0, up to 4096 bytes, and a failed read
    // yields an empty string.
    std::fflush(stderr);
    char name[] = "/tmp/library-stderr-XXXXXX";
    int fd = mkstemp(name);
    int saved = dup(2);
    dup2(fd, 2);
    load();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string text(4096, '\0');
    text.resize(static_cast<std::size_t>(std::max<ssize_t>(0, pread(fd, text.data(), text.size(), 0))));
    close(fd);
    unlink(name);
    return text;
}

TEST(Library, TheDebugVariableNamesTheFileThatWasLoaded)
{
    SetLibraryCandidates("unrar.dll", {"/no/such/library.so", "libm.so.6"});
    unsetenv("SETUP_DEBUG_LIBRARIES");
    EXPECT_EQ(StderrOf([] { FreeLibrary(LoadLibrary("unrar.dll")); }), "");

    setenv("SETUP_DEBUG_LIBRARIES", "1", 1);
    std::string line = StderrOf([] { FreeLibrary(LoadLibrary("unrar.dll")); });
    // With the variable set, each load writes one line: the requested name, then the absolute path
    // of the file that opened, or "not found".
    EXPECT_EQ(line.rfind("LoadLibrary(unrar.dll): /", 0), 0u) << line;
    EXPECT_NE(line.find("libm.so.6\n"), std::string::npos) << line;
    EXPECT_EQ(StderrOf([] { LoadLibrary("no-such-library-anywhere.dll"); }),
              "LoadLibrary(no-such-library-anywhere.dll): not found\n");
    unsetenv("SETUP_DEBUG_LIBRARIES");
    SetLibraryCandidates("unrar.dll", {});
}

TEST(Library, AMissingLibraryIsReported)
{
    SetLastError(0);
    EXPECT_EQ(LoadLibrary("no-such-library-anywhere.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    // A null handle fails with ERROR_INVALID_HANDLE, and FreeLibrary on it returns false.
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
    // A new thread starts with ERROR_SUCCESS, and its own SetLastError never reaches the main
    // thread.
    EXPECT_EQ(seenInThread, ERROR_SUCCESS);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

}  // namespace
