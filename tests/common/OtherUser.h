// Test helper: a step done by another user of the machine, in a forked child that drops to
// that user's ids (the tests run as root).
#pragma once
#include <functional>
#include <sys/types.h>

// Runs work in a child as uid and gid (group and user ids set with setresgid/setresuid, no
// supplementary groups); true when the ids could be dropped and work returned true.
bool AsOtherUser(uid_t uid, gid_t gid, const std::function<bool()>& work);
