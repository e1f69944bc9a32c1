// Free disk space of a drive of the emulated machine.
#pragma once
#include <cstdint>
#include <string>

namespace win {

// Bytes free to the current user on the disk that holds the folder: a drive's root ("C:\",
// letter case ignored) measures the drive's host folder, any other folder on a drive the file
// system that holds that folder (one mounted below the drive's folder has room of its own), as
// Windows takes any folder of a disk. False with the last error set for an unknown drive, a
// folder that is not there, or one that cannot be measured.
bool GetDiskFreeSpaceEx(const std::string& directoryName, std::uint64_t& freeBytesAvailable);

}  // namespace win
