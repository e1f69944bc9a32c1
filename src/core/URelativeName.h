// Names from outside (manifest file names, file.del lines) that are joined to a folder.
#pragma once
#include <string>

// Whether the name may be joined to the folder it belongs to: false when it is empty, absolute
// or UNC, holds a drive or any other character Windows forbids in a name (a colon among them),
// has a component made of dots and blanks only other than "." (".." among them), or names the
// folder itself (nothing left once "." and empty components are dropped).
bool IsSafeRelativeName(const std::string& name);

// A name of one level (a registry key segment, a folder of the start menu): a safe relative
// name without separators.
bool IsSafeSingleName(const std::string& name);
