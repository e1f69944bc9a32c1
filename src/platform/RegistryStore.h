// Registry hives of the emulated machine: one file per hive, changed atomically under a lock.
#pragma once
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "WinTypes.h"

namespace win {

struct RegValue {
    std::string name;   // case-preserving; compared without regard to case
    DWORD type = REG_SZ;
    std::string text;   // REG_SZ data
    DWORD number = 0;   // REG_DWORD data
};

// One entry of a key's access list (the grants on registry keys).
struct RegAccessEntry {
    std::string sid;       // "S-1-1-0"
    DWORD mask = 0;        // GENERIC_ALL and the like
    DWORD inheritance = 0; // 3: objects and containers inherit
};

struct RegKeyNode {
    std::string name;
    std::vector<RegValue> values;
    std::vector<std::unique_ptr<RegKeyNode>> subkeys;
    std::vector<RegAccessEntry> access;

    RegKeyNode* Find(const std::string& child) const;
    RegKeyNode* Add(const std::string& child);
    RegValue* FindValue(const std::string& valueName);
    bool RemoveChild(const std::string& child);
};

// How deep keys may nest, as on Windows.
constexpr std::size_t kMaxKeyDepth = 512;

// The hive file of a root key inside the machine root.
std::filesystem::path HivePath(const std::filesystem::path& machineRoot, HKEY root);

// Splits "A\B\C" into its names; empty names (doubled or outer backslashes) are dropped.
std::vector<std::string> SplitKeyPath(const std::string& path);

// Reads a hive under a shared lock. A missing file is an empty hive; a file that is there but
// cannot be read whole gives nullptr with the last error set.
std::unique_ptr<RegKeyNode> LoadHive(HKEY root);

// Runs change on the hive under an exclusive lock and, when it returns true, writes the hive
// to a temporary file and renames it over the old one. False when the hive cannot be read
// (nothing is written), the change declined or the write failed (last error set).
bool ChangeHive(HKEY root, const std::function<bool(RegKeyNode& hive)>& change);

// How hive files are read: the seam where tests make an existing hive unreadable (running as
// root, permissions cannot). The default reads the host file.
class HiveReader {
public:
    virtual ~HiveReader() = default;
    // A descriptor open for reading, or -1 with errno set.
    virtual int Open(const std::filesystem::path& file);
    // Up to size bytes: the count, 0 at the end, or -1 with errno set.
    virtual long Read(int fd, char* buffer, std::size_t size);
};
void SetHiveReader(HiveReader* reader);  // nullptr restores the default

// Seeds a new machine's hives with what the program reads (Program Files, shell folders).
void SeedRegistry(const std::filesystem::path& machineRoot);

// Text form of a hive (for the hive files and for tests).
std::string SerializeHive(const RegKeyNode& hive);
std::unique_ptr<RegKeyNode> ParseHive(const std::string& text);

}  // namespace win
