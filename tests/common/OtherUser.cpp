#include "OtherUser.h"

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {
constexpr uid_t kOtherUser = 65534;
}

OtherUserProcess::OtherUserProcess(const std::function<void()>& work)
{
    pid_ = ::fork();
    if (pid_ != 0)
        return;
    if (::setresgid(kOtherUser, kOtherUser, kOtherUser) != 0 || ::setresuid(kOtherUser, kOtherUser, kOtherUser) != 0)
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
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return r > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

