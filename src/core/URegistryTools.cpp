/*
 * Deletes registry key trees and grants full access on folders and registry keys.
 * GrantFullAccessToAll sends a registry key through GrantFullAccess once per SID, but hands a
 * folder to a single GrantFileAccess call with every SID. GrantFullAccess picks the file grant or
 * GrantKeyAccess by object type. GrantKeyAccess reads the key's access list, puts one entry for
 * the SID in place of its old ones and writes the list back. Deletion recurses depth first and
 * deletes a key only once it has no subkeys left.
 */
#include "URegistryTools.h"

#include <algorithm>
#include <cctype>

#include "Acl.h"
#include "LastError.h"
#include "Registry.h"
#include "RegistryStore.h"

// Each child is reopened by its full path from the root. The subkey list is read again after the
// recursion, so a child that could not be deleted keeps its parent. For example, A\B\C is deleted
// as C, then B, then A.
void DeleteRegistryKeyTree(win::HKEY root, const std::string& keyPath, bool recursive)
{
    // An empty path would open the root itself and take the whole hive with it.
    if (win::SplitKeyPath(keyPath).empty())
        return;
    win::Registry reg(win::KEY_ALL_ACCESS);
    reg.RootKey = root;
    if (!reg.OpenKey(keyPath, false))
        return;
    if (recursive)
        for (const auto& name : reg.GetKeyNames())
            DeleteRegistryKeyTree(root, keyPath + "\\" + name, recursive);
    bool empty = reg.GetKeyNames().empty();
    reg.CloseKey();
    if (empty)
        reg.DeleteKey(keyPath);
}

namespace {

bool StartsWithNoCase(const std::string& s, const std::string& prefix)
{
    return s.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), s.begin(), [](char a, char b) {
               return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
           });
}

// Both texts are compared in converted form, so two spellings of one SID match. A text that fails
// to convert matches nothing.
bool SameSid(const std::string& a, const std::string& b)
{
    std::string ca, cb;
    return win::ConvertStringSid(a, ca) && win::ConvertStringSid(b, cb) && ca == cb;
}

bool GrantKeyAccess(const std::string& objectName, const std::string& sid)
{
    win::HKEY root;
    std::string path;
    // The prefix is cut off by its length (8 or 13 bytes). "MACHINE\SOFTWARE\Tools" gives
    // HKEY_LOCAL_MACHINE and "SOFTWARE\Tools".
    if (StartsWithNoCase(objectName, "MACHINE\\")) {
        root = win::HKEY_LOCAL_MACHINE;
        path = objectName.substr(8);
    } else if (StartsWithNoCase(objectName, "CURRENT_USER\\")) {
        root = win::HKEY_CURRENT_USER;
        path = objectName.substr(13);
    } else {
        win::SetLastError(win::ERROR_INVALID_PARAMETER);
        return false;
    }
    // Reading and writing the list needs the key open.
    win::Registry reg(win::KEY_READ);
    reg.RootKey = root;
    // A missing key or a refused open ends the grant here, before its access list is touched.
    if (!reg.OpenKey("\\" + path, false))
        return false;
    reg.CloseKey();
    std::vector<win::RegAccessEntry> entries;
    if (!win::GetKeyAccessList(root, path, entries))
        return false;
    std::string canonical;
    if (!win::ConvertStringSid(sid, canonical))
        return false;
    win::RegAccessEntry entry{canonical, win::GENERIC_ALL, win::SUB_CONTAINERS_AND_OBJECTS_INHERIT};
    // Set access: the new entry takes the place of whatever the SID was given before.
    auto same = [&](const win::RegAccessEntry& e) { return SameSid(e.sid, canonical); };
    // The first entry for the SID is overwritten in place and any later ones are removed, so other
    // SIDs keep their order. [S, X, S] becomes [new, X].
    auto first = std::find_if(entries.begin(), entries.end(), same);
    if (first == entries.end()) {
        entries.push_back(entry);
    } else {
        *first = entry;
        entries.erase(std::remove_if(first + 1, entries.end(), same), entries.end());
    }
    return win::SetKeyAccessList(root, path, entries);
}

}  // namespace

bool GrantFullAccess(const std::string& objectName, int objectType, const std::string& sid)
{
    switch (objectType) {
    case win::SE_FILE_OBJECT:
        return win::GrantFileAccess(objectName, sid, win::GENERIC_ALL, win::SUB_CONTAINERS_AND_OBJECTS_INHERIT);
    case win::SE_REGISTRY_KEY:
        return GrantKeyAccess(objectName, sid);
    default:
        win::SetLastError(win::ERROR_INVALID_PARAMETER);
        return false;
    }
}

// For a registry key, the last error is the one left by the last per-SID call.
std::vector<bool> GrantFullAccessToAll(const std::string& objectName, int objectType,
                                       const std::vector<std::string>& sids, std::vector<std::string>* leftUnchanged)
{
    std::vector<bool> granted;
    if (objectType != win::SE_FILE_OBJECT) {
        for (const std::string& sid : sids)
            granted.push_back(GrantFullAccess(objectName, objectType, sid));
        return granted;
    }
    std::vector<win::FileGrant> grants;
    for (const std::string& sid : sids)
        grants.push_back({sid, win::GENERIC_ALL});
    std::vector<win::LeftUnchanged> left;
    win::GrantFileAccess(objectName, grants, win::SUB_CONTAINERS_AND_OBJECTS_INHERIT, &left);
    // Taken right after the grant because building the refusal texts below may change it, and
    // restored before returning.
    const win::DWORD error = win::GetLastError();
    for (const win::FileGrant& g : grants)
        granted.push_back(g.granted);
    if (leftUnchanged)
        for (const win::LeftUnchanged& entry : left)
            leftUnchanged->push_back(entry.path + ": " + win::ChangeRefusalText(entry.why));
    win::SetLastError(error);
    return granted;
}
