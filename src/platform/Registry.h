// A registry object in the manner of the class library's: a root, an open key, typed values.
#pragma once
#include <stdexcept>
#include <string>
#include <vector>

#include "RegistryStore.h"
#include "WinTypes.h"

namespace win {

// Raised for a value of the wrong type, a missing integer value or a failed write.
class ERegistryException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Registry {
public:
    explicit Registry(DWORD access = KEY_ALL_ACCESS);

    HKEY RootKey = HKEY_CURRENT_USER;
    DWORD Access;

    // A path that begins with "\" is taken from the root, any other from the open key.
    bool OpenKey(const std::string& key, bool canCreate);
    bool OpenKeyReadOnly(const std::string& key);
    void CloseKey();
    bool KeyExists(const std::string& key);
    // Deletes a key that has no subkeys, with its values (false when it has subkeys).
    bool DeleteKey(const std::string& key);

    bool ValueExists(const std::string& name);
    DWORD GetDataType(const std::string& name);  // REG_NONE when absent
    std::string ReadString(const std::string& name);  // "" when absent
    int ReadInteger(const std::string& name);
    void WriteString(const std::string& name, const std::string& value);
    void WriteInteger(const std::string& name, int value);
    bool DeleteValue(const std::string& name);

    std::vector<std::string> GetKeyNames();
    std::vector<std::string> GetValueNames();
    bool HasSubKeys();

    // The open key's path below the root, without leading backslash; empty when none is open.
    const std::string& CurrentPath() const { return current_; }
    bool IsOpen() const { return open_; }

private:
    std::string Resolve(const std::string& key) const;
    bool open_ = false;
    bool writable_ = false;
    std::string current_;
};

// Finds a key in a loaded hive; nullptr when it does not exist.
RegKeyNode* FindKey(RegKeyNode& hive, const std::string& path);

// Whether the host lets this process open a key: the seam where tests make a key unopenable
// (running as root, nothing else can refuse). The default allows every key.
class RegistryGate {
public:
    virtual ~RegistryGate() = default;
    virtual bool MayOpen(HKEY root, const std::string& path, DWORD access) = 0;
};
void SetRegistryGate(RegistryGate* gate);  // nullptr restores the default

// The access list of a key (the grants on registry keys). False with the last error set when
// the key does not exist.
bool GetKeyAccessList(HKEY root, const std::string& path, std::vector<RegAccessEntry>& entries);
bool SetKeyAccessList(HKEY root, const std::string& path, const std::vector<RegAccessEntry>& entries);

}  // namespace win
