/*
 * Extends ContentSnapshot with each entry's owner, group and ACLs, and adds the root folder itself
 * as ".", so a change to the top folder's mode, owner or ACL is caught too.
 */
#include "VictimSnapshot.h"

#include <acl/libacl.h>
#include <sys/acl.h>
#include <sys/stat.h>

#include "TreeSnapshot.h"

namespace fs = std::filesystem;

namespace {

std::string AclText(const fs::path& p, acl_type_t type)
{
    acl_t acl = acl_get_file(p.c_str(), type);
    if (!acl)
        return "-";
    // Numeric ids keep the text independent of which user and group names the host knows.
    char* text = acl_to_any_text(acl, nullptr, ',', TEXT_NUMERIC_IDS);
    std::string out = text ? text : "?";
    acl_free(text);
    acl_free(acl);
    return out;
}

std::string Extra(const fs::path& p)
{
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0)
        return " gone";
    std::string out = " owner " + std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid);
    // Links get no ACL text, since acl_get_file would follow them and report the target's.
    if (S_ISLNK(st.st_mode))
        return out;
    out += " acl " + AclText(p, ACL_TYPE_ACCESS);
    if (S_ISDIR(st.st_mode))
        out += " default " + AclText(p, ACL_TYPE_DEFAULT);
    return out;
}

}  // namespace

std::map<std::string, std::string> VictimSnapshot(const fs::path& root)
{
    auto out = ContentSnapshot(root);
    for (auto& [rel, what] : out)
        what += Extra(root / rel);
    std::error_code ec;
    if (fs::exists(fs::symlink_status(root, ec))) {
        struct stat st {};
        ::lstat(root.c_str(), &st);
        out["."] = std::to_string(st.st_mode & 07777) + Extra(root);
    }
    return out;
}
