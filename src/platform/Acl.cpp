#include "Acl.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <dirent.h>
#include <mutex>
#include <thread>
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

// Whether two lists hold the same entries, whatever their order.
bool SameEntries(Acl a, Acl b)
{
    auto order = [](const AclEntry& x, const AclEntry& y) {
        return x.tag != y.tag ? x.tag < y.tag : x.id != y.id ? x.id < y.id : x.perm < y.perm;
    };
    std::sort(a.begin(), a.end(), order);
    std::sort(b.begin(), b.end(), order);
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const AclEntry& x, const AclEntry& y) {
               return x.tag == y.tag && x.id == y.id && x.perm == y.perm;
           });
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
    const Acl before = access;
    SetEntries(access, grants);
    // An entry that has the grants already (an update of an earlier install) is not written again.
    if (!SameEntries(before, access) && !WriteAcl(fd, kAccessAcl, access))
        return false;
    if (!inherit || !S_ISDIR(st.st_mode))
        return true;
    Acl inherited;
    if (!ReadAcl(fd, kDefaultAcl, inherited))
        return false;
    const bool had = !inherited.empty();
    if (!had)
        inherited = access;
    const Acl old = inherited;
    SetEntries(inherited, grants);
    return (had && SameEntries(old, inherited)) || WriteAcl(fd, kDefaultAcl, inherited);
}

// Whether the gate lets the entry be changed; the host path is made only for a gate.
bool GateAllows(const std::string& host) { return !gGate || gGate->MayChange(host); }

// The grants passed on to everything below a folder, in one walk that a few threads share:
// each takes a folder, changes its entries through their own descriptors and hands the folders
// it finds to the others. Each entry is judged by its type as the folder lists it before it is
// opened and by its descriptor's status after: a link, a pipe or a device is never opened, one
// swapped in meanwhile is not changed, and nothing is followed. An entry that cannot be changed
// keeps what it had.
class GrantWalk {
public:
    GrantWalk(const std::vector<Grant>& grants, std::vector<LeftUnchanged>* leftUnchanged)
        : grants_(grants), leftUnchanged_(leftUnchanged)
    {
    }

    void Run(int folder, const std::string& windows, const std::string& host)
    {
        UniqueFd top(::dup(folder));
        if (!top.Valid())
            return;
        queue_.push_back({std::move(top), windows, host});
        // A few threads: the kernel's work per entry is small and mostly apart, so they add up.
        const unsigned n = std::clamp(std::thread::hardware_concurrency(), 1u, 6u);
        std::vector<std::thread> helpers;
        for (unsigned i = 1; i < n; ++i)
            helpers.emplace_back([this] { Work(); });
        Work();
        for (std::thread& t : helpers)
            t.join();
    }

private:
    struct Pending {
        UniqueFd fd;
        std::string windows, host;
    };

    void Work()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return !queue_.empty() || busy_ == 0; });
            if (queue_.empty())
                return;
            Pending next = std::move(queue_.front());
            queue_.pop_front();
            ++busy_;
            lock.unlock();
            Folder(next.fd.Get(), next.windows, next.host);
            next.fd.Reset();
            lock.lock();
            --busy_;
            wake_.notify_all();
        }
    }

    void Leave(const std::string& windows, const std::string& name, ChangeRefusal why)
    {
        if (!leftUnchanged_)
            return;
        std::lock_guard lock(mutex_);
        leftUnchanged_->push_back({windows + "\\" + WindowsNameOf(name), why});
    }

    bool Allows(const std::string& host)
    {
        if (!gGate)
            return true;
        std::lock_guard lock(mutex_);
        return GateAllows(host);
    }

    // Hands a folder to the other threads while few wait, else walks it here: the folders
    // waiting each hold a descriptor, and their number stays small.
    void Below(UniqueFd fd, const std::string& windows, const std::string& host)
    {
        {
            std::lock_guard lock(mutex_);
            if (queue_.size() < kWaitingFolders) {
                queue_.push_back({std::move(fd), windows, host});
                wake_.notify_one();
                return;
            }
        }
        Folder(fd.Get(), windows, host);
    }

    void Folder(int folder, const std::string& windows, const std::string& host)
    {
        std::vector<FolderEntry> entries;
        ListFolderEntries(folder, entries);
        for (const FolderEntry& entry : entries) {
            const char* name = entry.name.c_str();
            unsigned char type = entry.type;
            struct stat st {};
            if (type == DT_UNKNOWN) {
                if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                    continue;
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : DT_FIFO;
            }
            if (type == DT_LNK)
                continue;
            if (type != DT_DIR && type != DT_REG) {
                Leave(windows, entry.name, ChangeRefusal::NotFileOrFolder);
                continue;
            }
            const bool dir = type == DT_DIR;
            // A file's name is opened without waiting and without following a link: what it
            // leads to is judged by the descriptor before anything changes.
            UniqueFd fd(::openat(folder, name,
                                 (dir ? O_DIRECTORY : O_NONBLOCK | O_NOCTTY) | O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
            struct stat now {};
            if (!fd.Valid() || ::fstat(fd.Get(), &now) != 0 || (dir ? !S_ISDIR(now.st_mode) : !S_ISREG(now.st_mode)))
                continue;
            // Another user's folder keeps its own ACL; what this program made inside it still gets
            // the grants. A second name of a file elsewhere, or another user's file, is not changed.
            const ChangeRefusal why = EntryChangeRefusal(now);
            const std::string child = gGate ? host + "/" + entry.name : std::string();
            if (why != ChangeRefusal::None)
                Leave(windows, entry.name, why);
            else if (Allows(child))
                ApplyGrants(fd.Get(), now, true, grants_);
            if (dir)
                Below(std::move(fd), windows + "\\" + WindowsNameOf(entry.name), child);
        }
    }

    static constexpr std::size_t kWaitingFolders = 64;
    const std::vector<Grant>& grants_;
    std::vector<LeftUnchanged>* leftUnchanged_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Pending> queue_;
    int busy_ = 0;
};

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
        GrantWalk(mapped, leftUnchanged).Run(object.Get(), windows, place.host);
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
