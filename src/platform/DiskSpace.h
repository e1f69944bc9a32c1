// Free disk space of a drive of the emulated machine.
#pragma once
#include <cstdint>
#include <string>

namespace win {

// Bytes free to the current user on the drive of the root ("C:\", letter case ignored): statvfs
// of the drive's host folder. False with the last error set for an unknown drive or a folder
// that cannot be measured.
bool GetDiskFreeSpaceEx(const std::string& rootPath, std::uint64_t& freeBytesAvailable);

}  // namespace win
