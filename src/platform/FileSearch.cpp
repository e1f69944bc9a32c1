/*
 * Implements Windows folder searches over host folders. FindFirstFile reads the whole folder at
 * once, matches each Windows name against the DOS form of the mask, sorts the names, reads their
 * attributes through the open folder, and keeps the list in a search object. FindNextFile then
 * only hands out the stored entries one by one until FindClose deletes the object.
 * FindFirst/FindNext wrap that handle in a TSearchRec and skip entries whose hidden, system or
 * directory bit the caller's filter leaves out.
 */
#include "FileSearch.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <dirent.h>
#include <unistd.h>
#include <filesystem>
#include <vector>

#include "Attributes.h"
#include "LastError.h"
#include "Machine.h"
#include "Pinned.h"

namespace fs = std::filesystem;

namespace win {

namespace {

// The search state behind a HANDLE: every matching entry, read when the search began, and the
// index of the next one to hand out.
class SearchObject : public KernelObject {
public:
    // Sorted, with "." and ".." first where they are listed.
    std::vector<WIN32_FIND_DATA> entries;
    // Starts at 1 once FindFirstFile has returned entry 0.
    std::size_t next = 0;
};

// The DOS forms a mask takes before matching.
constexpr char kDosStar = '<';  // "*" before a dot: any text up to the name's last dot
constexpr char kDosQm = '>';    // "?": one character, or none at a dot or the end
constexpr char kDosDot = '"';   // "." before a wildcard: a dot, or nothing at the end

// Turns a mask into the DOS form Match reads. "*.*" becomes "*", so it matches every name, even
// one without a dot. "*.txt" becomes "<.txt", and "x.*" becomes "x" then the dot form then "*", so
// "x.*" also matches a bare "x".
std::string DosPattern(const std::string& mask)
{
    if (mask == "*.*")
        return "*";
    std::string out;
    for (std::size_t i = 0; i < mask.size(); ++i) {
        char c = mask[i];
        char next = i + 1 < mask.size() ? mask[i + 1] : '\0';
        if (c == '?')
            out += kDosQm;
        else if (c == '*' && next == '.')
            out += kDosStar;
        else if (c == '.' && (next == '?' || next == '*'))
            out += kDosDot;
        else
            out += c;
    }
    return out;
}

// Upper case through unsigned char, so bytes above 127 do not reach toupper as negative values.
char Fold(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

// Matches pattern p from pi against name n from ni, letter case ignored. Each star tries every
// split of the rest by recursion, and the whole name must be used up.
bool Match(const std::string& p, std::size_t pi, const std::string& n, std::size_t ni)
{
    while (pi < p.size()) {
        char c = p[pi];
        if (c == '*') {
            for (std::size_t k = ni; k <= n.size(); ++k)
                if (Match(p, pi + 1, n, k))
                    return true;
            return false;
        }
        if (c == kDosStar) {
            // The DOS star may run only up to the name's last dot at or after ni. Against
            // "a.b.txt", "<.txt" lets it take "a.b" and leaves ".txt" for the rest.
            std::size_t lastDot = n.rfind('.');
            std::size_t limit = (lastDot == std::string::npos || lastDot < ni) ? n.size() : lastDot;
            for (std::size_t k = ni; k <= limit; ++k)
                if (Match(p, pi + 1, n, k))
                    return true;
            return false;
        }
        if (c == kDosQm) {
            if (ni < n.size() && n[ni] != '.')
                ++ni;
            ++pi;
            continue;
        }
        if (c == kDosDot) {
            // The dot form takes a dot, or nothing when the name has ended; any other character
            // fails.
            if (ni < n.size() && n[ni] == '.')
                ++ni;
            else if (ni != n.size())
                return false;
            ++pi;
            continue;
        }
        if (ni >= n.size() || Fold(c) != Fold(n[ni]))
            return false;
        ++pi;
        ++ni;
    }
    return ni == n.size();
}

}  // namespace

// Case-folded lexicographic order, so "abc" sorts before "ABD" and "ab" before "AB_".
bool SearchOrderLess(const std::string& a, const std::string& b)
{
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return Fold(x) < Fold(y); });
}

bool MatchesMask(const std::string& name, const std::string& mask)
{
    return Match(DosPattern(mask), 0, name, 0);
}

