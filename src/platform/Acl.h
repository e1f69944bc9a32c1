// Access rights on files and folders: grants to well-known groups, kept as POSIX ACL entries.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "Pinned.h"
#include "WinTypes.h"

namespace win {

// Explicit-access values of the grants.
constexpr DWORD SET_ACCESS = 2;
constexpr DWORD OBJECT_INHERIT_ACE = 0x1;
constexpr DWORD CONTAINER_INHERIT_ACE = 0x2;
constexpr DWORD SUB_CONTAINERS_AND_OBJECTS_INHERIT = 0x3;
constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD GENERIC_EXECUTE = 0x20000000u;

// The canonical text of a SID string ("S-1-5-32-545"): "S", revision 1, an authority and up to
// 15 sub-authorities, all decimal. False (ERROR_INVALID_SID) for any other text.
bool ConvertStringSid(const std::string& text, std::string& canonical);

// Who a SID is on this host. Everyone (S-1-1-0) is the ACL's "other" entry; the local Users
// group (S-1-5-32-545) is the host group "users".
struct HostTrustee {
    bool everyone = false;  // the "other" entry
    unsigned gid = 0;       // the group, when not everyone
};
// False with ERROR_INVALID_SID for a malformed SID and ERROR_NONE_MAPPED for one that has no
// counterpart here (another SID, or the group is missing on the host).
bool LookupSidTrustee(const std::string& sid, HostTrustee& trustee);

// One trustee's part of a grant: the SID and the rights of mask (GENERIC_ALL = read, write and
// execute). granted and error are what the grant on the object itself gave this trustee.
struct FileGrant {
    std::string sid;
    DWORD mask = GENERIC_ALL;
    bool granted = false;
    DWORD error = ERROR_SUCCESS;
};

// Gives each trustee the rights of its mask on a file or folder, replacing what its ACL gave
// that trustee before, all of them in one pass: each entry's ACL is read, changed for every
// trustee and written once, through a descriptor of the entry. With inheritance (any of the
// inherit flags) a folder passes the entries on: every file and folder below it gets them too,
// without following links, and folders get them as default entries so that what is made in
// them later inherits them. Entries this program must not change (EntryChangeRefusal: a hard
// link, another user's, neither a file nor a folder) are left as they are, reported in
// leftUnchanged when given; links are left alone silently. Each grant's result is the grant on
// the object itself: not granted when the object is missing or left unchanged, its SID cannot
// be mapped or the object's own ACL cannot be written; an entry below that cannot be changed
// keeps its ACL and is no failure. The last error is the last trustee's error (ERROR_SUCCESS
// when it was granted). True when every trustee was granted.
bool GrantFileAccess(const std::string& path, std::vector<FileGrant>& grants, DWORD inheritance,
                     std::vector<LeftUnchanged>* leftUnchanged = nullptr);
// The same for one trustee: its result, with the last error set when it is false.
bool GrantFileAccess(const std::string& path, const std::string& sid, DWORD mask, DWORD inheritance,
                     std::vector<LeftUnchanged>* leftUnchanged = nullptr);

// Whether the host lets this process change a file's ACL: the seam where tests make an object
// refuse (running as root, nothing else refuses). The default allows every object.
class AclGate {
public:
    virtual ~AclGate() = default;
    virtual bool MayChange(const std::filesystem::path& host) = 0;
};
void SetAclGate(AclGate* gate);  // nullptr restores the default

}  // namespace win
