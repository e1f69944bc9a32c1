#include "DiskSpace.h"

#include <sys/statvfs.h>

#include "LastError.h"
#include "Machine.h"

namespace win {

bool GetDiskFreeSpaceEx(const std::string& rootPath, std::uint64_t& freeBytesAvailable)
{
    if (rootPath.size() < 2 || rootPath[1] != ':') {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    auto drive = FindDrive(rootPath[0]);
    if (!drive) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    struct statvfs st {};
    if (::statvfs(drive->hostRoot.c_str(), &st) != 0) {
        SetLastError(ERROR_NOT_READY);
        return false;
    }
    freeBytesAvailable = static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
    return true;
}

}  // namespace win
