/*
 * Answers the free-space query for a drive of the emulated machine: a bare drive root measures the
 * drive's host folder, and a deeper path must name an existing host folder, which statvfs then
 * measures.
 */
#include "DiskSpace.h"

#include <sys/statvfs.h>

#include <filesystem>

#include "LastError.h"
#include "Machine.h"

namespace win {

bool GetDiskFreeSpaceEx(const std::string& directoryName, std::uint64_t& freeBytesAvailable)
{
    auto drive = DriveOfRootPath(directoryName);
    if (!drive)
        return false;
    std::filesystem::path host = drive->hostRoot;
    // Anything but separators after the drive letter's colon names a folder: "C:\" measures the
    // root, "C:\Data" the mapped Data folder.
    if (directoryName.find_first_not_of("\\/", 2) != std::string::npos) {
        auto folder = ToHostPath(directoryName);
        std::error_code ec;
        if (!folder || !std::filesystem::is_directory(*folder, ec)) {
            SetLastError(ERROR_PATH_NOT_FOUND);
            return false;
        }
        host = *folder;
    }
    struct statvfs st {};
    if (::statvfs(host.c_str(), &st) != 0) {
        SetLastError(ERROR_NOT_READY);
        return false;
    }
    // Blocks free to unprivileged users times the fragment size.
    freeBytesAvailable = static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
    return true;
}

}  // namespace win