HANDLE FindFirstFile(const std::string& mask, WIN32_FIND_DATA& data)
{
    std::string m = mask;
    std::replace(m.begin(), m.end(), '/', '\\');
    std::size_t cut = m.find_last_of('\\');
    // A mask such as "C:*.txt" has no separator; the drive prefix is treated as the folder.
    if (cut == std::string::npos && m.size() >= 2 && m[1] == ':')
        cut = 1;
    std::string folder = cut == std::string::npos ? std::string(".") : m.substr(0, cut + 1);
    std::string pattern = cut == std::string::npos ? m : m.substr(cut + 1);
    // A mask ending in a separator names no entries.
    if (pattern.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    // Wildcards are let through here; every other forbidden name character rejects the mask.
    for (unsigned char c : pattern)
        if (c != '*' && c != '?' && IsForbiddenNameChar(c)) {
            SetLastError(ERROR_INVALID_NAME);
            return nullptr;
        }
    // A bare "C:" becomes "C:\" before the lookup.
    if (folder.size() == 2 && folder[1] == ':')
        folder += '\\';
    HostPlace place;
    if (!LocatePath(folder, place))
        return nullptr;
    // Below a pin the folder is opened through its descriptor, and no link on the way is followed.
    const int folderFd = OpenPlaceFolder(place);
    DIR* dir = folderFd < 0 ? nullptr : ::fdopendir(folderFd);
    if (!dir) {
        int err = errno;
        if (folderFd >= 0)
            ::close(folderFd);
        // Errors that say the folder is not there, is no folder or is a link that is not followed
        // become ERROR_PATH_NOT_FOUND. Others are mapped from errno.
        SetLastError(err == ENOENT || err == ENOTDIR || err == ELOOP ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(err));
        return nullptr;
    }
    // Each entry under the Windows name that leads back to it, whatever its host name holds.
    struct Found {
        std::string windows, host;
    };
    std::vector<Found> names;
    while (dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        std::string windows = WindowsNameOf(name);
        if (MatchesMask(windows, pattern))
            names.push_back({std::move(windows), std::move(name)});
    }
    // Sorted by Windows name, since that is the name the caller sees.
    std::sort(names.begin(), names.end(), [](const Found& a, const Found& b) { return SearchOrderLess(a.windows, b.windows); });
    auto search = new SearchObject;
    // Each dot entry goes to the front in turn: ".." first, then ".", which leaves ".", "..", and
    // then the sorted names.
    if (!IsDriveFolder(place.host))
        for (const char* dots : {"..", "."})
            if (MatchesMask(dots, pattern))
                names.insert(names.begin(), Found{dots, dots});
    // The entries are looked up through the open folder, not from the root down each time.
    int dirFd = ::dirfd(dir);
    // The host path of each entry is built by appending its host name to the folder path; the path
    // passed on is the entry's full path.
    std::string entry = place.host;
    if (entry.empty() || entry.back() != '/')
        entry += '/';
    const std::size_t folderLength = entry.size();
    for (const auto& name : names) {
        entry.resize(folderLength);
        entry += name.host;
        // Below a pin the extended attribute is read through the entry's descriptor as well.
        DWORD attrs = FolderEntryAttributes(dirFd, name.host.c_str(), entry, place.pinned);
        if (attrs == INVALID_FILE_ATTRIBUTES)
            continue;  // gone since the folder was read
        search->entries.push_back({attrs, name.windows});
    }
    ::closedir(dir);
    // ERROR_FILE_NOT_FOUND also covers a folder whose matches all vanished before their attributes
    // were read.
    if (search->entries.empty()) {
        delete search;
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    data = search->entries[0];
    search->next = 1;
    SetLastError(ERROR_SUCCESS);
    return search;
}

bool FindNextFile(HANDLE search, WIN32_FIND_DATA& data)
{
    // Any handle that is not a search object, null included, is refused.
    auto s = dynamic_cast<SearchObject*>(search);
    if (!s) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    if (s->next >= s->entries.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return false;
    }
    data = s->entries[s->next++];
    return true;
}

bool FindClose(HANDLE search)
{
    // The search object is deleted, so the handle must not be used afterwards.
    auto s = dynamic_cast<SearchObject*>(search);
    if (!s) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    delete s;
    return true;
}

namespace {

// The attributes a search filter must name for entries carrying them to be found.
constexpr DWORD kSpecial = faHidden | faSysFile | faDirectory;

// Moves on to the first entry the filter lets through; 0 or the error code.
int FindMatching(TSearchRec& rec, WIN32_FIND_DATA& data)
{
    // The loop stops at the first entry carrying none of the excluded bits. When the list runs
    // out, the code FindNextFile left, ERROR_NO_MORE_FILES, is returned.
    while (data.dwFileAttributes & rec.ExcludeAttr) {
        if (!FindNextFile(rec.FindHandle, data))
            return static_cast<int>(GetLastError());
    }
    rec.Name = data.cFileName;
    rec.Attr = data.dwFileAttributes;
    return 0;
}

}  // namespace

// Any search still open is closed when the record goes away.
TSearchRec::~TSearchRec() { FindClose(*this); }

int FindFirst(const std::string& path, DWORD attr, TSearchRec& rec)
{
    // A record may be reused; any earlier search is closed first.
    FindClose(rec);
    // A filter of faDirectory alone excludes hidden and system entries but lets folders through.
    rec.ExcludeAttr = ~attr & kSpecial;
    WIN32_FIND_DATA data;
    rec.FindHandle = FindFirstFile(path, data);
    if (!rec.FindHandle)
        return static_cast<int>(GetLastError());
    int result = FindMatching(rec, data);
    // A failed start leaves no open handle in the record.
    if (result != 0)
        FindClose(rec);
    return result;
}

int FindNext(TSearchRec& rec)
{
    WIN32_FIND_DATA data;
    // A record never started, or already closed, has no handle.
    if (!rec.FindHandle) {
        SetLastError(ERROR_INVALID_HANDLE);
        return static_cast<int>(ERROR_INVALID_HANDLE);
    }
    if (!FindNextFile(rec.FindHandle, data))
        return static_cast<int>(GetLastError());
    return FindMatching(rec, data);
}

void FindClose(TSearchRec& rec)
{
    // The handle is cleared, so a second close, or the destructor after it, does nothing.
    if (rec.FindHandle) {
        FindClose(rec.FindHandle);
        rec.FindHandle = nullptr;
    }
}

}  // namespace win
