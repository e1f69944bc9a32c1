/*
 * Every file write of the layer ends in WriteAllData, which uses the writer a test has put in or
 * else write(2). OpenFileForWriting opens with O_NONBLOCK so that no open waits, then hands the
 * descriptor to KeepIfPlainFile, which closes anything but a plain file and lets the rest block
 * again. ReplaceFileAtomicAt writes a temporary file named with this process's id, syncs it,
 * renames it over the target and syncs the folder. Only after all of that succeeds does it remove
 * the temporaries of dead writers. Failures set the thread's last error through ErrorFromErrno,
 * except in MakeFolders, which leaves its reason in errno.
 */
#include "HostFile.h"

#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "LastError.h"

namespace fs = std::filesystem;

namespace win {

namespace {

FileDataWriter& DataWriter()
{
    // Empty until SetFileDataWriter puts a writer in; while empty, WriteAllData falls back to
    // write(2).
    static FileDataWriter writer;
    return writer;
}

// Makes a rename in a folder durable (AT_FDCWD: the folder of the path name). A file system
// that cannot sync folders at all (EINVAL) gives no more than the rename itself.
bool SyncFolder(int folder, const std::string& name)
{
    int fd;
    if (folder == AT_FDCWD) {
        fs::path dir = fs::path(name).parent_path();
        fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } else {
        fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (fd < 0)
        return false;
    // EINVAL counts as success. errno is saved across close so that the caller's
    // ErrorFromErrno(errno) sees the fsync's or open's error, not one from close.
    bool ok = ::fsync(fd) == 0 || errno == EINVAL;
    int err = errno;
    ::close(fd);
    errno = err;
    return ok;
}

}  // namespace

void SetFileDataWriter(FileDataWriter writer) { DataWriter() = std::move(writer); }

bool WriteAllData(int fd, std::string_view data)
{
    const FileDataWriter& writer = DataWriter();
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        // A short write is resumed where it stopped: 10 bytes written of 25 move p on by 10 and
        // leave 15. EINTR retries the same chunk.
        long n = writer ? writer(fd, p, left) : static_cast<long>(::write(fd, p, left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A zero count would otherwise loop for ever, so it is reported as a full disk.
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

int OpenFileForWriting(int folder, const std::string& name, bool create, bool noFollow, mode_t mode)
{
    // O_NONBLOCK: opening a pipe for writing would otherwise wait for a reader for good.
    const int flags = O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (create ? O_CREAT : 0) | (noFollow ? O_NOFOLLOW : 0);
    int fd = ::openat(folder, name.c_str(), flags, mode);
    if (fd < 0) {
        const int err = errno;
        // With create, a missing entry can only be a missing folder above it, so both cases give
        // ERROR_PATH_NOT_FOUND. Without create, ENOENT means the file itself is missing.
        if (err == ENOENT || err == ENOTDIR)
            SetLastError(create || err == ENOTDIR ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND);
        else if (err == ENXIO || err == ELOOP || err == EISDIR || err == EAGAIN)
            SetLastError(ERROR_ACCESS_DENIED);  // a pipe without reader, a socket, a link, a folder
        else
            SetLastError(ErrorFromErrno(err));
        return -1;
    }
    return KeepIfPlainFile(fd);
}

int KeepIfPlainFile(int fd)
{
    struct stat st {};
    // Pipes, devices, sockets and folders that the non-blocking open let through are closed here.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return -1;
    }
    const int status = ::fcntl(fd, F_GETFL);
    // The error is taken before close can change errno.
    if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        SetLastError(ErrorFromErrno(errno));
        ::close(fd);
        return -1;
    }
    return fd;
}

bool ReplaceFileAtomic(const fs::path& file, std::string_view data, mode_t mode, std::string_view tag)
{
    return ReplaceFileAtomicAt(AT_FDCWD, file.native(), data, mode, tag);
}

bool ReplaceFileAtomicAt(int folder, const std::string& name, std::string_view data, mode_t mode, std::string_view tag)
{
    // Example: name "drives", tag ".tmp" and process 4242 give "drives.tmp4242".
    // RemoveStaleTemporaries reads the id back from the digits right after the tag.
    const std::string tmp = name + std::string(tag) + std::to_string(::getpid());
    // A leftover of a killed writer that had our process id goes first, so that the new file
    // gets this mode rather than the old one's, and a link in its place is never written through.
    ::unlinkat(folder, tmp.c_str(), 0);
    // O_EXCL makes the file new, so mode applies. A link that appears after the unlink fails the
    // open instead of being written through.
    int fd = ::openat(folder, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        int err = errno;
        SetLastError(err == ENOENT || err == ENOTDIR ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(err));
        return false;
    }
    bool ok = WriteAllData(fd, data) && ::fsync(fd) == 0;
    int err = errno;
    // The first error is kept: a failing close replaces err only when writing and syncing had
    // succeeded.
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    // The rename comes only after the data is synced, so name never holds part of the new content.
    if (ok && ::renameat(folder, tmp.c_str(), folder, name.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        SetLastError(ErrorFromErrno(err));
        ::unlinkat(folder, tmp.c_str(), 0);
        return false;
    }
    // Past the rename, a failure leaves the new content in place and no temporary file behind.
    if (!SyncFolder(folder, name)) {
        SetLastError(ErrorFromErrno(errno));
        return false;
    }
    RemoveStaleTemporaries(folder, name, tag);
    return true;
}

void RemoveStaleTemporaries(int folder, const std::string& name, std::string_view tag)
{
    // With AT_FDCWD, readdir's entries are compared with the last component alone. With an open
    // folder, name is already an entry name.
    std::string base = name;
    int fd;
    if (folder == AT_FDCWD) {
        fs::path file(name);
        base = file.filename().string();
        fs::path dir = file.parent_path();
        fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } else {
        fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
    if (!dir) {
        if (fd >= 0)
            ::close(fd);
        return;
    }
    const std::string prefix = base + std::string(tag);
    while (const dirent* e = ::readdir(dir)) {
        const std::string entry = e->d_name;
        if (entry.size() <= prefix.size() || entry.compare(0, prefix.size(), prefix) != 0)
            continue;
        const std::string digits = entry.substr(prefix.size());
        // At most nine digits keep stol and pid_t in range. "drives.tmp4242" gives 4242;
        // "drives.tmp42x" is skipped.
        if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const pid_t pid = static_cast<pid_t>(std::stol(digits));
        struct stat st {};
        // Signal 0 only probes the process: ESRCH means no process has that id, while EPERM (one
        // that is alive but foreign) keeps the file. The entry is checked without following a
        // link.
        if (pid > 0 && pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH &&
            ::fstatat(::dirfd(dir), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            ::unlinkat(::dirfd(dir), entry.c_str(), 0);
    }
    ::closedir(dir);
}

bool MakeFolders(const fs::path& dir, mode_t mode)
{
    fs::path built;
    // For "/a/b/", the parts are "/", "a", "b" and an empty last part. mkdir("/") fails with
    // EEXIST and passes the folder check.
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
        // Something other than a folder in the way reports ENOTDIR.
        errno = err == EEXIST ? ENOTDIR : err;
        return false;
    }
    return true;
}

}  // namespace win
