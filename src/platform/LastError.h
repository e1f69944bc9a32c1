// The calling thread's Windows error code, set by every host-layer call that fails.
#pragma once
#include "WinTypes.h"

namespace win {

DWORD GetLastError();
void SetLastError(DWORD code);

// Maps a POSIX errno value to the nearest Windows error code.
DWORD ErrorFromErrno(int err);

}  // namespace win
