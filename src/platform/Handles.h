// Kernel objects: named mutexes and processes, behind Windows-style handles.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "WinTypes.h"

namespace win {

class KernelObject {
public:
    virtual ~KernelObject() = default;
};
using HANDLE = KernelObject*;

bool CloseHandle(HANDLE handle);

// A named mutex: an exclusive lock on a file named after the mutex in the machine folder's
// "mutexes" folder, held while a handle that created it is open; the kernel drops it when the
// process ends. When another handle already holds the name, the handle still comes back and
// the last error is ERROR_ALREADY_EXISTS (183), as on Windows. nullptr with the last error set
// when the file cannot be made or opened (a link or something other than a file in its place).
HANDLE CreateMutex(bool initialOwner, const std::string& name);
// The host file behind a mutex name.
std::filesystem::path MutexLockPath(const std::string& name);
bool ReleaseMutex(HANDLE mutex);

// Process start-up.
constexpr DWORD STARTF_USESHOWWINDOW = 0x1;
constexpr DWORD CREATE_NEW_CONSOLE = 0x10;
constexpr DWORD NORMAL_PRIORITY_CLASS = 0x20;

struct STARTUPINFO {
    DWORD cb = sizeof(STARTUPINFO);
    DWORD dwFlags = 0;
    int wShowWindow = 0;
};

struct PROCESS_INFORMATION {
    HANDLE hProcess = nullptr;
    HANDLE hThread = nullptr;
    DWORD dwProcessId = 0;
};

// Splits a command line by the Windows rules (the program name ends at the closing quote or
// the first blank; arguments with quotes and backslashes as the C runtime reads them).
std::vector<std::string> CommandLineToArgv(const std::string& commandLine);

// Starts the program named first on the command line (a Windows path) in the given current
// folder. A native executable (ELF, or a script with "#!") runs directly; a Windows
// executable ("MZ") runs through wine when wine is on PATH. False with the last error set when
// the program or folder is missing or the program cannot run here.
bool CreateProcess(const std::string& commandLine, DWORD creationFlags, const std::string& currentDirectory,
                   const STARTUPINFO& startup, PROCESS_INFORMATION& info);

// Starts a host program with an argument vector as given (no quoting, no path mapping).
bool CreateHostProcess(const std::vector<std::string>& argv, const std::filesystem::path& currentDirectory,
                       PROCESS_INFORMATION& info);

// The same in the folder an open descriptor holds: the child enters it by the descriptor, so no
// rename or link above it can send the program elsewhere. Its standard output and error go to
// the descriptor `output` when that is not -1.
bool CreateHostProcessAt(const std::vector<std::string>& argv, int folder, int output, PROCESS_INFORMATION& info);

// Waits for a process: WAIT_OBJECT_0 when it has ended, WAIT_TIMEOUT when the time ran out.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
// STILL_ACTIVE (259) while it runs; a process ended by signal N gives 128 + N.
bool GetExitCodeProcess(HANDLE process, DWORD& exitCode);
constexpr DWORD STILL_ACTIVE = 259;

void Sleep(DWORD milliseconds);

// The program a command line would run, as a host path; empty when none.
std::filesystem::path ResolveProgram(const std::string& windowsProgram);

// Finds a program on PATH; empty when absent.
std::filesystem::path FindOnPath(const std::string& name);

}  // namespace win
