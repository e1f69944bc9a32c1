/*
 * Gives a Delphi-style Registry object over hives that LoadHive reads and ChangeHive rewrites,
 * with no handles kept. The object holds only the resolved path of its open key, and each read
 * loads the hive again and finds that key by name. Each change goes through ChangeHive with a
 * callback that edits the hive's tree of RegKeyNode. An optional gate set by SetRegistryGate is
 * asked first when a key is opened or deleted. Two free functions read and replace a key's access
 * list by root and path, without the gate.
 */
#include "Registry.h"

#include <cctype>

#include "LastError.h"
#include "WinText.h"

namespace win {

namespace {
// Null lets every open through; GateAllows checks it on each call, so a gate set later applies to
// keys opened afterwards.
RegistryGate* gGate = nullptr;

bool GateAllows(HKEY root, const std::string& path, DWORD access)
{
    return !gGate || gGate->MayOpen(root, path, access);
}

std::string JoinPath(const std::vector<std::string>& parts)
{
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty())
            out += '\\';
        out += p;
    }
    return out;
}

// The mask keeps only the key-specific rights of KEY_WRITE, so the standard rights it shares with
// KEY_READ do not make a read-only request count as writing.
bool Writes(DWORD access) { return (access & (KEY_WRITE & 0xFFFF)) != 0; }

}  // namespace

void SetRegistryGate(RegistryGate* gate) { gGate = gate; }

// An empty path gives the hive itself. Any missing level gives nullptr.
RegKeyNode* FindKey(RegKeyNode& hive, const std::string& path)
{
    RegKeyNode* node = &hive;
    for (const auto& part : SplitKeyPath(path)) {
        node = node->Find(part);
        if (!node)
            return nullptr;
    }
    return node;
}

Registry::Registry(DWORD access) : Access(access) {}

// A leading backslash makes the key absolute; otherwise it is taken below the open key. For
// example, with "Software\A" open, "B" resolves to "Software\A\B". Either way the path is split
// and joined again with single backslashes.
std::string Registry::Resolve(const std::string& key) const
{
    if (!key.empty() && key[0] == '\\')
        return JoinPath(SplitKeyPath(key));
    if (open_ && !current_.empty())
        return JoinPath(SplitKeyPath(current_ + "\\" + key));
    return JoinPath(SplitKeyPath(key));
}

bool Registry::OpenKey(const std::string& key, bool canCreate)
{
    std::string path = Resolve(key);
    // The gate judges the object's own Access, not what the key will later be used for.
    if (!GateAllows(RootKey, path, Access)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    bool exists = false;
    {
        // A hive that cannot be read leaves every key of it unopenable.
        auto hive = LoadHive(RootKey);
        if (!hive)
            return false;
        exists = FindKey(*hive, path) != nullptr;
    }
    if (!exists) {
        if (!canCreate) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return false;
        }
        // The depth limit is checked only when the key must be created, so an existing key deeper
        // than kMaxKeyDepth still opens.
        if (SplitKeyPath(path).size() > kMaxKeyDepth) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return false;
        }
        bool ok = ChangeHive(RootKey, [&](RegKeyNode& hive) {
            RegKeyNode* node = &hive;
            for (const auto& part : SplitKeyPath(path))
                node = node->Add(part);
            return true;
        });
        if (!ok)
            return false;
    }
    // Any key open before is closed only after the new one is known to exist or has been made. A
    // failed open leaves the earlier key open.
    CloseKey();
    open_ = true;
    writable_ = Writes(Access);
    current_ = path;
    SetLastError(ERROR_SUCCESS);
    return true;
}

bool Registry::OpenKeyReadOnly(const std::string& key)
{
    // Access is swapped to KEY_READ so the gate judges a read, then restored, so later OpenKey
    // calls use the caller's setting again.
    DWORD saved = Access;
    Access = KEY_READ;
    bool ok = OpenKey(key, false);
    Access = saved;
    if (ok)
        writable_ = false;
    return ok;
}

void Registry::CloseKey()
{
    open_ = false;
    writable_ = false;
    current_.clear();
}

bool Registry::KeyExists(const std::string& key)
{
    auto hive = LoadHive(RootKey);
    return hive && FindKey(*hive, Resolve(key)) != nullptr;
}

bool Registry::DeleteKey(const std::string& key)
{
    std::string path = Resolve(key);
    auto parts = SplitKeyPath(path);
    // An empty path names the hive root, which cannot be deleted.
    if (parts.empty()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    if (!GateAllows(RootKey, path, KEY_ALL_ACCESS)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    bool result = false;
    bool wrote = ChangeHive(RootKey, [&](RegKeyNode& hive) {
        RegKeyNode* node = FindKey(hive, path);
        if (!node) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return false;
        }
        // Deletion is not recursive: a key with subkeys is refused with ERROR_ACCESS_DENIED.
        if (!node->subkeys.empty()) {
            SetLastError(ERROR_ACCESS_DENIED);
            return false;
        }
        std::vector<std::string> parentParts(parts.begin(), parts.end() - 1);
        RegKeyNode* parent = FindKey(hive, JoinPath(parentParts));
        // result is kept apart from ChangeHive's return, so that a hive that was rewritten but
        // lost no child still reports false.
        result = parent && parent->RemoveChild(parts.back());
        return result;
    });
    // The key may have been opened under another spelling.
    if (wrote && open_ && EqualNoCase(current_, path))
        CloseKey();
    return wrote && result;
}

bool Registry::ValueExists(const std::string& name) { return GetDataType(name) != REG_NONE; }

DWORD Registry::GetDataType(const std::string& name)
{
    if (!open_)
        return REG_NONE;
    auto hive = LoadHive(RootKey);
    RegKeyNode* node = hive ? FindKey(*hive, current_) : nullptr;
    if (!node)
        return REG_NONE;
    RegValue* v = node->FindValue(name);
    return v ? v->type : REG_NONE;
}

std::string Registry::ReadString(const std::string& name)
{
    if (!open_)
        return {};
    auto hive = LoadHive(RootKey);
    if (!hive)
        return {};
    RegKeyNode* node = FindKey(*hive, current_);
    RegValue* v = node ? node->FindValue(name) : nullptr;
    if (!v) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return {};
    }
    // A value of another type throws instead of returning text. A missing value or a closed key
    // only returns an empty string.
    if (v->type != REG_SZ) {
        SetLastError(ERROR_INVALID_DATA);
        throw ERegistryException("Invalid data type for '" + name + "'");
    }
    return v->text;
}

