/*
 * While the object lives, it installs a writer for the host layer's file writes that passes at
 * most room_ bytes to ::write and then fails with ENOSPC. The destructor removes the writer again.
 */
#include "FullDisk.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>

#include "HostFile.h"

FullDisk::FullDisk(std::size_t room) : room_(room)
{
    win::SetFileDataWriter([this](int fd, const char* data, std::size_t n) -> long {
        // With a room of 10, a 25-byte write writes 10 and returns 10; the next write returns -1
        // with ENOSPC.
        const std::size_t now = std::min(n, room_.load());
        if (now == 0) {
            errno = ENOSPC;
            return -1;
        }
        const long written = static_cast<long>(::write(fd, data, now));
        if (written > 0)
            room_ -= static_cast<std::size_t>(written);
        return written;
    });
}

FullDisk::~FullDisk() { win::SetFileDataWriter(nullptr); }
