#include "Acl.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <endian.h>
#include <fcntl.h>
#include <unistd.h>
#include <filesystem>
#include <grp.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <vector>

#include "LastError.h"
#include "Machine.h"

namespace fs = std::filesystem;

namespace win {

namespace {

bool AllDigits(const std::string& s)
{
    if (s.empty() || s.size() > 20)
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

std::vector<std::string> SplitDash(const std::string& s)
{
    std::vector<std::string> parts;
    std::size_t i = 0;
    for (;;) {
        std::size_t j = s.find('-', i);
        parts.push_back(s.substr(i, j == std::string::npos ? std::string::npos : j - i));
        if (j == std::string::npos)
            return parts;
        i = j + 1;
    }
}

std::string Decimal(const std::string& digits)
{
    std::size_t i = digits.find_first_not_of('0');
    return i == std::string::npos ? "0" : digits.substr(i);
}

// An ACL as the kernel keeps it in the extended attributes system.posix_acl_access and
// system.posix_acl_default: a version, then entries of tag, permissions and id, little-endian.
// Read and written through a descriptor of the entry, so no path is looked up again.
constexpr const char* kAccessAcl = "system.posix_acl_access";
constexpr const char* kDefaultAcl = "system.posix_acl_default";
constexpr std::uint32_t kAclVersion = 2;
constexpr std::uint32_t kNoId = 0xFFFFFFFFu;
enum : std::uint16_t { kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kGroup = 0x08, kMask = 0x10, kOther = 0x20 };
enum : std::uint16_t { kRead = 4, kWrite = 2, kExecute = 1 };

struct AclEntry {
    std::uint16_t tag;
    std::uint16_t perm;
    std::uint32_t id;
};
using Acl = std::vector<AclEntry>;

// The ACL a mode stands for.
Acl AclFromMode(mode_t mode)
{
    return {{kUserObj, static_cast<std::uint16_t>((mode >> 6) & 7), kNoId},
            {kGroupObj, static_cast<std::uint16_t>((mode >> 3) & 7), kNoId},
            {kOther, static_cast<std::uint16_t>(mode & 7), kNoId}};
}

// False with errno set; an entry without the attribute gives an empty list.
bool ReadAcl(int fd, const char* name, Acl& acl)
{
    acl.clear();
    std::vector<char> buf(4 + 8 * 32);
    ssize_t n;
    for (;;) {
        n = ::fgetxattr(fd, name, buf.data(), buf.size());
        if (n >= 0)
            break;
        if (errno == ENODATA)
            return true;
        if (errno != ERANGE)
            return false;
        ssize_t size = ::fgetxattr(fd, name, nullptr, 0);
        if (size < 0)
            return false;
        buf.resize(static_cast<std::size_t>(size) + 64);
    }
    std::uint32_t version;
    if (n < 4 || (n - 4) % 8 != 0 || (std::memcpy(&version, buf.data(), 4), le32toh(version) != kAclVersion)) {
        errno = EINVAL;
        return false;
    }
    for (ssize_t at = 4; at < n; at += 8) {
        AclEntry e;
        std::memcpy(&e.tag, buf.data() + at, 2);
        std::memcpy(&e.perm, buf.data() + at + 2, 2);
        std::memcpy(&e.id, buf.data() + at + 4, 4);
        acl.push_back({le16toh(e.tag), le16toh(e.perm), le32toh(e.id)});
    }
    return true;
}

// Writes the list in the order the kernel wants (by tag, then id). False with errno set.
bool WriteAcl(int fd, const char* name, Acl acl)
{
    std::sort(acl.begin(), acl.end(),
              [](const AclEntry& a, const AclEntry& b) { return a.tag != b.tag ? a.tag < b.tag : a.id < b.id; });
    std::vector<char> buf(4 + 8 * acl.size());
    const std::uint32_t version = htole32(kAclVersion);
    std::memcpy(buf.data(), &version, 4);
    std::size_t at = 4;
    for (const AclEntry& e : acl) {
        const std::uint16_t tag = htole16(e.tag), perm = htole16(e.perm);
        const std::uint32_t id = htole32(e.id);
        std::memcpy(buf.data() + at, &tag, 2);
        std::memcpy(buf.data() + at + 2, &perm, 2);
        std::memcpy(buf.data() + at + 4, &id, 4);
        at += 8;
    }
    return ::fsetxattr(fd, name, buf.data(), buf.size(), 0) == 0;
}

struct Grant {
    HostTrustee who;
    std::uint16_t perm;
};

// Puts each trustee's entry into the list, replacing the one it had; a named group entry
// brings the mask up to what the group class holds.
void SetEntries(Acl& acl, const std::vector<Grant>& grants)
{
    bool named = false;
    for (const Grant& g : grants) {
        const std::uint16_t tag = g.who.everyone ? kOther : kGroup;
        const std::uint32_t id = g.who.everyone ? kNoId : g.who.gid;
        auto it = std::find_if(acl.begin(), acl.end(), [&](const AclEntry& e) { return e.tag == tag && e.id == id; });
        if (it != acl.end())
            it->perm = g.perm;
        else
            acl.push_back({tag, g.perm, id});
        named = named || !g.who.everyone;
    }
    if (!named)
        return;
    std::uint16_t mask = 0;
    for (const AclEntry& e : acl)
        if (e.tag == kUser || e.tag == kGroupObj || e.tag == kGroup)
            mask |= e.perm;
    auto it = std::find_if(acl.begin(), acl.end(), [](const AclEntry& e) { return e.tag == kMask; });
    if (it != acl.end())
        it->perm = mask;
    else
        acl.push_back({kMask, mask, kNoId});
}

AclGate* gGate = nullptr;

// Changes the ACLs of an open entry whose status is st: its own entries and, for a folder
// that passes them on, its default entries (started from its new own ones when it has none).
// False with errno set.
bool ApplyGrants(int fd, const struct stat& st, bool inherit, const std::vector<Grant>& grants)
{
    Acl access;
    if (!ReadAcl(fd, kAccessAcl, access))
        return false;
    if (access.empty())
        access = AclFromMode(st.st_mode);
    SetEntries(access, grants);
    if (!WriteAcl(fd, kAccessAcl, access))
        return false;
    if (!inherit || !S_ISDIR(st.st_mode))
        return true;
    Acl inherited;
    if (!ReadAcl(fd, kDefaultAcl, inherited))
        return false;
    if (inherited.empty())
        inherited = access;
    SetEntries(inherited, grants);
    return WriteAcl(fd, kDefaultAcl, inherited);
}

// Where the walk is and what it reports.
struct Walk {
    const std::vector<Grant>& grants;
    std::vector<LeftUnchanged>* leftUnchanged;
};

// Whether the gate lets the entry be changed; the host path is made only for a gate.
bool GateAllows(const std::string& host) { return !gGate || gGate->MayChange(host); }

// Passes the grants on to everything below an open folder. Each entry is judged by its status
// before it is opened and again by the descriptor's: a link, a pipe or a device is never
// opened, one swapped in meanwhile is not changed, and nothing is followed. An entry that
// cannot be changed keeps what it had.
void GrantBelow(const Walk& walk, int folder, const std::string& windows, const std::string& host)
{
    std::vector<FolderEntry> entries;
    ListFolderEntries(folder, entries);
    for (const FolderEntry& entry : entries) {
        const char* name = entry.name.c_str();
        struct stat st {};
        if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(st.st_mode))
            continue;
        auto leave = [&](ChangeRefusal why) {
            if (walk.leftUnchanged)
                walk.leftUnchanged->push_back({windows + "\\" + WindowsNameOf(entry.name), why});
        };
        ChangeRefusal why = EntryChangeRefusal(st);
        if (why == ChangeRefusal::NotFileOrFolder || (why != ChangeRefusal::None && !S_ISDIR(st.st_mode))) {
            leave(why);
            continue;
        }
        const bool dir = S_ISDIR(st.st_mode);
        UniqueFd fd(::openat(folder, name,
                             (dir ? O_DIRECTORY : O_NONBLOCK | O_NOCTTY) | O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        struct stat now {};
        if (!fd.Valid() || ::fstat(fd.Get(), &now) != 0 || (now.st_mode & S_IFMT) != (st.st_mode & S_IFMT))
            continue;
        // Another user's folder keeps its own ACL; what this program made inside it still gets
        // the grants.
        why = EntryChangeRefusal(now);
        const std::string child = gGate ? host + "/" + entry.name : std::string();
        if (why != ChangeRefusal::None)
            leave(why);
        else if (GateAllows(child))
            ApplyGrants(fd.Get(), now, true, walk.grants);
        if (dir)
            GrantBelow(walk, fd.Get(), windows + "\\" + WindowsNameOf(entry.name), child);
    }
}

}  // namespace

bool ConvertStringSid(const std::string& text, std::string& canonical)
{
    auto parts = SplitDash(text);
    // S, revision, authority, 1 to 15 sub-authorities.
    bool ok = parts.size() >= 4 && parts.size() <= 18 && (parts[0] == "S" || parts[0] == "s") && parts[1] == "1";
    for (std::size_t i = 2; ok && i < parts.size(); ++i)
        ok = AllDigits(parts[i]) && std::stoull(parts[i]) <= (i == 2 ? 0xFFFFFFFFFFFFull : 0xFFFFFFFFull);
    if (!ok) {
        SetLastError(ERROR_INVALID_SID);
        return false;
    }
    canonical = "S-1";
    for (std::size_t i = 2; i < parts.size(); ++i)
        canonical += "-" + Decimal(parts[i]);
    return true;
}

bool LookupSidTrustee(const std::string& sid, HostTrustee& trustee)
{
    std::string canonical;
    if (!ConvertStringSid(sid, canonical))
        return false;
    if (canonical == "S-1-1-0") {
        trustee = HostTrustee{true, 0};
        return true;
    }
    if (canonical == "S-1-5-32-545") {
        struct group grp {};
        struct group* found = nullptr;
        std::vector<char> buf(16384);
        if (::getgrnam_r("users", &grp, buf.data(), buf.size(), &found) == 0 && found) {
            trustee = HostTrustee{false, static_cast<unsigned>(found->gr_gid)};
            return true;
        }
    }
    SetLastError(ERROR_NONE_MAPPED);
    return false;
}

bool GrantFileAccess(const std::string& path, std::vector<FileGrant>& grants, DWORD inheritance,
                     std::vector<LeftUnchanged>* leftUnchanged)
{
    // The object's failure is every trustee's; each trustee's own is its SID's.
    auto finish = [&grants]() {
        bool all = true;
        for (const FileGrant& g : grants)
            all = all && g.granted;
        SetLastError(grants.empty() ? ERROR_SUCCESS : grants.back().error);
        return all;
    };
    auto failAll = [&](DWORD error) {
        for (FileGrant& g : grants) {
            g.granted = false;
            if (g.error == ERROR_SUCCESS)
                g.error = error;
        }
        return finish();
    };
    for (FileGrant& g : grants) {
        g.granted = false;
        g.error = ERROR_SUCCESS;
    }
    HostPlace place;
    if (!LocatePath(path, place))
        return failAll(GetLastError());
    // The object itself: below a pin never a link in its place; elsewhere its path is followed.
    const int follow = place.pinned ? AT_SYMLINK_NOFOLLOW : 0;
    struct stat st {};
    const bool there = place.pinRoot ? ::fstat(place.pinFd, &st) == 0
                                     : ::fstatat(place.dir, place.name.c_str(), &st, follow) == 0;
    if (!there) {
        int err = errno;
        std::error_code ec;
        if (err == ENOENT || err == ENOTDIR)
            return failAll(fs::is_directory(fs::path(place.host).parent_path(), ec) ? ERROR_FILE_NOT_FOUND
                                                                                   : ERROR_PATH_NOT_FOUND);
        return failAll(ErrorFromErrno(err));
    }
    if (S_ISLNK(st.st_mode))
        return failAll(ERROR_ACCESS_DENIED);

    std::vector<Grant> mapped;
    for (FileGrant& g : grants) {
        Grant m{};
        if (!LookupSidTrustee(g.sid, m.who)) {
            g.error = GetLastError();
            continue;
        }
        const bool all = (g.mask & GENERIC_ALL) != 0;
        m.perm = static_cast<std::uint16_t>(((all || (g.mask & GENERIC_READ)) ? kRead : 0) |
                                            ((all || (g.mask & GENERIC_WRITE)) ? kWrite : 0) |
                                            ((all || (g.mask & GENERIC_EXECUTE)) ? kExecute : 0));
        mapped.push_back(m);
    }
    if (mapped.empty())
        return finish();
    if (const ChangeRefusal why = EntryChangeRefusal(st); why != ChangeRefusal::None) {
        if (leftUnchanged)
            leftUnchanged->push_back({path, why});
        return failAll(ERROR_ACCESS_DENIED);
    }
    const bool dir = S_ISDIR(st.st_mode);
    const int flags = (dir ? O_DIRECTORY : O_NONBLOCK | O_NOCTTY) | O_RDONLY | O_CLOEXEC;
    UniqueFd object(place.pinRoot ? ::openat(place.pinFd, ".", flags)
                                  : ::openat(place.dir, place.name.c_str(), flags | (place.pinned ? O_NOFOLLOW : 0)));
    struct stat now {};
    if (!object.Valid() || ::fstat(object.Get(), &now) != 0)
        return failAll(ErrorFromErrno(errno));
    if (now.st_dev != st.st_dev || now.st_ino != st.st_ino)
        return failAll(ERROR_ACCESS_DENIED);
    const bool inherit = (inheritance & SUB_CONTAINERS_AND_OBJECTS_INHERIT) != 0;
    if (!GateAllows(place.host))
        return failAll(ERROR_ACCESS_DENIED);
    errno = 0;
    if (!ApplyGrants(object.Get(), now, inherit, mapped))
        return failAll(ErrorFromErrno(errno ? errno : EINVAL));
    for (FileGrant& g : grants)
        g.granted = g.error == ERROR_SUCCESS;
    if (inherit && dir) {
        std::string windows = path;
        while (!windows.empty() && (windows.back() == '\\' || windows.back() == '/'))
            windows.pop_back();
        GrantBelow(Walk{mapped, leftUnchanged}, object.Get(), windows, place.host);
    }
    return finish();
}

bool GrantFileAccess(const std::string& path, const std::string& sid, DWORD mask, DWORD inheritance,
                     std::vector<LeftUnchanged>* leftUnchanged)
{
    std::vector<FileGrant> grants{{sid, mask}};
    return GrantFileAccess(path, grants, inheritance, leftUnchanged);
}

void SetAclGate(AclGate* gate) { gGate = gate; }

}  // namespace win