// Unlike ReadString, every failure throws here, including a closed key and an unreadable hive.
int Registry::ReadInteger(const std::string& name)
{
    auto hive = LoadHive(RootKey);
    if (!hive)
        throw ERegistryException("Invalid data type for '" + name + "'");
    RegKeyNode* node = open_ ? FindKey(*hive, current_) : nullptr;
    RegValue* v = node ? node->FindValue(name) : nullptr;
    if (!v || v->type != REG_DWORD) {
        SetLastError(v ? ERROR_INVALID_DATA : ERROR_FILE_NOT_FOUND);
        throw ERegistryException("Invalid data type for '" + name + "'");
    }
    // The stored DWORD is cast back to int, so 4294967295 returns as -1, matching WriteInteger's
    // cast of -1.
    return static_cast<int>(v->number);
}

void Registry::WriteString(const std::string& name, const std::string& value)
{
    // The short-circuit keeps ChangeHive from running on a closed or read-only key.
    // ERROR_KEY_DELETED covers a key removed since it was opened.
    bool ok = open_ && writable_ && ChangeHive(RootKey, [&](RegKeyNode& hive) {
        RegKeyNode* node = FindKey(hive, current_);
        if (!node) {
            SetLastError(ERROR_KEY_DELETED);
            return false;
        }
        RegValue* v = node->FindValue(name);
        if (!v) {
            // A new value is appended, while an existing value of any type is retyped in place, so
            // value order is kept.
            node->values.push_back({name, REG_SZ, value, 0});
        } else {
            v->type = REG_SZ;
            v->text = value;
            v->number = 0;
        }
        return true;
    });
    if (!ok) {
        // Only the read-only case sets an error here. A closed key throws with whatever last error
        // was set before.
        if (!writable_)
            SetLastError(ERROR_ACCESS_DENIED);
        throw ERegistryException("Failed to set data for '" + name + "'");
    }
}

void Registry::WriteInteger(const std::string& name, int value)
{
    bool ok = open_ && writable_ && ChangeHive(RootKey, [&](RegKeyNode& hive) {
        RegKeyNode* node = FindKey(hive, current_);
        if (!node) {
            SetLastError(ERROR_KEY_DELETED);
            return false;
        }
        RegValue* v = node->FindValue(name);
        if (!v) {
            node->values.push_back({name, REG_DWORD, {}, static_cast<DWORD>(value)});
        } else {
            v->type = REG_DWORD;
            v->text.clear();
            v->number = static_cast<DWORD>(value);
        }
        return true;
    });
    if (!ok) {
        if (!writable_)
            SetLastError(ERROR_ACCESS_DENIED);
        throw ERegistryException("Failed to set data for '" + name + "'");
    }
}

bool Registry::DeleteValue(const std::string& name)
{
    if (!open_ || !writable_)
        return false;
    return ChangeHive(RootKey, [&](RegKeyNode& hive) {
        RegKeyNode* node = FindKey(hive, current_);
        if (!node)
            return false;
        RegValue* v = node->FindValue(name);
        if (!v)
            return false;
        // FindValue's pointer into values gives the index, through its distance from data().
        node->values.erase(node->values.begin() + (v - node->values.data()));
        return true;
    });
}

std::vector<std::string> Registry::GetKeyNames()
{
    std::vector<std::string> names;
    if (!open_)
        return names;
    auto hive = LoadHive(RootKey);
    if (RegKeyNode* node = hive ? FindKey(*hive, current_) : nullptr)
        for (const auto& k : node->subkeys)
            names.push_back(k->name);
    return names;
}

std::vector<std::string> Registry::GetValueNames()
{
    std::vector<std::string> names;
    if (!open_)
        return names;
    auto hive = LoadHive(RootKey);
    if (RegKeyNode* node = hive ? FindKey(*hive, current_) : nullptr)
        for (const auto& v : node->values)
            names.push_back(v.name);
    return names;
}

// This builds the whole name list just to test whether it is empty.
bool Registry::HasSubKeys() { return !GetKeyNames().empty(); }

// The path is used as given, without Resolve or the gate, and is looked up from the hive root.
bool GetKeyAccessList(HKEY root, const std::string& path, std::vector<RegAccessEntry>& entries)
{
    auto hive = LoadHive(root);
    if (!hive)
        return false;
    RegKeyNode* node = FindKey(*hive, path);
    if (!node) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    entries = node->access;
    return true;
}

bool SetKeyAccessList(HKEY root, const std::string& path, const std::vector<RegAccessEntry>& entries)
{
    return ChangeHive(root, [&](RegKeyNode& hive) {
        RegKeyNode* node = FindKey(hive, path);
        if (!node) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return false;
        }
        // The list replaces the key's entries whole; entries not in it are dropped.
        node->access = entries;
        return true;
    });
}

}  // namespace win
