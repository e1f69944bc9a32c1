// Who could change a file, and who started Setup: what decides whether Setup may use a file with
// its own rights.
#pragma once
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace win {

// The user who started Setup through sudo or pkexec, when Setup runs as root.
struct InvokingUser {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;  // supplementary groups, the primary one among them
    std::string name;           // empty when the passwd database does not know the user
    std::string home;
};

// SUDO_UID, else PKEXEC_UID. The group and the supplementary groups come from the passwd and
// group databases; for a user they do not know, SUDO_GID is the group and there are no others.
// Empty when Setup does not run as root, when neither variable names a user other than root, or
// when the user's group cannot be told.
std::optional<InvokingUser> FindInvokingUser();

// The users whose files count as Setup's own: root, Setup's own user and, with invoker, the user
// who started Setup (for the setup's own folders, which that user brought).
std::vector<uid_t> TrustedOwners(bool invoker);

// Why someone other than the owners could change the file open at fd (any descriptor of it):
// it belongs to another user, its group or every user may write it, or an access-list entry
// for another user or for a group gives write under the mask. Empty when nobody else could.
std::string WhoElseCouldChange(int fd, const struct stat& status, const std::vector<uid_t>& owners);

// Whether this name is one of several names of the same file (a hard link), which then is also
// a file elsewhere, perhaps of another user. A folder's link count says nothing of the kind.
bool HasOtherNames(const struct stat& status);

// "user 1000 (name)", "group 100 (name)": how messages name a user or a group.
std::string UserText(uid_t uid);
std::string GroupText(gid_t gid);

}  // namespace win
