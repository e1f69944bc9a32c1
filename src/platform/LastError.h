// The calling thread's Windows error code, set by every host-layer call that fails.
#pragma once
#include <string>

#include "WinTypes.h"

namespace win {

DWORD GetLastError();
void SetLastError(DWORD code);

// Maps a POSIX errno value to the nearest Windows error code.
DWORD ErrorFromErrno(int err);

// The system's text for an error code, as a message box shows it after the failed step
// ("There is not enough space on the disk."); "Error N." for a code without one here.
std::string SystemErrorText(DWORD code);

}  // namespace win
