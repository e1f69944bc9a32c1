// Test helper: what another local user (uid and gid 65534) does, in a child process.
#pragma once
#include <functional>
#include <sys/types.h>

// A child process that drops to the other user and runs the work until it returns or the
// object goes (the child is killed then). The child is forked from a process with threads:
// the work may make system calls only (no allocation, no locks); prepare its data before.
class OtherUserProcess {
public:
    explicit OtherUserProcess(const std::function<void()>& work);
    ~OtherUserProcess();
    OtherUserProcess(const OtherUserProcess&) = delete;
    OtherUserProcess& operator=(const OtherUserProcess&) = delete;
    bool Started() const { return pid_ > 0; }
    // Waits for the work to end; whether it returned and the child dropped to the other user.
    bool Wait();

private:
    pid_t pid_ = -1;
};
