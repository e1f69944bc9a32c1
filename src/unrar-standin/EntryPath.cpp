// Whether an archive entry's name may be joined to the destination folder.
#include "EntryPath.h"

#include "TextCodec.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

namespace standin {

namespace {

// Splits on both separators and keeps empty pieces: "a//b/" gives "a", "", "b" and "".
std::vector<std::string> splitAny(const std::string& s) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : s) {
        if (c == '/' || c == '\\') {
            out.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    out.push_back(cur);
    return out;
}

// A name is rooted when it starts with a separator, or with a drive letter and a colon as in
// "C:x".
bool rooted(const std::string& s) {
    if (s.empty()) return false;
    if (s[0] == '/' || s[0] == '\\') return true;
    return s.size() >= 2 && std::isalpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}

}  // namespace

bool safeEntryComponents(const std::string& name, std::vector<std::string>& parts) {
    parts.clear();
    if (name.empty() || rooted(name) || name.find('\0') != std::string::npos || !isValidUtf8(name)) return false;
    for (std::string& part : splitAny(name)) {
        // Empty and "." pieces are dropped, but any ".." refuses the whole name. A name made only
        // of separators and dots, such as "./", leaves no parts and is refused.
        if (part.empty() || part == ".") continue;
        if (part == "..") return false;
        parts.push_back(std::move(part));
    }
    return !parts.empty();
}

bool safeLinkTarget(const std::vector<std::string>& linkParts, const std::string& target) {
    if (target.empty() || rooted(target) || target.find('\0') != std::string::npos || !isValidUtf8(target))
        return false;
    // The link's own folder depth is how far its leading ".." may climb.
    std::size_t depth = linkParts.empty() ? 0 : linkParts.size() - 1;
    // Every ".." must come before the first ordinary piece. For a link at a/b/l the depth is 2:
    // "../../x" passes, while "../../../x" and "x/../y" do not.
    bool descending = false;
    for (const std::string& part : splitAny(target)) {
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (descending || depth == 0) return false;
            --depth;
        } else {
            descending = true;
        }
    }
    return true;
}

int openFolderBelow(int rootFd, const std::vector<std::string>& parts, std::size_t count, bool create) {
    // Works on a duplicate, so the caller's rootFd stays open. Once an open fails the loop stops,
    // and -1 comes back with errno set.
    int fd = ::fcntl(rootFd, F_DUPFD_CLOEXEC, 0);
    for (std::size_t i = 0; i < count && fd >= 0; ++i) {
        // A folder that is already there is accepted and then opened like any other.
        if (create && ::mkdirat(fd, parts[i].c_str(), 0755) != 0 && errno != EEXIST) {
            int e = errno;
            ::close(fd);
            errno = e;
            return -1;
        }
        // O_NOFOLLOW with O_DIRECTORY makes the open fail at any step that is a symbolic link or
        // not a folder, rather than lead elsewhere.
        int next = ::openat(fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // errno is kept across close so the caller sees why the open failed.
        int e = errno;
        ::close(fd);
        errno = e;
        fd = next;
    }
    return fd;
}

// Creates missing parents first, like mkdir -p. Returns false when something other than a folder
// is found at path or at a parent.
bool makeFolders(const std::string& path) {
    if (path.empty()) return true;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    std::size_t slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !makeFolders(path.substr(0, slash))) return false;
    // EEXIST is accepted in case the folder appeared after the stat.
    return ::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
}

}  // namespace standin
