/*
 * Mounts a size-limited tmpfs on a folder so tests can run a disk full; the constructor records
 * whether the mount worked, the destructor detaches only a mount it made, and Free reports the
 * space left.
 */
#include "SmallDisk.h"

#include <string>
#include <sys/mount.h>
#include <sys/statvfs.h>

SmallDisk::SmallDisk(const std::filesystem::path& folder, std::size_t bytes, std::size_t inodes) : folder_(folder)
{
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    // The inode limit is added only when nonzero, so 0 leaves tmpfs with its own limit.
    if (inodes)
        options += ",nr_inodes=" + std::to_string(inodes);
    mounted_ = !ec && ::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

SmallDisk::~SmallDisk()
{
    if (mounted_)
        ::umount2(folder_.c_str(), MNT_DETACH);
}

std::size_t SmallDisk::Free() const
{
    struct statvfs st {};
    if (::statvfs(folder_.c_str(), &st) != 0)
        return 0;
    // Space open to unprivileged writers: available blocks times fragment size, or 0 when statvfs
    // fails.
    return static_cast<std::size_t>(st.f_bavail) * st.f_frsize;
}
