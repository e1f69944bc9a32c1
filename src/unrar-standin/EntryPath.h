// Whether an archive entry's name may be joined to the destination folder, and the folders below
// the destination opened without following links.
#pragma once
#include <string>
#include <vector>

namespace standin {

// Splits an entry name at '/' and '\' into the components to create below the destination.
// False for a name that may not be joined to a folder: empty, absolute or UNC, with a drive
// letter, with a ".." component, a NUL character or bytes that are not valid UTF-8. "." and empty components are dropped.
bool safeEntryComponents(const std::string& name, std::vector<std::string>& parts);

// Whether a symbolic link at the entry path `linkParts` pointing to `target` resolves inside the
// destination: a relative target whose ".." components all come first and do not climb above
// the destination.
bool safeLinkTarget(const std::vector<std::string>& linkParts, const std::string& target);

// Opens the folder parts[0..count) below rootFd, creating missing folders when `create` is set,
// never following a symbolic link. Returns a descriptor or -1 (errno set).
int openFolderBelow(int rootFd, const std::vector<std::string>& parts, std::size_t count, bool create);

// Creates `path` and its parents (an ordinary path given by the caller). False on failure.
bool makeFolders(const std::string& path);

}  // namespace standin
