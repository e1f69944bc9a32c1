// Folder searches by Windows mask: FindFirstFile/FindNextFile, and the class library's
// attribute-filtered FindFirst/FindNext over them.
#pragma once
#include <string>

#include "Handles.h"
#include "WinTypes.h"

namespace win {

struct WIN32_FIND_DATA {
    DWORD dwFileAttributes = 0;
    std::string cFileName;
};

// Lists the entries of the mask's folder whose names match its last component ("*", "*.*",
// "?" and literal text, letter case ignored, in the DOS manner: "*.*" matches every name,
// "x.*" also matches "x"). "." and ".." come first in every folder but a drive root; the
// rest follow in name order. Links are listed, not followed. A host name that a Windows name
// cannot hold (a backslash inside, a trailing dot or blank) is listed under the name that
// WindowsNameOf gives it, which leads back to the entry. Below a pinned folder the folder is
// read through descriptors only (Pinned.h). nullptr
// with the last error set when nothing matches (ERROR_FILE_NOT_FOUND) or the folder cannot
// be read (ERROR_PATH_NOT_FOUND, ...).
// The folder is read at once, so deleting entries during the search is safe.
HANDLE FindFirstFile(const std::string& mask, WIN32_FIND_DATA& data);
// False with ERROR_NO_MORE_FILES after the last entry.
bool FindNextFile(HANDLE search, WIN32_FIND_DATA& data);
bool FindClose(HANDLE search);

// True when the name matches the mask by the rules above.
bool MatchesMask(const std::string& name, const std::string& mask);

// The order in which a search lists the entries of a folder: by Windows name, letter case
// ignored.
bool SearchOrderLess(const std::string& a, const std::string& b);

// Attribute filter of the class library's searches.
constexpr DWORD faReadOnly = FILE_ATTRIBUTE_READONLY;
constexpr DWORD faHidden = FILE_ATTRIBUTE_HIDDEN;
constexpr DWORD faSysFile = FILE_ATTRIBUTE_SYSTEM;
constexpr DWORD faDirectory = FILE_ATTRIBUTE_DIRECTORY;
constexpr DWORD faArchive = FILE_ATTRIBUTE_ARCHIVE;
constexpr DWORD faNormal = FILE_ATTRIBUTE_NORMAL;
constexpr DWORD faSymLink = FILE_ATTRIBUTE_REPARSE_POINT;
constexpr DWORD faAnyFile = 0x1FF;

struct TSearchRec {
    TSearchRec() = default;
    ~TSearchRec();
    TSearchRec(const TSearchRec&) = delete;
    TSearchRec& operator=(const TSearchRec&) = delete;

    std::string Name;
    DWORD Attr = 0;
    DWORD ExcludeAttr = 0;
    HANDLE FindHandle = nullptr;
};

// Entries carrying hidden, system or directory are found only when the filter names that
// attribute; every other entry is always found. 0 when an entry was found, else the error code.
int FindFirst(const std::string& path, DWORD attr, TSearchRec& rec);
int FindNext(TSearchRec& rec);
void FindClose(TSearchRec& rec);

}  // namespace win
