#include "Files.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Attributes.h"
#include "HostFile.h"
#include "LastError.h"
#include "Machine.h"

namespace fs = std::filesystem;

namespace win {

namespace {

std::optional<fs::path> Host(const std::string& path) { return ToHostPath(path); }

}  // namespace

DWORD GetFileAttributes(const std::string& path)
{
    std::string host;
    struct stat ls {};
    bool found = false;
    if (!MapToHost(path, host, ls, found))
        return INVALID_FILE_ATTRIBUTES;
    return found ? HostFileAttributes(host, ls) : HostFileAttributes(host);
}

bool GetFileIdentity(const std::string& path, FileIdentity& identity)
{
    auto host = Host(path);
    if (!host)
        return false;
    struct stat st {};
    if (::stat(host->c_str(), &st) != 0) {
        SetLastError(ErrorFromErrno(errno));
        return false;
    }
    identity.volume = static_cast<std::uint64_t>(st.st_dev);
    identity.index = static_cast<std::uint64_t>(st.st_ino);
    identity.size = static_cast<std::uint64_t>(st.st_size);
    identity.writeTime = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    identity.changeTime = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return true;
}

bool CanOpenFollowingLinks(const std::string& path)
{
    auto host = Host(path);
    if (!host)
        return false;
    int fd = ::open(host->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        SetLastError(ErrorFromErrno(errno));
        return false;
    }
    ::close(fd);
    return true;
}

bool FileExists(const std::string& path)
{
    auto host = Host(path);
    if (!host)
        return false;
    std::error_code ec;
    auto st = fs::status(*host, ec);
    return fs::exists(st) && !fs::is_directory(st);
}

bool IsOwnPlainFile(const std::string& path)
{
    std::string host;
    struct stat ls {};
    bool found = false;
    if (!MapToHost(path, host, ls, found))
        return false;
    if (!found && ::lstat(host.c_str(), &ls) != 0)
        return false;
    return S_ISREG(ls.st_mode) && ls.st_nlink == 1 && (ls.st_uid == ::geteuid() || ls.st_uid == 0);
}

bool DirectoryExists(const std::string& path)
{
    auto host = Host(path);
    if (!host)
        return false;
    std::error_code ec;
    return fs::is_directory(*host, ec);
}

unsigned GetDriveType(const std::string& rootPath)
{
    if (rootPath.size() < 2 || rootPath[1] != ':')
        return DRIVE_NO_ROOT_DIR;
    auto drive = FindDrive(rootPath[0]);
    if (!drive)
        return DRIVE_NO_ROOT_DIR;
    if (drive->type == DRIVE_CDROM)
        return DRIVE_CDROM;
    std::error_code ec;
    if (!fs::is_directory(drive->hostRoot, ec))
        return DRIVE_NO_ROOT_DIR;
    return drive->type;
}

bool GetVolumeLabel(const std::string& rootPath, std::string& label)
{
    auto drive = DriveOfRootPath(rootPath);
    if (!drive)
        return false;
    std::error_code ec;
    if (!fs::is_directory(drive->hostRoot, ec)) {
        SetLastError(ERROR_NOT_READY);
        return false;
    }
    label = drive->label;
    return true;
}

unsigned SetErrorMode(unsigned mode)
{
    static unsigned current = 0;
    unsigned previous = current;
    current = mode;
    return previous;
}

bool ReadFileHead(const std::string& path, std::size_t limit, std::string& data, std::uint64_t& size)
{
    auto host = Host(path);
    if (!host)
        return false;
    int fd = ::open(host->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        int err = errno;
        SetLastError(err == ENOENT || err == ENOTDIR ? MissingPathError(*host) : ErrorFromErrno(err));
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    size = static_cast<std::uint64_t>(st.st_size);
    data.clear();
    char buf[1 << 16];
    while (data.size() < limit) {
        ssize_t n = ::read(fd, buf, std::min(sizeof(buf), limit - data.size()));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            SetLastError(ErrorFromErrno(errno));
            ::close(fd);
            return false;
        }
        if (n == 0)
            break;
        data.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return true;
}

bool ReadWholeFile(const std::string& path, std::string& data, std::size_t limit)
{
    std::uint64_t size = 0;
    // One byte past the limit tells a file that grew while it was read.
    if (!ReadFileHead(path, limit + 1, data, size))
        return false;
    if (size > limit || data.size() > limit) {
        data.clear();
        SetLastError(ERROR_FILE_TOO_LARGE);
        return false;
    }
    return true;
}

bool WriteFileAtomic(const std::string& path, const std::string& data)
{
    auto host = Host(path);
    if (!host)
        return false;
    std::error_code ec;
    if (fs::is_directory(*host, ec)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    return ReplaceFileAtomic(*host, data, 0644, ".~tmp");
}

bool CreateDirectory(const std::string& path)
{
    auto host = Host(path);
    if (!host)
        return false;
    if (::mkdir(host->c_str(), 0755) != 0) {
        int err = errno;
        SetLastError(err == ENOENT ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(err));
        return false;
    }
    return true;
}

bool ForceDirectories(const std::string& path)
{
    auto host = Host(path);
    if (!host)
        return false;
    if (!MakeFolders(*host, 0755)) {
        SetLastError(ErrorFromErrno(errno));
        return false;
    }
    return true;
}

bool DeleteFile(const std::string& path)
{
    std::string host;
    struct stat ls {};
    bool found = false;
    if (!MapToHost(path, host, ls, found))
        return false;
    if (!found && ::lstat(host.c_str(), &ls) != 0) {
        SetLastError(MissingPathError(host));
        return false;
    }
    // A folder, or a link to one, is no file to Windows' DeleteFile.
    struct stat st {};
    if (S_ISDIR(ls.st_mode) || (S_ISLNK(ls.st_mode) && ::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    // Windows refuses to delete a read-only file.
    if (!S_ISLNK(ls.st_mode) && !(ls.st_mode & S_IWUSR)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    if (::unlink(host.c_str()) != 0) {
        SetLastError(ErrorFromErrno(errno));
        return false;
    }
    return true;
}

bool RemoveDirectory(const std::string& path)
{
    std::string host;
    struct stat ls {};
    bool found = false;
    if (!MapToHost(path, host, ls, found))
        return false;
    if (!found && ::lstat(host.c_str(), &ls) != 0) {
        SetLastError(MissingPathError(host));
        return false;
    }
    // A folder link is removed as the link itself, never its target's contents.
    if (S_ISLNK(ls.st_mode)) {
        struct stat st {};
        if (::stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            SetLastError(ERROR_DIRECTORY);
            return false;
        }
        if (::unlink(host.c_str()) != 0) {
            SetLastError(ErrorFromErrno(errno));
            return false;
        }
        return true;
    }
    if (::rmdir(host.c_str()) != 0) {
        SetLastError(ErrorFromErrno(errno));
        return false;
    }
    return true;
}

bool CopyFile(const std::string& from, const std::string& to, bool failIfExists)
{
    std::string data;
    if (!ReadWholeFile(from, data))
        return false;
    if (failIfExists && (FileExists(to) || DirectoryExists(to))) {
        SetLastError(ERROR_FILE_EXISTS);
        return false;
    }
    return WriteFileAtomic(to, data);
}

std::string ExtractFilePath(const std::string& path)
{
    std::size_t i = path.find_last_of("\\:/");
    return i == std::string::npos ? std::string() : path.substr(0, i + 1);
}

std::string ExtractFileName(const std::string& path)
{
    std::size_t i = path.find_last_of("\\:/");
    return i == std::string::npos ? path : path.substr(i + 1);
}

std::string ExtractFileDrive(const std::string& path)
{
    if (path.size() >= 2 && path[1] == ':')
        return path.substr(0, 2);
    if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\') {
        // "\\server\share"
        std::size_t s = path.find('\\', 2);
        if (s == std::string::npos)
            return path;
        std::size_t e = path.find('\\', s + 1);
        return e == std::string::npos ? path : path.substr(0, e);
    }
    return {};
}

std::string IncludeTrailingBackslash(const std::string& path)
{
    if (!path.empty() && path.back() == '\\')
        return path;
    return path + "\\";
}

std::string ExcludeTrailingBackslash(const std::string& path)
{
    if (!path.empty() && path.back() == '\\')
        return path.substr(0, path.size() - 1);
    return path;
}

}  // namespace win
