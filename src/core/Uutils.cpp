/*
 * Starts Windows-style child programs through the win layer, then waits blocked, waits while
 * handling Qt events, or lets them run. It also hashes files and tests for folders. Start builds
 * the quoted command line and fills a ProgramStart, whose reason the text helpers turn into
 * messages. Finish waits, reads the exit code and closes both handles. PumpUntilEnd adds event
 * handling to that wait, counting its rounds in gStats. Each pumping entry point resets gStats
 * first, so LastPumpStats describes only the latest pumped wait. A failed start gives -1;
 * otherwise the waiting runners give the child's exit code.
 */
#include "Uutils.h"

#include <QCoreApplication>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

#include "Files.h"
#include "Handles.h"
#include "LastError.h"
#include "Machine.h"
#include "Pinned.h"
#include "Trust.h"
#include "UCheckedFile.h"

namespace {
// passes counts event-handling rounds, and sleeps counts waits of up to 50 ms between them.
PumpStats gStats;

int32_t Start(const std::string& fileName, const std::string& args, const std::string& folder, uint16_t showState,
              win::PROCESS_INFORMATION& info, win::ProgramStart& start)
{
    win::STARTUPINFO si;
    // Only the show-window flag is set, so showState is the one startup setting passed on.
    si.dwFlags = win::STARTF_USESHOWWINDOW;
    si.wShowWindow = showState;
    // The folder is both the working folder and the prefix of the program path. CREATE_NEW_CONSOLE
    // gives a console child a window of its own.
    if (!win::CreateProcess(BuildCommandLine(fileName, args, folder), win::CREATE_NEW_CONSOLE | win::NORMAL_PRIORITY_CLASS,
                            folder, si, info, start))
        return -1;
    return 0;
}

int32_t Finish(win::PROCESS_INFORMATION& info)
{
    win::WaitForSingleObject(info.hProcess, win::INFINITE);
    win::DWORD code = 0;
    // The exit code is read while the process handle is still open; both handles are closed only
    // afterwards.
    win::GetExitCodeProcess(info.hProcess, code);
    win::CloseHandle(info.hProcess);
    win::CloseHandle(info.hThread);
    return static_cast<int32_t>(code);
}

int32_t PumpUntilEnd(win::PROCESS_INFORMATION& info)
{
    // A zero timeout only polls, so the loop runs exactly as long as the child is still running.
    while (win::WaitForSingleObject(info.hProcess, 0) == win::WAIT_TIMEOUT) {
        // Events are handled only when a Qt application exists, so this wait also works without
        // one.
        if (QCoreApplication::instance())
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        ++gStats.passes;
        // At most 50 ms between passes, but no longer than the program runs.
        win::WaitForSingleObject(info.hProcess, 50);
        ++gStats.sleeps;
    }
    return Finish(info);
}
}  // namespace

std::string BuildCommandLine(const std::string& fileName, const std::string& args, const std::string& folder)
{
    // No separator is added, so folder must end with a backslash. For example, "C:\Tmp\", "a.exe"
    // and "/s" give "\"C:\Tmp\a.exe\" /s".
    return "\"" + folder + fileName + "\" " + args;
}

int32_t RunProcessAndWait(const std::string& fileName, const std::string& args, const std::string& folder,
                          uint16_t showState, win::ProgramStart& start)
{
    win::PROCESS_INFORMATION info;
    if (Start(fileName, args, folder, showState, info, start) != 0)
        return -1;
    return Finish(info);
}

int32_t RunProcessAndWaitPumping(const std::string& fileName, const std::string& args, const std::string& folder,
                                 uint16_t showState, win::ProgramStart& start)
{
    gStats = {};
    win::PROCESS_INFORMATION info;
    if (Start(fileName, args, folder, showState, info, start) != 0)
        return -1;
    return PumpUntilEnd(info);
}

