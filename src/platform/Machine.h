// The emulated Windows machine: its root folder, its drives file and the path mapping.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "WinTypes.h"

namespace win {

struct DriveInfo {
    char letter = 'C';                // upper case
    std::filesystem::path hostRoot;   // absolute host folder
    unsigned type = DRIVE_FIXED;      // Windows drive type
    std::string label;                // volume label
};

// The machine root: $SETUP_MACHINE, else $XDG_DATA_HOME/setup-machine, else
// ~/.local/share/setup-machine. Created with the default drives file and seeded registry
// hives on first use.
std::filesystem::path MachineRoot();

// When the session names no runtime folder ($XDG_RUNTIME_DIR), names the machine folder's
// private "runtime" folder (made 0700), so that nothing the program uses makes one in the
// shared temporary folder and says so on the console. Call before the application object.
void ProvideRuntimeDir();
// When the environment names no locale at all, asks for C.UTF-8 character handling, so that the
// UnRAR library and 7-Zip turn archive names other than ASCII into host names instead of
// failing on them. Call before the application object.
void ProvideUtf8Names();

// The drives of the machine, from <root>/drives, in letter order.
std::vector<DriveInfo> Drives();
std::optional<DriveInfo> FindDrive(char letter);
// The drive that a root path such as "C:\" names; none, with the last error set (123 for a
// path that names no drive, 3 for a letter without a drive), otherwise.
std::optional<DriveInfo> DriveOfRootPath(const std::string& rootPath);

// True when the host folder is a drive's folder, with or without a trailing separator.
bool IsDriveFolder(const std::filesystem::path& host);

// Writes a drives file (used by tests and the demo to lay out a machine).
bool WriteDrives(const std::vector<DriveInfo>& drives);

// Maps a Windows path ("C:\Program Files\x") to a host path. Components are matched exactly,
// else without regard to letter case, else taken as written. Relative paths are taken from
// the host's current folder. Fails (empty result, last error set) on an unknown drive
// (ERROR_PATH_NOT_FOUND), a name with characters Windows forbids (ERROR_INVALID_NAME), or a
// network path.
std::optional<std::filesystem::path> ToHostPath(const std::string& windowsPath);
// ToHostPath into host as text (false, last error set, where it gives nothing). found tells
// whether the host path was seen to exist; status then holds what lstat gave for it, so that
// callers need not ask again.
bool MapToHost(const std::string& windowsPath, std::string& host, struct stat& status, bool& found);

// A Windows path taken apart as ToHostPath reads it: the host folder it starts from (a
// drive's folder, or the current folder for a relative path), the drive letter (0 for none) and
// the host names of its levels, "." and ".." resolved by name, trailing dots and blanks
// dropped, and the stand-ins of WindowsNameOf turned back into their characters. False with the
// last error set, as ToHostPath fails.
struct PathLevels {
    std::filesystem::path base;
    char drive = 0;
    std::vector<std::string> names;
};
bool SplitWindowsPath(const std::string& windowsPath, PathLevels& levels);

// The Windows name of a host entry's name. A character that a Windows name cannot hold (a
// backslash, one that Windows forbids, a trailing dot or blank) stands as U+F000 plus the
// character, as ports of Windows programs to other systems write it, so that every host entry
// has a Windows name that leads back to it. HostNameOf turns it back.
std::string WindowsNameOf(const std::string& hostName);
std::string HostNameOf(const std::string& windowsName);

// Maps a host path to a Windows path through the drive whose host folder is its longest
// prefix; empty when no drive holds it.
std::string ToWindowsPath(const std::filesystem::path& hostPath);

// The program's own file, as a Windows path.
std::string GetModuleFileName();
// The program's own file on the host.
std::filesystem::path HostModulePath();

// True for a character that may not stand in a Windows file name component.
bool IsForbiddenNameChar(unsigned char c);

}  // namespace win
