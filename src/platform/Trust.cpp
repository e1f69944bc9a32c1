/*
 * Judges whether a file could be changed by anyone other than a set of trusted owners, and finds
 * the user who started the program as root through sudo or pkexec. FindInvokingUser reads that
 * user's id from the environment and fills in the group and supplementary groups from the passwd
 * and group databases. TrustedOwners puts root, the effective user and, optionally, that invoker
 * into one list. WhoElseCouldChange checks the owner against that list, then the file's access
 * list, and falls back to the mode bits only when the file system keeps no access list. UserText
 * and GroupText give the names the messages use.
 */
#include "Trust.h"

#include <acl/libacl.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <grp.h>
#include <memory>
#include <type_traits>
#include <pwd.h>
#include <sys/acl.h>
#include <unistd.h>

#include "Pinned.h"

namespace win {

namespace {

// A user id from the environment: decimal digits only, within range.
std::optional<uid_t> IdFromEnvironment(const char* name)
{
    const char* text = std::getenv(name);
    // An unset or empty variable gives no id, and so does any character below that is not a
    // decimal digit.
    if (!text || !*text)
        return std::nullopt;
    unsigned long long value = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9')
            return std::nullopt;
        value = value * 10 + static_cast<unsigned>(*p - '0');
        // Checked after every digit, so the scan ends at the first digit that brings the value to
        // the uid_t maximum or above: with a 32-bit uid_t, "4294967295" is refused.
        if (value >= static_cast<uid_t>(-1))
            return std::nullopt;
    }
    return static_cast<uid_t>(value);
}

// The passwd strings point into buffer, so the caller keeps buffer alive while it reads entry.
// Starting at 16 KiB, the buffer doubles while getpwuid_r reports ERANGE, up to 1 MiB. The result
// is false for an unknown user (no error, found null) and for any other error.
bool LookUpUser(uid_t uid, passwd& entry, std::vector<char>& buffer)
{
    passwd* found = nullptr;
    buffer.resize(16384);
    for (;;) {
        int err = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
        if (err == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        return err == 0 && found;
    }
}

bool Writes(acl_entry_t entry)
{
    acl_permset_t perms;
    // A permission set that cannot be read counts as not granting write.
    return acl_get_permset(entry, &perms) == 0 && acl_get_perm(perms, ACL_WRITE) == 1;
}

// The access list's own answer; nullopt when the file system keeps none.
std::optional<std::string> AclWriters(int fd, const struct stat& status, const std::vector<uid_t>& owners)
{
    acl_t raw = acl_get_fd(fd);
    if (!raw && errno == EBADF)  // an O_PATH descriptor
        raw = acl_get_file(DescriptorPath(fd).c_str(), ACL_TYPE_ACCESS);
    // Owns the list from here on, so every return below frees it with acl_free.
    std::unique_ptr<std::remove_pointer_t<acl_t>, int (*)(void*)> acl(raw, acl_free);
    if (!acl) {
        // A file system without access lists gives nullopt, which tells the caller to judge by the
        // mode bits; any other failure is itself reported as a reason.
        if (errno == ENOTSUP || errno == EOPNOTSUPP)
            return std::nullopt;
        return std::string("its access list cannot be read");
    }
    acl_entry_t entry;
    // A list without a mask entry keeps this true, so the owning group's write bit counts on its
    // own.
    bool maskWrites = true;
    for (int id = ACL_FIRST_ENTRY; acl_get_entry(acl.get(), id, &entry) == 1; id = ACL_NEXT_ENTRY) {
        acl_tag_t tag;
        if (acl_get_tag_type(entry, &tag) == 0 && tag == ACL_MASK)
            maskWrites = Writes(entry);
    }
    // The second pass runs once the mask is known. Other is tested before the mask because the
    // mask does not limit it. The owner's own entry reaches none of the branches, since the caller
    // has already checked the owner. A named user counts only when it is not in owners, while any
    // named group with write counts.
    for (int id = ACL_FIRST_ENTRY; acl_get_entry(acl.get(), id, &entry) == 1; id = ACL_NEXT_ENTRY) {
        acl_tag_t tag;
        if (acl_get_tag_type(entry, &tag) != 0)
            return std::string("its access list cannot be read");
        if (!Writes(entry))
            continue;
        if (tag == ACL_OTHER)
            return std::string("every user may change it");
        if (!maskWrites)
            continue;
        if (tag == ACL_GROUP_OBJ)
            return GroupText(status.st_gid) + " may change it";
        if (tag == ACL_USER) {
            auto* uid = static_cast<uid_t*>(acl_get_qualifier(entry));
            if (!uid)
                return std::string("its access list cannot be read");
            uid_t who = *uid;
            // The qualifier is a separate allocation, freed once the id is copied.
            acl_free(uid);
            if (std::find(owners.begin(), owners.end(), who) == owners.end())
                return UserText(who) + " may change it (access list)";
        } else if (tag == ACL_GROUP) {
            auto* gid = static_cast<gid_t*>(acl_get_qualifier(entry));
            if (!gid)
                return std::string("its access list cannot be read");
            gid_t who = *gid;
            acl_free(gid);
            return GroupText(who) + " may change it (access list)";
        }
    }
    // Empty means the access list was read and lets nobody else write.
    return std::string();
}

}  // namespace

std::optional<InvokingUser> FindInvokingUser()
{
    // Only a root process has an invoking user to find.
    if (::geteuid() != 0)
        return std::nullopt;
    std::optional<uid_t> uid = IdFromEnvironment("SUDO_UID");
    if (!uid)
        uid = IdFromEnvironment("PKEXEC_UID");
    // Root starting the program is no other user.
    if (!uid || *uid == 0)
        return std::nullopt;
    InvokingUser user;
    user.uid = *uid;
    passwd entry {};
    std::vector<char> buffer;
    if (LookUpUser(user.uid, entry, buffer)) {
        user.gid = entry.pw_gid;
        user.name = entry.pw_name ? entry.pw_name : "";
        user.home = entry.pw_dir ? entry.pw_dir : "";
        int n = 32;
        std::vector<gid_t> groups(static_cast<std::size_t>(n));
        // getgrouplist returns -1 when the array is too small and sets n to the count it needs; if
        // n does not grow, the size is doubled instead. For 40 groups: 32 is too few, n becomes 40
        // and the second call fits.
        while (::getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &n) < 0) {
            if (n <= static_cast<int>(groups.size()))
                n = static_cast<int>(groups.size()) * 2;
            groups.resize(static_cast<std::size_t>(n));
        }
        // Trims the array to the count actually filled.
        groups.resize(static_cast<std::size_t>(n));
        user.groups = groups;
    } else {
        // Only SUDO_GID is read here, even when the id came from PKEXEC_UID; without it, no user
        // is returned.
        std::optional<uid_t> gid = IdFromEnvironment("SUDO_GID");
        if (!gid)
            return std::nullopt;
        user.gid = static_cast<gid_t>(*gid);
        user.groups = {user.gid};
    }
    return user;
}

