#include "DiskSpace.h"

#include <sys/statvfs.h>

#include "LastError.h"
#include "Machine.h"

namespace win {

bool GetDiskFreeSpaceEx(const std::string& rootPath, std::uint64_t& freeBytesAvailable)
{
    auto drive = DriveOfRootPath(rootPath);
    if (!drive)
        return false;
    struct statvfs st {};
    if (::statvfs(drive->hostRoot.c_str(), &st) != 0) {
        SetLastError(ERROR_NOT_READY);
        return false;
    }
    freeBytesAvailable = static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
    return true;
}

}  // namespace win
