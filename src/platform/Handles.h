// Kernel objects: named mutexes and processes, behind Windows-style handles.
#pragma once
#include <filesystem>
#include <functional>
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

// How a program is to be started, and what became of the start.
//
// Every start follows one rule. The program file is opened once, without a link below a pinned
// folder, and what runs is that descriptor: a native program is executed from it, a script's
// interpreter and wine get its /proc path, and the start folder is a descriptor too. A name with
// more than one link is never started. The program runs with Setup's rights only when nobody but
// Setup's user could change the file (its owner, mode bits and access list); otherwise it runs
// with the rights of the user who started Setup through sudo or pkexec, and where there is no
// such user it is refused.
struct ProgramStart {
    // The product the user starts at the end: the user's own start, so it runs with the rights of
    // the user who started Setup (Setup's own, by the rule, when nobody did).
    bool asInvokingUser = false;
    // A program in the setup's own folders: a file of the user who started Setup counts as
    // Setup's own.
    bool invokerFilesTrusted = false;
    // Runs on the opened program after the judgement and before anything starts or changes; a
    // reason it gives refuses the start.
    std::function<std::string(int fd)> check;

    // Set by the start. refused: the rule, the check or the rights of the user who started Setup
    // did not let it run; reason says why. A program that ran with the invoking user's rights
    // has ranAsInvokingUser set, and reason says why it did not run with Setup's.
    bool refused = false;
    std::string reason;
    bool ranAsInvokingUser = false;
    unsigned ranAsUid = 0;
};

// Starts the program named first on the command line (a Windows path) in the given current
// folder, by the rule above. A native executable (ELF, or a script with "#!") runs directly; a
// Windows executable ("MZ") runs through wine when wine is on PATH. False with the last error
// set when the program or folder is missing, the program cannot run here or it was refused
// (ERROR_ACCESS_DENIED, with start.refused set); a child that could not be set up is reported
// as such, never as a start.
bool CreateProcess(const std::string& commandLine, DWORD creationFlags, const std::string& currentDirectory,
                   const STARTUPINFO& startup, PROCESS_INFORMATION& info, ProgramStart& start);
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
