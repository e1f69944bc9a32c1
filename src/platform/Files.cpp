/*
 * Implements Windows file calls over the host file system. Each call first maps its Windows path
 * to a HostPlace with LocatePath, then acts through the place's folder descriptor and entry name
 * (openat, fstatat, mkdirat, unlinkat), or through the pin descriptor for a pin's root. Below a
 * pin, links in the entry's place are not followed, and the entry's lstat comes only from the
 * lookup. Host errno values become the Windows last error, with a missing entry told apart from a
 * missing folder above it. Plain Windows path string helpers close the file.
 */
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
#include "Pinned.h"

namespace fs = std::filesystem;

namespace win {

namespace {

// The entry's lstat: the one the lookup took, or, outside a pin, one taken now (the lookup may
// have matched the name by its letter case only). False with the last error set.
bool PlaceStatus(HostPlace& place)
{
    // place.found caches an lstat already taken, so later calls use it without a second lookup.
    if (place.found)
        return true;
    if (!place.pinned && ::lstat(place.host.c_str(), &place.status) == 0)
        return place.found = true;
    // Below a pin no fresh lstat is taken, so an entry the lookup did not find counts as missing.
    int err = place.pinned ? ENOENT : errno;
    SetLastError(err == ENOENT || err == ENOTDIR ? MissingPathError(place.host) : ErrorFromErrno(err));
    return false;
}

// The entry's stat with a last link followed, as Windows' calls by name see it.
bool FollowedStatus(const HostPlace& place, struct stat& st)
{
    // A pin's root has no name in a folder; its own descriptor is examined.
    if (place.pinRoot)
        return ::fstat(place.pinFd, &st) == 0;
    return ::fstatat(place.dir, place.name.c_str(), &st, 0) == 0;
}

// The entry's stat as a read would find it: below a pin a link is not followed (it is what it
// is, no file), elsewhere the host resolves the path. False with the last error set.
bool ReadStatus(HostPlace& place, struct stat& st)
{
    // Below a pin, a link is reported as the link itself.
    if (place.pinned && !place.pinRoot) {
        if (!PlaceStatus(place))
            return false;
        st = place.status;
        return true;
    }
    if (!FollowedStatus(place, st)) {
        const int err = errno;
        SetLastError(err == ENOENT || err == ENOTDIR ? MissingPathError(place.host) : ErrorFromErrno(err));
        return false;
    }
    return true;
}

// What a kind of file is, for a message that says why it is no plain file.
std::string KindText(mode_t mode)
{
    // Tested from folder down to link; anything that matches none, such as an unknown type, gets
    // the general text.
    if (S_ISDIR(mode))
        return "it is a folder";
    if (S_ISFIFO(mode))
        return "it is a pipe (FIFO)";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "it is a device";
    if (S_ISSOCK(mode))
        return "it is a socket";
    if (S_ISLNK(mode))
        return "it is a link";
    return "it is not a plain file";
}

}  // namespace

DWORD GetFileAttributes(const std::string& path)
{
    HostPlace place;
    if (!LocatePath(path, place))
        return INVALID_FILE_ATTRIBUTES;
    // An entry the lookup did not find outside a pin is tried by its host path directly.
    if (!place.found && !place.pinned)
        return HostFileAttributes(place.host);
    if (!PlaceStatus(place))
        return INVALID_FILE_ATTRIBUTES;
    return PlaceAttributes(place);
}

static FileIdentity IdentityOf(const struct stat& st)
{
    FileIdentity identity;
    identity.volume = static_cast<std::uint64_t>(st.st_dev);
    identity.index = static_cast<std::uint64_t>(st.st_ino);
    identity.size = static_cast<std::uint64_t>(st.st_size);
    // Times become nanoseconds since the epoch: 2 s and 5 ns give 2000000005.
    identity.writeTime = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    identity.changeTime = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return identity;
}

bool GetFileIdentity(const std::string& path, FileIdentity& identity)
{
    HostPlace place;
    if (!LocatePath(path, place))
        return false;
    struct stat st {};
    if (!ReadStatus(place, st))
        return false;
    identity = IdentityOf(st);
    return true;
}

bool GetFileIdentity(int fd, FileIdentity& identity)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        SetLastError(ErrorFromErrno(errno));
        return false;
    }
    identity = IdentityOf(st);
    return true;
}

