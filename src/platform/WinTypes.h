// Windows constants and error codes that the host layer speaks in.
#pragma once
#include <cstdint>

namespace win {

using DWORD = std::uint32_t;

// Error codes (winerror.h values).
constexpr DWORD ERROR_SUCCESS = 0;
// These are the values winerror.h defines, so codes handed to Windows-style callers keep their
// meaning. The list is not in numeric order: ERROR_NO_MORE_FILES, 18, comes late.
constexpr DWORD ERROR_INVALID_FUNCTION = 1;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_BAD_FORMAT = 11;
constexpr DWORD ERROR_INVALID_DATA = 13;
constexpr DWORD ERROR_NOT_READY = 21;
constexpr DWORD ERROR_READ_FAULT = 30;
constexpr DWORD ERROR_SHARING_VIOLATION = 32;
constexpr DWORD ERROR_HANDLE_DISK_FULL = 39;
constexpr DWORD ERROR_FILE_EXISTS = 80;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_DISK_FULL = 112;
constexpr DWORD ERROR_INVALID_NAME = 123;
constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
constexpr DWORD ERROR_DIR_NOT_EMPTY = 145;
constexpr DWORD ERROR_FILE_TOO_LARGE = 223;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD ERROR_DIRECTORY = 267;
constexpr DWORD ERROR_NO_MORE_FILES = 18;
constexpr DWORD ERROR_MORE_DATA = 234;
constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
constexpr DWORD ERROR_INVALID_SID = 1337;
constexpr DWORD ERROR_NONE_MAPPED = 1332;
constexpr DWORD ERROR_CANTOPEN = 1011;
constexpr DWORD ERROR_KEY_DELETED = 1018;
constexpr DWORD ERROR_UNRECOGNIZED_VOLUME = 1005;
constexpr DWORD ERROR_IO_DEVICE = 1117;

// File attributes.
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
// Attribute bits are flags that combine with OR: a hidden read-only file is 0x3.
constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x2;
constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x4;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x400;

// Drive types (GetDriveType).
constexpr unsigned DRIVE_UNKNOWN = 0;
// Like DRIVE_UNKNOWN, these are unsigned to match what GetDriveType returns.
constexpr unsigned DRIVE_NO_ROOT_DIR = 1;
constexpr unsigned DRIVE_REMOVABLE = 2;
constexpr unsigned DRIVE_FIXED = 3;
constexpr unsigned DRIVE_REMOTE = 4;
constexpr unsigned DRIVE_CDROM = 5;
constexpr unsigned DRIVE_RAMDISK = 6;

// Show-window values.
constexpr int SW_HIDE = 0;
// Show-window values are int, the type ShowWindow takes.
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOW = 5;
constexpr int SW_MINIMIZE = 6;
constexpr int SW_RESTORE = 9;

// Wait results.
constexpr DWORD INFINITE = 0xFFFFFFFFu;
// WAIT_FAILED shares the value 0xFFFFFFFF with INFINITE and INVALID_FILE_ATTRIBUTES, so only the
// call a value came from tells which one it means.
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;

// Registry.
constexpr DWORD REG_NONE = 0;
// REG_ values name the kind of data a registry value holds; KEY_ values are access masks given
// when a key is opened.
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD KEY_READ = 0x20019;
constexpr DWORD KEY_WRITE = 0x20006;
constexpr DWORD KEY_ALL_ACCESS = 0xF003F;

// A scoped enum, so a root key cannot be mixed up with a number. It has exactly the two roots
// listed.
enum class HKEY { HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE };
// These aliases let code written with the Windows names use HKEY_CURRENT_USER without the enum's
// qualifier.
constexpr HKEY HKEY_CURRENT_USER = HKEY::HKEY_CURRENT_USER;
constexpr HKEY HKEY_LOCAL_MACHINE = HKEY::HKEY_LOCAL_MACHINE;

// Security object types.
constexpr int SE_FILE_OBJECT = 1;
constexpr int SE_REGISTRY_KEY = 4;
constexpr DWORD GENERIC_ALL = 0x10000000u;

}  // namespace win
