#include "OtherUser.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

bool AsOtherUser(uid_t uid, gid_t gid, const std::function<bool()>& work)
{
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        const bool dropped = ::setgroups(0, nullptr) == 0 && ::setresgid(gid, gid, gid) == 0 &&
                             ::setresuid(uid, uid, uid) == 0 && ::geteuid() == uid;
        ::_exit(dropped && work() ? 0 : 1);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
