/*
 * Gives host files Windows-style attribute flags and sets them again: the flags come from an
 * entry's lstat status (link, folder, owner write bit, a leading dot) plus the hidden, system and
 * archive bits kept as text in the user.DOSATTRIB extended attribute. Reads go by path, by an
 * entry of an open folder or by a located place, and every one ends in AttributesFromStatus.
 * SetFileAttributes locates the path, then changes the owner write bit for read-only and writes or
 * removes the attribute for the other bits. Below a pin it works through a descriptor checked
 * against the looked-up entry.
 */
#include "Attributes.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "LastError.h"
#include "Machine.h"

namespace fs = std::filesystem;

namespace win {

namespace {

// Only these three bits are stored in or taken from the attribute; read-only always comes from the
// mode.
constexpr DWORD kDosBits = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
constexpr const char* kDosAttrName = "user.DOSATTRIB";

DWORD ParseDosBits(char* buf, ssize_t n)
{
    // A failed read passes a negative n and gives 0, as does text shorter than "0x" plus a digit.
    if (n <= 2 || buf[0] != '0' || (buf[1] != 'x' && buf[1] != 'X'))
        return 0;
    // Callers read at most sizeof(buf) - 1 bytes, so buf[n] is in range; the end mark stops
    // strtoul at what was read. Bits outside kDosBits are dropped.
    buf[n] = 0;
    return static_cast<DWORD>(std::strtoul(buf + 2, nullptr, 16)) & kDosBits;
}

// user.DOSATTRIB in its text form "0x..", as Samba and Wine write it.
DWORD ReadDosBits(const char* host)
{
    char buf[64] = {};
    // lgetxattr does not follow a link, so a link's own attribute is read.
    return ParseDosBits(buf, ::lgetxattr(host, kDosAttrName, buf, sizeof(buf) - 1));
}

}  // namespace

DWORD DosAttributesOf(int fd)
{
    char buf[64] = {};
    ssize_t n = ::fgetxattr(fd, kDosAttrName, buf, sizeof(buf) - 1);
    // An O_PATH descriptor is read through its path, which reaches exactly the object it holds.
    if (n < 0 && errno == EBADF)
        n = ::getxattr(DescriptorPath(fd).c_str(), kDosAttrName, buf, sizeof(buf) - 1);
    return ParseDosBits(buf, n);
}

namespace {

// The same for an entry of an open folder that is no link, opened without following one.
DWORD ReadDosBitsAt(int folder, const char* name)
{
    // O_PATH opens the entry without reading it, so a file without read permission still yields
    // its attribute.
    UniqueFd entry(::openat(folder, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!entry.Valid() || ::fstat(entry.Get(), &st) != 0 || S_ISLNK(st.st_mode))
        return 0;
    return DosAttributesOf(entry.Get());
}

}  // namespace

DWORD MissingPathError(const fs::path& host)
{
    std::error_code ec;
    fs::path parent = host.parent_path();
    // Only the last name is missing when the parent is empty or an existing folder
    // (ERROR_FILE_NOT_FOUND); otherwise a folder on the way is missing.
    return parent.empty() || fs::is_directory(parent, ec) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

DWORD AttributesFromStatus(const std::string& host, const struct stat& ls, bool linkToFolder, DWORD dosBits)
{
    DWORD attrs = 0;
    bool isDir = S_ISDIR(ls.st_mode);
    if (S_ISLNK(ls.st_mode)) {
        attrs |= FILE_ATTRIBUTE_REPARSE_POINT;
        // A link reports itself as a folder only when its target is one, never by its own mode.
        isDir = linkToFolder;
    } else if (!(ls.st_mode & S_IWUSR)) {
        attrs |= FILE_ATTRIBUTE_READONLY;
    }
    if (isDir)
        attrs |= FILE_ATTRIBUTE_DIRECTORY;
    std::size_t slash = host.rfind('/');
    std::string_view name = std::string_view(host).substr(slash == std::string::npos ? 0 : slash + 1);
    // "/a/.cache" gives the name ".cache" and is hidden; "." and ".." are not.
    if (!name.empty() && name[0] == '.' && name != "." && name != "..")
        attrs |= FILE_ATTRIBUTE_HIDDEN;
    attrs |= dosBits;
    // With no bit set the result is FILE_ATTRIBUTE_NORMAL, never 0.
    return attrs == 0 ? FILE_ATTRIBUTE_NORMAL : attrs;
}

namespace {

DWORD LstatFailed(const fs::path& host)
{
    // errno is saved first because MissingPathError's filesystem calls may change it.
    int err = errno;
    SetLastError(err == ENOENT || err == ENOTDIR ? MissingPathError(host) : ErrorFromErrno(err));
    return INVALID_FILE_ATTRIBUTES;
}

}  // namespace

DWORD HostFileAttributes(const fs::path& host)
{
    struct stat ls {};
    if (::lstat(host.c_str(), &ls) != 0)
        return LstatFailed(host);
    return HostFileAttributes(host.native(), ls);
}

DWORD HostFileAttributes(const std::string& host, const struct stat& ls)
{
    struct stat target {};
    // stat follows the link to learn whether its target is a folder; a broken link counts as a
    // file.
    bool linkToFolder = S_ISLNK(ls.st_mode) && ::stat(host.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
    return AttributesFromStatus(host, ls, linkToFolder, ReadDosBits(host.c_str()));
}

namespace {

DWORD EntryAttributes(int folder, const char* name, const std::string& host, const struct stat& ls, bool byDescriptor)
{
    struct stat target {};
    bool linkToFolder = S_ISLNK(ls.st_mode) && ::fstatat(folder, name, &target, 0) == 0 && S_ISDIR(target.st_mode);
    // Read by descriptor, a link gets no DOS bits; read by path, its own attribute is read without
    // following it.
    DWORD dos = byDescriptor ? (S_ISLNK(ls.st_mode) ? 0 : ReadDosBitsAt(folder, name)) : ReadDosBits(host.c_str());
    return AttributesFromStatus(host, ls, linkToFolder, dos);
}

}  // namespace

DWORD FolderEntryAttributes(int folder, const char* name, const std::string& host, bool byDescriptor)
{
    struct stat ls {};
    if (::fstatat(folder, name, &ls, AT_SYMLINK_NOFOLLOW) != 0)
        return LstatFailed(host);
    return EntryAttributes(folder, name, host, ls, byDescriptor);
}

DWORD PlaceAttributes(const HostPlace& place)
{
    if (!place.pinned)
        return HostFileAttributes(place.host, place.status);
    // The pin root itself has no folder and name, so its bits are read through the pin descriptor.
    if (place.pinRoot)
        return AttributesFromStatus(place.host, place.status, false, DosAttributesOf(place.pinFd));
    return EntryAttributes(place.dir, place.name.c_str(), place.host, place.status, true);
}

bool SetFileAttributes(const std::string& path, DWORD attributes)
{
    HostPlace place;
    if (!LocatePath(path, place))
        return false;
    if (!place.found) {
        // The lookup of a path outside a pin may have matched a name by its case only.
        if (place.pinned || ::lstat(place.host.c_str(), &place.status) != 0) {
            int err = place.pinned ? ENOENT : errno;
            SetLastError(err == ENOENT || err == ENOTDIR ? MissingPathError(place.host) : ErrorFromErrno(err));
            return false;
        }
    }
    const struct stat& ls = place.status;
    if (S_ISLNK(ls.st_mode)) {
        // Changing the mode would change the target's; a link keeps nothing of its own.
        if (attributes & (FILE_ATTRIBUTE_READONLY | kDosBits)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return false;
        }
        return true;
    }
    // Below a pin the entry is changed through a descriptor of it, so a link swapped in since
    // the lookup is never followed; elsewhere by its path, as the host does.
    UniqueFd entry;
    std::string target = place.host;
    if (place.pinned) {
        entry.Reset(place.pinRoot ? ::dup(place.pinFd)
                                  : ::openat(place.dir, place.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat now {};
        // A different inode or device means the entry was swapped since the lookup, and nothing is
        // changed.
        if (!entry.Valid() || ::fstat(entry.Get(), &now) != 0 || now.st_ino != ls.st_ino || now.st_dev != ls.st_dev) {
            SetLastError(entry.Valid() ? ERROR_ACCESS_DENIED : ErrorFromErrno(errno));
            return false;
        }
        target = DescriptorPath(entry.Get());
    }
    mode_t mode = ls.st_mode & 07777;
    // Setting read-only on 0664 gives 0444; clearing it on 0444 gives 0644, adding only the
    // owner's write bit.
    mode_t wanted = (attributes & FILE_ATTRIBUTE_READONLY) ? mode_t(mode & ~(S_IWUSR | S_IWGRP | S_IWOTH))
                                                           : mode_t(mode | S_IWUSR);
    // chmod is skipped when the mode already matches.
    if (wanted != mode && ::chmod(target.c_str(), wanted) != 0) {
        SetLastError(ErrorFromErrno(errno));
        return false;
    }
    DWORD dos = attributes & kDosBits;
    // A descriptor's path is itself a link to the object: only the following calls reach it.
    auto setAttr = place.pinned ? ::setxattr : ::lsetxattr;
    auto removeAttr = place.pinned ? ::removexattr : ::lremovexattr;
    if (dos != 0) {
        char text[16];
        // Stored as "0x" and hex digits of length n, without an end mark, which ParseDosBits reads
        // back.
        int n = std::snprintf(text, sizeof(text), "0x%x", static_cast<unsigned>(dos));
        if (setAttr(target.c_str(), kDosAttrName, text, static_cast<size_t>(n), 0) != 0) {
            SetLastError(ErrorFromErrno(errno));
            return false;
        }
    } else if (removeAttr(target.c_str(), kDosAttrName) != 0 && errno != ENODATA && errno != ENOTSUP) {
        SetLastError(ErrorFromErrno(errno));
        return false;
    }
    return true;
}

}  // namespace win