bool CanOpenFollowingLinks(const std::string& path)
{
    HostPlace place;
    if (!LocatePath(path, place))
        return false;
    // Links are followed here. O_NONBLOCK keeps a pipe from blocking the open until a writer
    // comes.
    int fd = place.pinRoot ? ::openat(place.pinFd, ".", O_RDONLY | O_CLOEXEC | O_NONBLOCK)
                           : ::openat(place.dir, place.name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        SetLastError(ErrorFromErrno(errno));
        return false;
    }
    ::close(fd);
    return true;
}

bool FileExists(const std::string& path)
{
    HostPlace place;
    struct stat st {};
    // The last link is followed, and anything that is not a folder counts, pipes and devices too.
    return LocatePath(path, place) && FollowedStatus(place, st) && !S_ISDIR(st.st_mode);
}

bool IsOwnPlainFile(const std::string& path)
{
    HostPlace place;
    if (!LocatePath(path, place) || !PlaceStatus(place))
        return false;
    // Taken by lstat, so a link, even to a plain file, is not one.
    return S_ISREG(place.status.st_mode) && EntryChangeRefusal(place.status) == ChangeRefusal::None;
}

bool DirectoryExists(const std::string& path)
{
    HostPlace place;
    struct stat st {};
    // A link to a folder counts as a folder.
    return LocatePath(path, place) && FollowedStatus(place, st) && S_ISDIR(st.st_mode);
}

unsigned GetDriveType(const std::string& rootPath)
{
    if (rootPath.size() < 2 || rootPath[1] != ':')
        return DRIVE_NO_ROOT_DIR;
    auto drive = FindDrive(rootPath[0]);
    if (!drive)
        return DRIVE_NO_ROOT_DIR;
    // A CD-ROM drive reports its type even when its host folder is absent; any other drive needs
    // its host folder.
    if (drive->type == DRIVE_CDROM)
        return DRIVE_CDROM;
    std::error_code ec;
    if (!fs::is_directory(drive->hostRoot, ec))
        return DRIVE_NO_ROOT_DIR;
    return drive->type;
}

bool GetVolumeLabel(const std::string& rootPath, std::string& label)
{
    // DriveOfRootPath is left to set the last error for an unknown drive.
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
    // The mode is only remembered. The first call returns 0, and each call after it returns what
    // the one before it set.
    static unsigned current = 0;
    unsigned previous = current;
    current = mode;
    return previous;
}