std::vector<uid_t> TrustedOwners(bool invoker)
{
    // Root is always trusted. A non-root effective user is added beside it, so root is never
    // listed twice.
    std::vector<uid_t> owners{0};
    if (::geteuid() != 0)
        owners.push_back(::geteuid());
    if (invoker)
        if (auto user = FindInvokingUser())
            owners.push_back(user->uid);
    return owners;
}

std::string WhoElseCouldChange(int fd, const struct stat& status, const std::vector<uid_t>& owners)
{
    // An owner outside the list is reported before any permission is looked at.
    if (std::find(owners.begin(), owners.end(), status.st_uid) == owners.end())
        return "it belongs to " + UserText(status.st_uid);
    // When the file system keeps access lists, their answer stands, the empty one included; the
    // mode bits below are read only when there are none.
    std::optional<std::string> byAcl = AclWriters(fd, status, owners);
    if (byAcl)
        return *byAcl;
    if (status.st_mode & S_IWOTH)
        return "every user may change it";
    if (status.st_mode & S_IWGRP)
        return GroupText(status.st_gid) + " may change it";
    return std::string();
}

// A folder's count includes the ".." of each subfolder, so only other kinds of file are judged by
// it.
bool HasOtherNames(const struct stat& status) { return !S_ISDIR(status.st_mode) && status.st_nlink > 1; }

std::string UserText(uid_t uid)
{
    passwd entry {};
    std::vector<char> buffer;
    // The number is always given; the name is appended only when the database knows the user.
    std::string text = "user " + std::to_string(uid);
    if (LookUpUser(uid, entry, buffer) && entry.pw_name)
        text += std::string(" (") + entry.pw_name + ")";
    return text;
}

std::string GroupText(gid_t gid)
{
    group entry {};
    group* found = nullptr;
    std::vector<char> buffer(16384);
    std::string text = "group " + std::to_string(gid);
    // Grows the same way as for users, doubling from 16 KiB while ERANGE is reported, up to 1 MiB.
    // On any other failure found stays null and only the number is shown.
    while (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (found && entry.gr_name)
        text += std::string(" (") + entry.gr_name + ")";
    return text;
}

}  // namespace win
