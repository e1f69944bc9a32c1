// Names from outside (manifest file names, file.del lines, archive entries) that are joined to a
// folder.
#pragma once
#include <filesystem>
#include <string>

// Whether the name stays below the folder it is joined to, split at '\' and '/': false when it
// is empty, absolute or UNC, holds a colon (a drive or a stream), has a component made of dots
// and blanks only other than "." (".." among them), or names the folder itself (nothing left
// once "." and empty components are dropped). Says nothing about the other characters.
bool StaysBelowFolder(const std::string& name);

// Whether the name may be joined to the folder it belongs to: it stays below the folder, holds
// no character Windows forbids in a name, no level of it is longer than 255 bytes, and no level
// is a name Windows keeps for a device (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9,
// CONIN$, CONOUT$), with or without an extension, which would reach the device instead of a file.
bool IsSafeRelativeName(const std::string& name);

// A name of one level (a registry key segment, a folder of the start menu): a safe relative
// name without separators.
bool IsSafeSingleName(const std::string& name);

// Whether two names of one level name the same entry of a folder, as Windows compares them:
// letter case aside, with trailing dots and blanks dropped ("Setup.CFG." is "setup.cfg").
bool SameEntryName(const std::string& a, const std::string& b);

// Whether a level on the way from `folder` (a Windows path) to the safe relative name is a link
// (a reparse point): writing or deleting through it would reach where the link leads. With
// `lastToo` the named entry itself counts as well.
bool PassesThroughLink(const std::string& folder, const std::string& relative, bool lastToo);

// Whether an archive entry may be written below a host folder by the host's archivers, which
// split names at '/' only and follow a link that is already there: the name stays below the
// folder, and no level on the way to it, the entry itself included, is a link.
bool ArchiveEntryMayBeWritten(const std::filesystem::path& hostFolder, const std::string& name);