bool ReadFileHead(const std::string& path, std::size_t limit, std::string& data, std::uint64_t& size)
{
    HostPlace place;
    if (!LocatePath(path, place))
        return false;
    // Below a pin a link in the file's place is not followed.
    int fd = place.pinRoot ? -1
                           : ::openat(place.dir, place.name.c_str(),
                                      O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (place.pinned ? O_NOFOLLOW : 0));
    // A pin's root is a folder, so it fails as one would.
    if (place.pinRoot)
        errno = EISDIR;
    if (fd < 0) {
        int err = errno;
        // ELOOP comes from O_NOFOLLOW meeting a link below a pin and is reported as access denied.
        SetLastError(err == ENOENT || err == ENOTDIR ? MissingPathError(place.host)
                     : err == ELOOP                  ? ERROR_ACCESS_DENIED
                                                     : ErrorFromErrno(err));
        return false;
    }
    struct stat st {};
    // Only a plain file is read. A pipe opened without blocking is refused here too.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    // The size is fstat's at open time. The caller compares it with the bytes actually read.
    size = static_cast<std::uint64_t>(st.st_size);
    data.clear();
    char buf[1 << 16];
    while (data.size() < limit) {
        // Reads in 64 KiB chunks, never past the limit: a limit of 100000 takes 65536 bytes, then
        // 34464.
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

// With a limit of 10, up to 11 bytes are read. A 10-byte file that grew to 11 gives 11 bytes and
// fails as too large, and so does one that fstat already measures above 10.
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
    HostPlace place;
    if (!LocatePath(path, place))
        return false;
    // Only a plain file is replaced: a rename over a pipe or a device node would take the
    // node away from whatever uses it. A link is replaced itself, whatever it leads to.
    struct stat st {};
    const bool present = PlaceStatus(place);
    // A missing target is allowed and will be created. The last error that PlaceStatus set for it
    // is left to the replace to overwrite.
    const bool plainOrLink = present && (S_ISREG(place.status.st_mode) || S_ISLNK(place.status.st_mode));
    if (place.pinRoot || (present && !plainOrLink) ||
        (present && S_ISLNK(place.status.st_mode) && FollowedStatus(place, st) && !S_ISREG(st.st_mode))) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    // The new data is written through the entry's folder descriptor, with mode 0644 and the
    // ".~tmp" suffix passed as they stand.
    return ReplaceFileAtomicAt(place.dir, place.name, data, 0644, ".~tmp");
}

bool GetFileSize(const std::string& path, std::uint64_t& size)
{
    HostPlace place;
    if (!LocatePath(path, place))
        return false;
    struct stat st {};
    if (!ReadStatus(place, st))
        return false;
    // A folder or pipe has no file size to Windows here. Below a pin, a link also lands here,
    // since its lstat is used.
    if (!S_ISREG(st.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    size = static_cast<std::uint64_t>(st.st_size);
    return true;
}

int OpenFileForReading(const std::string& path)
{
    HostPlace place;
    if (!LocatePath(path, place))
        return -1;
    // A pin's root is a folder and cannot be opened as a file.
    if (place.pinRoot) {
        SetLastError(ERROR_ACCESS_DENIED);
        return -1;
    }
    // O_NONBLOCK: a pipe would otherwise wait for a writer for good. Below a pin a link in the
    // file's place is not followed.
    int fd = ::openat(place.dir, place.name.c_str(),
                      O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (place.pinned ? O_NOFOLLOW : 0));
    if (fd < 0) {
        const int err = errno;
        SetLastError(err == ENOENT || err == ENOTDIR ? MissingPathError(place.host)
                     : err == ELOOP                  ? ERROR_ACCESS_DENIED
                                                     : ErrorFromErrno(err));
        return -1;
    }
    return KeepIfPlainFile(fd);
}

std::string NotPlainFileReason(const std::string& path)
{
    HostPlace place;
    // The system's text without its full stop, so that the reason can stand inside a sentence.
    auto cannotRead = [] {
        const DWORD err = GetLastError();
        // A missing file or folder gets one short text instead of the system's message.
        if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND)
            return std::string("it is missing");
        std::string text = SystemErrorText(err);
        if (!text.empty() && text.back() == '.')
            text.pop_back();
        return "it cannot be read (" + text + ")";
    };
    if (!LocatePath(path, place))
        return cannotRead();
    struct stat st {};
    if (!ReadStatus(place, st))
        return cannotRead();
    // An empty string means the path is a plain file; otherwise the text reads like "it is a pipe
    // (FIFO), not a plain file".
    return S_ISREG(st.st_mode) ? std::string() : KindText(st.st_mode) + ", not a plain file";
}

int OpenUnnamedFile(const std::string& windowsFolder)
{
    HostPlace place;
    if (!LocatePath(windowsFolder, place))
        return -1;
    UniqueFd folder(OpenPlaceFolder(place));
    if (!folder.Valid()) {
        SetLastError(ErrorFromErrno(errno));
        return -1;
    }
    // O_TMPFILE creates a file with no name in the folder, mode 0600, open for reading and
    // writing.
    int fd = ::openat(folder.Get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0)
        SetLastError(ErrorFromErrno(errno));
    return fd;
}

WritableFile::~WritableFile() { Close(); }

bool WritableFile::Open(const std::string& path, Disposition disposition)
{
    // Any file already open is closed first, so one object can be reused.
    Close();
    HostPlace place;
    if (!LocatePath(path, place))
        return false;
    if (place.pinRoot) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    const bool create = disposition == Disposition::CreateAlways;
    int fd = OpenFileForWriting(place.dir, place.name, create, place.pinned);
    if (fd < 0) {
        // The writer's not-found errors are replaced by the one that tells a missing file from a
        // missing folder above it.
        if (GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND)
            SetLastError(MissingPathError(place.host));
        return false;
    }
    // Emptied only once it is known to be a plain file.
    if (create && ::ftruncate(fd, 0) != 0) {
        SetLastError(ErrorFromErrno(errno));
        ::close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

bool WritableFile::Seek(std::int64_t position)
{
    // A closed file fails with ERROR_INVALID_HANDLE instead of an errno code.
    if (fd_ < 0 || ::lseek(fd_, static_cast<off_t>(position), SEEK_SET) < 0) {
        SetLastError(fd_ < 0 ? ERROR_INVALID_HANDLE : ErrorFromErrno(errno));
        return false;
    }
    return true;
}

bool WritableFile::Resize(std::int64_t size)
{
    if (fd_ < 0 || ::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
        SetLastError(fd_ < 0 ? ERROR_INVALID_HANDLE : ErrorFromErrno(errno));
        return false;
    }
    return true;
}

bool WritableFile::Write(const char* data, std::size_t n)
{
    if (fd_ < 0 || !WriteAllData(fd_, std::string_view(data, n))) {
        SetLastError(fd_ < 0 ? ERROR_INVALID_HANDLE : ErrorFromErrno(errno));
        return false;
    }
    return true;
}

bool WritableFile::Close()
{
    if (fd_ < 0)
        return true;
    const int fd = fd_;
    // The descriptor is dropped before close, so a failed close is never retried on a number that
    // may already be reused. EINTR counts as closed.
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) {
        SetLastError(ErrorFromErrno(errno));
        return false;
    }
    return true;
}

bool CreateDirectory(const std::string& path)
{
    HostPlace place;
    if (!LocatePath(path, place))
        return false;
    // A pin's root already exists, so it fails as EEXIST would.
    if (place.pinRoot || ::mkdirat(place.dir, place.name.c_str(), 0755) != 0) {
        if (place.pinRoot)
            errno = EEXIST;
        int err = errno;
        // ENOENT means a folder above is missing, hence ERROR_PATH_NOT_FOUND.
        SetLastError(err == ENOENT ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(err));
        return false;
    }
    return true;
}

bool ForceDirectories(const std::string& path)
{
    HostPlace place;
    if (!LocatePath(path, place))
        return false;
    // Outside a pin, every missing level of the host path is made at once.
    if (!place.pinned) {
        if (!MakeFolders(place.host, 0755)) {
            SetLastError(ErrorFromErrno(errno));
            return false;
        }
        return true;
    }
    if (place.pinRoot || DirectoryExists(path))
        return true;
    // Below a pin each missing level is made in turn through the one above it.
    std::string parent = path;
    // Trailing separators are dropped first, so "C:\a\b\" yields the parent "C:\a", made before
    // "C:\a\b\" itself.
    while (!parent.empty() && (parent.back() == '\\' || parent.back() == '/'))
        parent.pop_back();
    std::size_t cut = parent.find_last_of("\\/");
    if (cut != std::string::npos && !ForceDirectories(parent.substr(0, cut)))
        return false;
    // A level that appeared meanwhile counts as made.
    return CreateDirectory(path) || GetLastError() == ERROR_ALREADY_EXISTS;
}

namespace {

// Removes the place's entry itself: a folder (empty) or anything else. Below a pin the name
// is removed in the folder the lookup opened, so nothing is followed.
bool UnlinkPlace(const HostPlace& place, bool folder)
{
    // AT_REMOVEDIR removes an empty folder. Without it, unlinkat removes the entry, a link as the
    // link itself.
    if (::unlinkat(place.dir, place.name.c_str(), folder ? AT_REMOVEDIR : 0) != 0) {
        SetLastError(ErrorFromErrno(errno));
        return false;
    }
    return true;
}

}  // namespace

bool DeleteFile(const std::string& path)
{
    HostPlace place;
    if (!LocatePath(path, place) || !PlaceStatus(place))
        return false;
    const struct stat& ls = place.status;
    // A folder, or a link to one, is no file to Windows' DeleteFile.
    struct stat st {};
    // The link check follows the link; a link to a file, or one whose target is missing, is
    // deleted as the link.
    if (place.pinRoot || S_ISDIR(ls.st_mode) || (S_ISLNK(ls.st_mode) && FollowedStatus(place, st) && S_ISDIR(st.st_mode))) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    // Windows refuses to delete a read-only file.
    if (!S_ISLNK(ls.st_mode) && !(ls.st_mode & S_IWUSR)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    return UnlinkPlace(place, false);
}

bool RemoveDirectory(const std::string& path)
{
    HostPlace place;
    if (!LocatePath(path, place) || !PlaceStatus(place))
        return false;
    // A folder link is removed as the link itself, never its target's contents.
    if (S_ISLNK(place.status.st_mode)) {
        struct stat st {};
        // A link to anything but a folder, or one whose target is missing, is not a folder to
        // remove.
        if (!FollowedStatus(place, st) || !S_ISDIR(st.st_mode)) {
            SetLastError(ERROR_DIRECTORY);
            return false;
        }
        return UnlinkPlace(place, false);
    }
    // A pin's root with no folder descriptor above it cannot be removed by name.
    if (place.pinRoot && place.dir < 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    // A plain file fails here with the error unlinkat gives for a non-folder.
    return UnlinkPlace(place, true);
}

bool CopyFile(const std::string& from, const std::string& to, bool failIfExists)
{
    std::string data;
    // The whole source is read into memory first, so a missing or unreadable source fails before
    // the target is looked at.
    if (!ReadWholeFile(from, data))
        return false;
    if (failIfExists && (FileExists(to) || DirectoryExists(to))) {
        SetLastError(ERROR_FILE_EXISTS);
        return false;
    }
    // Without failIfExists, an existing plain file or link at the target is replaced.
    return WriteFileAtomic(to, data);
}

std::string ExtractFilePath(const std::string& path)
{
    // Keeps everything up to the last separator or colon: "C:\a\b.txt" gives "C:\a\", "C:x" gives
    // "C:", and a bare name gives "".
    std::size_t i = path.find_last_of("\\:/");
    return i == std::string::npos ? std::string() : path.substr(0, i + 1);
}

std::string ExtractFileName(const std::string& path)
{
    std::size_t i = path.find_last_of("\\:/");
    // "C:\a\b.txt" gives "b.txt"; a path ending in a separator gives "".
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
    // Only a backslash counts; "" becomes "\" and "C:/" becomes "C:/\".
    if (!path.empty() && path.back() == '\\')
        return path;
    return path + "\\";
}

std::string ExcludeTrailingBackslash(const std::string& path)
{
    // Only one trailing backslash is removed: "C:\a\\" becomes "C:\a\".
    if (!path.empty() && path.back() == '\\')
        return path.substr(0, path.size() - 1);
    return path;
}

}  // namespace win
