// Process runners, folder test and file hash that the pages and the install engine use.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "Handles.h"

// The command line: quote, folder, file name, quote, blank, arguments. The folder is also the
// program's current folder, so callers pass it with its trailing backslash.
std::string BuildCommandLine(const std::string& fileName, const std::string& args, const std::string& folder);

// Every runner starts the program by the host layer's one rule (win::ProgramStart): from the
// file that was opened and judged, with Setup's rights only when nobody else could have changed
// it. The forms with a ProgramStart say how to judge it and tell what became of the start; a
// program refused by the rule counts as not started (-1) and start.reason says why.

// Starts the program and waits for its end without processing window messages.
// The exit code, or -1 when the program could not be started.
int32_t RunProcessAndWait(const std::string& fileName, const std::string& args, const std::string& folder,
                          uint16_t showState);
int32_t RunProcessAndWait(const std::string& fileName, const std::string& args, const std::string& folder,
                          uint16_t showState, win::ProgramStart& start);
// Starts the program and waits, processing window messages every 50 ms.
int32_t RunProcessAndWaitPumping(const std::string& fileName, const std::string& args, const std::string& folder,
                                 uint16_t showState);
int32_t RunProcessAndWaitPumping(const std::string& fileName, const std::string& args, const std::string& folder,
                                 uint16_t showState, win::ProgramStart& start);
// Starts the program and returns at once: 0 when started, -1 when not.
int32_t RunProcessNoWait(const std::string& fileName, const std::string& args, const std::string& folder,
                         uint16_t showState);
int32_t RunProcessNoWait(const std::string& fileName, const std::string& args, const std::string& folder,
                         uint16_t showState, win::ProgramStart& start);

// The message for a program that the start rule refused: "Setup will not start FILE, because
// REASON."
std::string StartRefusalText(const std::string& fileName, const win::ProgramStart& start);
// The log line for a program that ran with the rights of the user who started Setup.
std::string InvokingUserRunText(const std::string& fileName, const win::ProgramStart& start);

// Runs a host program with an argument vector as given (no command line to quote) and waits,
// processing window messages every 50 ms. The exit code, or -1 when it could not be started.
int32_t RunHostProcessAndWaitPumping(const std::vector<std::string>& argv, const std::filesystem::path& folder);

// Waits for a process started elsewhere, processing window messages every 50 ms, and closes its
// handles; its exit code.
int32_t WaitForProcessPumping(win::PROCESS_INFORMATION& info);

// MD5 of the whole file as 32 upper-case hexadecimal digits. Throws when the file cannot be
// opened or read (the caller's handler guard reports it).
void FileMD5Hex(const std::string& path, std::string& hash);
std::string FileMD5Hex(const std::string& path);

// Whether a folder exists: missing paths and bad names give false, other errors true; a link
// counts when it can be followed and carries the folder attribute.
bool DirExists(const std::string& path);

// How often the pumping wait looks at the process; counted by tests.
struct PumpStats {
    int passes = 0;  // message-processing passes
    int sleeps = 0;
};
PumpStats LastPumpStats();
