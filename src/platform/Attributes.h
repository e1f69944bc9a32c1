// File attributes: set by Windows path, read straight from a host path.
#pragma once
#include <filesystem>
#include <string>
#include <sys/stat.h>

#include "Pinned.h"
#include "WinTypes.h"

namespace win {

// Sets the attributes of a file or folder. Read-only is the owner's write permission (set
// takes every write bit away, clear gives the owner's back); hidden, system and archive go
// to the user.DOSATTRIB extended attribute. A name beginning with "." stays hidden whatever
// is set. A link is never followed: it carries no attributes of its own, so only a request
// for none of them succeeds on it. False with the last error set.
bool SetFileAttributes(const std::string& path, DWORD attributes);

// The attributes of a host path by the same rules as GetFileAttributes, without mapping a
// Windows path (searches use it for names that no Windows path can reach exactly).
DWORD HostFileAttributes(const std::filesystem::path& host);
// The same for a host path whose lstat the caller has already.
DWORD HostFileAttributes(const std::string& host, const struct stat& status);
// The same for the entry name of an open folder (host is the entry's full path); the folder's
// descriptor spares the lookup of every folder above the entry. With byDescriptor the extended
// attribute is read through a descriptor of the entry too, never through its path.
DWORD FolderEntryAttributes(int folder, const char* name, const std::string& host, bool byDescriptor = false);
// The attributes of a located place whose lstat it holds (place.found); below a pin read
// through descriptors only.
DWORD PlaceAttributes(const HostPlace& place);

// The attributes an entry's lstat gives together with the type of a link's target and the
// hidden, system and archive bits of its extended attribute; name is its name or its path.
DWORD AttributesFromStatus(const std::string& name, const struct stat& status, bool linkToFolder, DWORD dosBits);
// The hidden, system and archive bits of the extended attribute of an open file or folder
// (any descriptor of it, O_PATH too); 0 when it has none.
DWORD DosAttributesOf(int fd);

// The error Windows gives for a missing path: 2 when only the last name is missing, 3 when a
// folder above it is.
DWORD MissingPathError(const std::filesystem::path& host);

}  // namespace win
