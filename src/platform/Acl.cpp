#include "Acl.h"

#include <acl/libacl.h>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <filesystem>
#include <grp.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <vector>

#include "LastError.h"
#include "Machine.h"
#include "Pinned.h"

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

// One ACL that is changed in memory and written back.
class AclText {
public:
    explicit AclText(acl_t acl) : acl_(acl) {}
    ~AclText()
    {
        if (acl_)
            acl_free(acl_);
    }
    AclText(const AclText&) = delete;
    AclText& operator=(const AclText&) = delete;
    acl_t& get() { return acl_; }

private:
    acl_t acl_;
};

bool SetPerms(acl_entry_t entry, bool r, bool w, bool x)
{
    acl_permset_t perms;
    if (acl_get_permset(entry, &perms) != 0)
        return false;
    acl_clear_perms(perms);
    if (r)
        acl_add_perm(perms, ACL_READ);
    if (w)
        acl_add_perm(perms, ACL_WRITE);
    if (x)
        acl_add_perm(perms, ACL_EXECUTE);
    return acl_set_permset(entry, perms) == 0;
}

// Puts the trustee's entry into the ACL, replacing the one it had.
bool SetEntry(acl_t& acl, const HostTrustee& who, bool r, bool w, bool x)
{
    acl_entry_t entry;
    bool found = false;
    for (int id = ACL_FIRST_ENTRY; acl_get_entry(acl, id, &entry) == 1; id = ACL_NEXT_ENTRY) {
        acl_tag_t tag;
        if (acl_get_tag_type(entry, &tag) != 0)
            return false;
        if (who.everyone && tag == ACL_OTHER) {
            found = true;
            break;
        }
        if (!who.everyone && tag == ACL_GROUP) {
            auto* q = static_cast<gid_t*>(acl_get_qualifier(entry));
            bool same = q && *q == who.gid;
            if (q)
                acl_free(q);
            if (same) {
                found = true;
                break;
            }
        }
    }
    if (!found) {
        if (who.everyone)
            return false;  // every ACL has its "other" entry
        if (acl_create_entry(&acl, &entry) != 0 || acl_set_tag_type(entry, ACL_GROUP) != 0)
            return false;
        gid_t gid = who.gid;
        if (acl_set_qualifier(entry, &gid) != 0)
            return false;
    }
    if (!SetPerms(entry, r, w, x))
        return false;
    if (!who.everyone && acl_calc_mask(&acl) != 0)
        return false;
    return true;
}

struct Grant {
    HostTrustee who;
    bool r, w, x;
};

AclGate* gGate = nullptr;

bool GateRefuses(const fs::path& host)
{
    if (!gGate || gGate->MayChange(host))
        return false;
    SetLastError(ERROR_ACCESS_DENIED);
    return true;
}

// An object to change, held by a descriptor: its ACLs are read and written through the
// descriptor's path, which reaches exactly this object. host names it for the gate.
struct Object {
    int fd;
    std::string host;
    std::string Path() const { return DescriptorPath(fd); }
};

bool ApplyAccess(const Object& object, const Grant& g)
{
    if (GateRefuses(object.host))
        return false;
    errno = 0;
    const std::string path = object.Path();
    AclText acl(acl_get_file(path.c_str(), ACL_TYPE_ACCESS));
    if (!acl.get() || !SetEntry(acl.get(), g.who, g.r, g.w, g.x) ||
        acl_set_file(path.c_str(), ACL_TYPE_ACCESS, acl.get()) != 0) {
        SetLastError(ErrorFromErrno(errno ? errno : EINVAL));
        return false;
    }
    return true;
}

// A folder's default ACL: started from its access ACL when it has none yet.
bool ApplyDefault(const Object& object, const Grant& g)
{
    if (GateRefuses(object.host))
        return false;
    errno = 0;
    const std::string path = object.Path();
    AclText acl(acl_get_file(path.c_str(), ACL_TYPE_DEFAULT));
    if (acl.get() && acl_entries(acl.get()) == 0) {
        acl_free(acl.get());
        acl.get() = acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
    }
    if (!acl.get() || !SetEntry(acl.get(), g.who, g.r, g.w, g.x) ||
        acl_set_file(path.c_str(), ACL_TYPE_DEFAULT, acl.get()) != 0) {
        SetLastError(ErrorFromErrno(errno ? errno : EINVAL));
        return false;
    }
    return true;
}

// Passes the grant on to everything below an open folder. Entries are opened from their folder
// without following a link (a link, or one swapped in since the folder was read, is left
// alone: what it points at lies outside), and changed through their own descriptors. An entry
// that cannot be changed (another user's file) keeps what it had.
void GrantBelow(int folder, const std::string& host, const Grant& g)
{
    std::vector<std::string> names;
    ListFolderNames(folder, names);
    for (const std::string& name : names) {
        UniqueFd entry(::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (!entry.Valid() || ::fstat(entry.Get(), &st) != 0 || S_ISLNK(st.st_mode))
            continue;
        const Object object{entry.Get(), host + "/" + name};
        if (ApplyAccess(object, g) && S_ISDIR(st.st_mode))
            ApplyDefault(object, g);
        if (S_ISDIR(st.st_mode))
            GrantBelow(entry.Get(), object.host, g);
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

bool GrantFileAccess(const std::string& path, const std::string& sid, DWORD mask, DWORD inheritance)
{
    HostPlace place;
    if (!LocatePath(path, place))
        return false;
    // The object itself: below a pin never a link in its place; elsewhere its path is followed.
    UniqueFd object(place.pinRoot ? ::dup(place.pinFd)
                                  : ::openat(place.dir, place.name.c_str(),
                                             O_PATH | O_CLOEXEC | (place.pinned ? O_NOFOLLOW : 0)));
    struct stat st {};
    if (!object.Valid() || ::fstat(object.Get(), &st) != 0) {
        int err = errno;
        std::error_code ec;
        if (err == ENOENT || err == ENOTDIR)
            SetLastError(fs::is_directory(fs::path(place.host).parent_path(), ec) ? ERROR_FILE_NOT_FOUND
                                                                                 : ERROR_PATH_NOT_FOUND);
        else
            SetLastError(ErrorFromErrno(err));
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    Grant g{};
    if (!LookupSidTrustee(sid, g.who))
        return false;
    bool all = (mask & GENERIC_ALL) != 0;
    g.r = all || (mask & GENERIC_READ);
    g.w = all || (mask & GENERIC_WRITE);
    g.x = all || (mask & GENERIC_EXECUTE);

    bool inherit = (inheritance & SUB_CONTAINERS_AND_OBJECTS_INHERIT) != 0;
    // The result is the grant on the object itself: its own entry and, for a folder that
    // passes it on, its default entry.
    const Object top{object.Get(), place.host};
    if (!ApplyAccess(top, g))
        return false;
    if (!inherit || !S_ISDIR(st.st_mode))
        return true;
    if (!ApplyDefault(top, g))
        return false;
    GrantBelow(object.Get(), place.host, g);
    SetLastError(ERROR_SUCCESS);
    return true;
}

void SetAclGate(AclGate* gate) { gGate = gate; }

}  // namespace win
