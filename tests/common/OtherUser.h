// Test helper: what another local user of the machine does, in a forked child that drops to
// that user's ids (the tests run as root).
#pragma once
#include <functional>
#include <sys/types.h>

// Runs work in a child as uid and gid (group and user ids set with setresgid/setresuid, no
// supplementary groups); true when the ids could be dropped and work returned true.
bool AsOtherUser(uid_t uid, gid_t gid, const std::function<bool()>& work);

// A child process that drops to the other user (uid and gid 65534) and runs the work until it
// returns or the object goes (the child is killed then), while the test goes on. The child is
// forked from a process with threads: the work may make system calls only (no allocation, no
// locks); prepare its data before.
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
