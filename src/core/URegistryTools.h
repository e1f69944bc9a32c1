// Registry key deletion and access-right grants on folders and registry keys.
#pragma once
#include <string>
#include <vector>

#include "WinTypes.h"

// Deletes the key below the root when it has no subkeys; with recursive set, deletes its
// subkeys first, from the leaves up. A key that cannot be opened or deleted stays, and so do
// the keys above it. A path that names no key below the root does nothing.
void DeleteRegistryKeyTree(win::HKEY root, const std::string& keyPath, bool recursive);

// Grants full access (GENERIC_ALL, inherited by everything below) to the SID on a folder
// (SE_FILE_OBJECT, named by its path) or a registry key (SE_REGISTRY_KEY, named
// "MACHINE\SOFTWARE\..." or "CURRENT_USER\..."), replacing what the object's list gave that
// SID before. False with the last error set when the object cannot be read or written or
// the SID cannot be used.
bool GrantFullAccess(const std::string& objectName, int objectType, const std::string& sid);

// GrantFullAccess for several SIDs at once; result i is what GrantFullAccess would give for
// sids[i], and the last error is the last SID's. On a folder one walk of the tree sets all of
// them. Entries below it that must not be changed (a hard link, another user's, neither a file
// nor a folder) keep their rights; each is described in leftUnchanged, when given, as its path
// and the reason ("C:\Orbis\x.dat: it is a hard link (...)").
std::vector<bool> GrantFullAccessToAll(const std::string& objectName, int objectType,
                                       const std::vector<std::string>& sids,
                                       std::vector<std::string>* leftUnchanged = nullptr);
