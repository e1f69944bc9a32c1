#include "HostFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "LastError.h"

namespace fs = std::filesystem;

namespace win {

namespace {

bool WriteAll(int fd, std::string_view data)
{
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

// Makes a rename in dir durable. A file system that cannot sync folders at all (EINVAL)
// gives no more than the rename itself.
bool SyncFolder(const fs::path& dir)
{
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = ::fsync(fd) == 0 || errno == EINVAL;
    int err = errno;
    ::close(fd);
    errno = err;
    return ok;
}

fs::path ReplaceTempPath(const fs::path& file, std::string_view tag)
{
    fs::path tmp = file;
    tmp += std::string(tag) + std::to_string(::getpid());
    return tmp;
}

}  // namespace

bool ReplaceFileAtomic(const fs::path& file, std::string_view data, mode_t mode, std::string_view tag)
{
    fs::path tmp = ReplaceTempPath(file, tag);
    // A leftover of a killed writer that had our process id goes first, so that the new file
    // gets this mode rather than the old one's, and a link in its place is never written through.
    ::unlink(tmp.c_str());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        int err = errno;
        SetLastError(err == ENOENT || err == ENOTDIR ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(err));
        return false;
    }
    bool ok = WriteAll(fd, data) && ::fsync(fd) == 0;
    int err = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && ::rename(tmp.c_str(), file.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        SetLastError(ErrorFromErrno(err));
        ::unlink(tmp.c_str());
        return false;
    }
    fs::path dir = file.parent_path();
    if (!SyncFolder(dir.empty() ? fs::path(".") : dir)) {
        SetLastError(ErrorFromErrno(errno));
        return false;
    }
    return true;
}

bool MakeFolders(const fs::path& dir, mode_t mode)
{
    fs::path built;
    for (const auto& part : dir.lexically_normal()) {
        if (part.empty())
            continue;
        built /= part;
        if (::mkdir(built.c_str(), mode) == 0)
            continue;
        int err = errno;
        struct stat st {};
        if (err == EEXIST && ::stat(built.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            continue;
        errno = err == EEXIST ? ENOTDIR : err;
        return false;
    }
    return true;
}

}  // namespace win
