/*
 * Keeps one Windows error code per thread, maps errno values onto Windows codes and gives the
 * message text for a code. GetLastError and SetLastError only read and store the thread_local
 * value, so a failure in one thread never shows in another. ErrorFromErrno and SystemErrorText are
 * plain lookups.
 */
#include "LastError.h"

#include <cerrno>

namespace win {

namespace {
// Each thread starts at ERROR_SUCCESS and keeps a code until its next SetLastError.
thread_local DWORD lastError = ERROR_SUCCESS;
}

DWORD GetLastError() { return lastError; }
void SetLastError(DWORD code) { lastError = code; }

DWORD ErrorFromErrno(int err)
{
    // Several errno values share one code: EACCES, EPERM, EROFS and EISDIR all give access denied,
    // and ENOSPC and EDQUOT give disk full. An errno without a case, such as EAGAIN, gives
    // ERROR_INVALID_FUNCTION.
    switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case EFBIG: return ERROR_FILE_TOO_LARGE;
    case ENAMETOOLONG:
    case EILSEQ: return ERROR_INVALID_NAME;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EBUSY:
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    case ENOEXEC: return ERROR_BAD_FORMAT;
    case EISDIR: return ERROR_ACCESS_DENIED;
    case ELOOP: return ERROR_CANTOPEN;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EIO: return ERROR_IO_DEVICE;
    default: return ERROR_INVALID_FUNCTION;
    }
}

std::string SystemErrorText(DWORD code)
{
    // ERROR_BAD_FORMAT and ERROR_CANTOPEN, which ErrorFromErrno can return, have no case here and
    // take the numbered default.
    switch (code) {
    case ERROR_SUCCESS: return "The operation completed successfully.";
    case ERROR_INVALID_FUNCTION: return "Incorrect function.";
    case ERROR_FILE_NOT_FOUND: return "The system cannot find the file specified.";
    case ERROR_PATH_NOT_FOUND: return "The system cannot find the path specified.";
    case ERROR_ACCESS_DENIED: return "Access is denied.";
    case ERROR_INVALID_HANDLE: return "The handle is invalid.";
    case ERROR_NOT_ENOUGH_MEMORY: return "Not enough memory resources are available to process this command.";
    case ERROR_NOT_READY: return "The device is not ready.";
    case ERROR_READ_FAULT: return "The system cannot read from the specified device.";
    case ERROR_SHARING_VIOLATION: return "The process cannot access the file because it is being used by another process.";
    case ERROR_HANDLE_DISK_FULL: return "The disk is full.";
    case ERROR_FILE_EXISTS: return "The file exists.";
    case ERROR_INVALID_PARAMETER: return "The parameter is incorrect.";
    case ERROR_DISK_FULL: return "There is not enough space on the disk.";
    case ERROR_INVALID_NAME: return "The filename, directory name, or volume label syntax is incorrect.";
    case ERROR_DIR_NOT_EMPTY: return "The directory is not empty.";
    case ERROR_ALREADY_EXISTS: return "Cannot create a file when that file already exists.";
    case ERROR_FILE_TOO_LARGE: return "The file size exceeds the limit allowed and cannot be saved.";
    case ERROR_DIRECTORY: return "The directory name is invalid.";
    case ERROR_IO_DEVICE: return "The request could not be performed because of an I/O device error.";
    // Example: code 5000 gives "Error 5000.", the number printed in decimal.
    default: return "Error " + std::to_string(code) + ".";
    }
}

}  // namespace win
