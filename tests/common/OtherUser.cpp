/*
 * Forks children that leave root for another user's ids before running test work. AsOtherUser
 * waits for its child and counts success only on a zero exit. OtherUserProcess leaves its child
 * running until Wait collects it, or until the destructor kills and reaps it.
 */
#include "OtherUser.h"

#include <cerrno>
#include <csignal>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr uid_t kOtherUser = 65534;

// In the child: takes the other user's ids, and only those.
bool DropTo(uid_t uid, gid_t gid)
{
    // Groups and gid must change first, because after setresuid drops root they can no longer be
    // changed. The geteuid check confirms the drop.
    return ::setgroups(0, nullptr) == 0 && ::setresgid(gid, gid, gid) == 0 && ::setresuid(uid, uid, uid) == 0 &&
           ::geteuid() == uid;
}

bool ExitedWell(pid_t child)
{
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(child, &status, 0);
    } while (r < 0 && errno == EINTR);
    return r > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

bool AsOtherUser(uid_t uid, gid_t gid, const std::function<bool()>& work)
{
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0)
        ::_exit(DropTo(uid, gid) && work() ? 0 : 1);
    return ExitedWell(child);
}

OtherUserProcess::OtherUserProcess(const std::function<void()>& work)
{
    pid_ = ::fork();
    if (pid_ != 0)
        return;
    if (!DropTo(kOtherUser, kOtherUser))
        ::_exit(2);
    work();
    ::_exit(0);
}

OtherUserProcess::~OtherUserProcess()
{
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
}

bool OtherUserProcess::Wait()
{
    if (pid_ <= 0)
        return false;
    const pid_t child = pid_;
    // Cleared before waiting, so the destructor neither kills nor reaps a child that is already
    // collected.
    pid_ = -1;
    return ExitedWell(child);
}
