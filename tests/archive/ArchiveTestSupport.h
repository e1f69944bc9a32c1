// Shared pieces of the archive tests: the fake library's script, a machine with a destination
// folder, and file trees to compare.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "DFUnRar.h"
#include "FakeUnrar.h"
#include "Library.h"
#include "TempMachine.h"

namespace archivetest {

namespace fs = std::filesystem;

// The state of one build of the fake; the tests hold it loaded for the whole run, so it stays put.
inline fakeunrar::State& FakeStateOf(const char* path)
{
    win::HMODULE h = win::LoadLibrary(path);
    auto get = h ? reinterpret_cast<fakeunrar::State* (*)()>(win::GetProcAddress(h, "FakeUnrarState")) : nullptr;
    if (!get)
        throw std::runtime_error(std::string("the fake UnRAR library does not load: ") + path);
    return *get();
}

inline fakeunrar::State& Fake()
{
    static fakeunrar::State& state = FakeStateOf(FAKE_UNRAR_PATH);
    return state;
}

// The build without the extended open and header read (and the two entry points never called).
inline fakeunrar::State& FakeWithoutExtended()
{
    static fakeunrar::State& state = FakeStateOf(FAKE_UNRAR_NOUNCALLED_PATH);
    return state;
}

inline std::vector<std::string> LogLines(const std::string& prefix)
{
    std::vector<std::string> out;
    for (const auto& line : Fake().log)
        if (line.rfind(prefix, 0) == 0)
            out.push_back(line);
    return out;
}

// Every file below a folder with its bytes, folders as "<dir>", by path relative to it.
inline std::map<std::string, std::string> Tree(const fs::path& root)
{
    std::map<std::string, std::string> out;
    std::error_code ec;
    if (!fs::exists(root, ec))
        return out;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        std::string rel = fs::relative(it->path(), root).generic_string();
        if (it->is_directory()) {
            out[rel] = "<dir>";
        } else {
            std::ifstream in(it->path(), std::ios::binary);
            std::stringstream s;
            s << in.rdbuf();
            out[rel] = s.str();
        }
    }
    return out;
}

struct Report {
    std::string message;
    int id;
    bool operator==(const Report&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Report& r) { return os << "(" << r.message << ", " << r.id << ")"; }

// A machine whose "unrar.dll" is the fake, with an install folder on drive C:.
class FakeLibraryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        win::SetLibraryCandidates("unrar.dll", {FAKE_UNRAR_PATH});
        Fake().Reset();
        fs::create_directories(machine.DriveC() / "Games" / "Target");
        fs::create_directories(machine.DriveC() / "Setup");
        archiveWin = "C:\\Setup\\product.rar";
        archiveHost = (machine.DriveC() / "Setup" / "product.rar").string();
        destWin = "C:\\Games\\Target";
        destHost = (machine.DriveC() / "Games" / "Target").string();
    }
    void TearDown() override
    {
        SetRarDialogRunner(nullptr);
        win::SetLibraryCandidates("unrar.dll", {});
    }

    // A component on the fake that records its reports.
    void Record(TDFUnRar& c)
    {
        c.OnError = [this](TDFUnRar*, const std::string& m, int id) { reports.push_back({m, id}); };
        c.OnRarStatus = [this](TDFUnRar*, const std::string& m, TRarStatus s) {
            statuses.push_back(std::to_string(static_cast<int>(s)) + (m.empty() ? "" : " " + m));
        };
    }

    static fakeunrar::Entry FileEntry(const std::string& name, std::uint32_t size = 10)
    {
        fakeunrar::Entry e;
        e.fileName = name;
        e.unpSize = size;
        e.packSize = size;
        return e;
    }

    TempMachine machine;
    std::string archiveWin, archiveHost, destWin, destHost;
    std::vector<Report> reports;
    std::vector<std::string> statuses;
};

}  // namespace archivetest