int32_t RunProcessNoWait(const std::string& fileName, const std::string& args, const std::string& folder,
                         uint16_t showState, win::ProgramStart& start)
{
    win::PROCESS_INFORMATION info;
    if (Start(fileName, args, folder, showState, info, start) != 0)
        return -1;
    // Both handles are closed at once while the child keeps running; 0 means only that it started.
    win::CloseHandle(info.hProcess);
    win::CloseHandle(info.hThread);
    return 0;
}

int32_t RunProcessAndWait(const std::string& fileName, const std::string& args, const std::string& folder,
                          uint16_t showState)
{
    // These overloads keep the ProgramStart local, so its reason is not passed back.
    win::ProgramStart start;
    return RunProcessAndWait(fileName, args, folder, showState, start);
}

int32_t RunProcessAndWaitPumping(const std::string& fileName, const std::string& args, const std::string& folder,
                                 uint16_t showState)
{
    win::ProgramStart start;
    return RunProcessAndWaitPumping(fileName, args, folder, showState, start);
}

int32_t RunProcessNoWait(const std::string& fileName, const std::string& args, const std::string& folder,
                         uint16_t showState)
{
    win::ProgramStart start;
    return RunProcessNoWait(fileName, args, folder, showState, start);
}

std::string StartRefusalText(const std::string& fileName, const win::ProgramStart& start)
{
    return "Setup will not start " + fileName + ", because " + start.reason + ".";
}

std::string InvokingUserRunText(const std::string& fileName, const win::ProgramStart& start)
{
    std::string text = fileName + " ran with the rights of " + win::UserText(start.ranAsUid) + ", who started Setup";
    // With fileName "x.exe", the text reads "x.exe ran with the rights of" and the user, then "who
    // started Setup". The reason is appended only when one is set.
    return start.reason.empty() ? text + "." : text + ", because " + start.reason + ".";
}

int32_t RunHostProcessAndWaitPumping(const std::vector<std::string>& argv, const std::filesystem::path& folder)
{
    gStats = {};
    win::PROCESS_INFORMATION info;
    // The argument list goes to the host directly, so no command line is built or quoted.
    if (!win::CreateHostProcess(argv, folder, info))
        return -1;
    return PumpUntilEnd(info);
}

int32_t WaitForProcessPumping(win::PROCESS_INFORMATION& info)
{
    gStats = {};
    return PumpUntilEnd(info);
}

PumpStats LastPumpStats() { return gStats; }

void FileMD5Hex(const std::string& path, std::string& hash)
{
    // A pipe put in the file's place is refused, never waited on.
    win::UniqueFd fd(win::OpenFileForReading(path));
    if (!fd.Valid())
        throw std::runtime_error("Cannot open file \"" + path + "\". " + win::SystemErrorText(win::GetLastError()));
    // The hash is read from the descriptor that was opened, not from a second open of the path.
    hash = DescriptorMD5Hex(fd.Get(), path);
}

std::string FileMD5Hex(const std::string& path)
{
    std::string hash;
    FileMD5Hex(path, hash);
    return hash;
}

bool DirExists(const std::string& path)
{
    win::DWORD attrs = win::GetFileAttributes(path);
    if (attrs == win::INVALID_FILE_ATTRIBUTES) {
        win::DWORD err = win::GetLastError();
        // Only the three not-found errors mean absent; any other failure, such as refused access,
        // counts as existing.
        return !(err == win::ERROR_FILE_NOT_FOUND || err == win::ERROR_PATH_NOT_FOUND || err == win::ERROR_INVALID_NAME);
    }
    // Without a reparse point, the directory attribute alone decides.
    if (!(attrs & win::FILE_ATTRIBUTE_REPARSE_POINT))
        return (attrs & win::FILE_ATTRIBUTE_DIRECTORY) != 0;
    // For a link, the target must open when links are followed; a link leading nowhere is no
    // folder.
    if (!win::CanOpenFollowingLinks(path))
        return false;
    return (attrs & win::FILE_ATTRIBUTE_DIRECTORY) != 0;
}
