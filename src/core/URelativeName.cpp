#include "URelativeName.h"

#include <algorithm>

#include "Attributes.h"
#include "Files.h"
#include "Machine.h"
#include "WinText.h"

namespace {

constexpr std::size_t kMaxNameLevel = 255;

// Walks the levels of `relative` split at `separators`, asking `attributesOf` for each level's
// path below the folder: a link gives true, a missing level ends the walk.
template <typename AttributesOf>
bool FindsLink(const std::string& relative, const char* separators, bool lastToo, AttributesOf attributesOf)
{
    for (std::size_t start = 0; start <= relative.size();) {
        std::size_t sep = relative.find_first_of(separators, start);
        if (sep == std::string::npos) {
            if (!lastToo)
                return false;
            sep = relative.size();
        }
        if (sep > start) {
            win::DWORD attrs = attributesOf(relative.substr(0, sep));
            if (attrs == win::INVALID_FILE_ATTRIBUTES)
                return false;  // nothing there yet, so nothing further down either
            if (attrs & win::FILE_ATTRIBUTE_REPARSE_POINT)
                return true;
        }
        start = sep + 1;
    }
    return false;
}

// "aux.txt" is the device AUX too: only the part before the first dot counts, blanks dropped.
bool IsDeviceName(const std::string& component)
{
    std::string base = component.substr(0, component.find('.'));
    while (!base.empty() && base.back() == ' ')
        base.pop_back();
    base = win::LowerAscii(base);
    if (base == "con" || base == "prn" || base == "aux" || base == "nul" || base == "conin$" || base == "conout$")
        return true;
    return base.size() == 4 && (base.compare(0, 3, "com") == 0 || base.compare(0, 3, "lpt") == 0) &&
           base[3] >= '1' && base[3] <= '9';
}

}  // namespace

bool StaysBelowFolder(const std::string& name)
{
    if (name.empty() || name[0] == '\\' || name[0] == '/' || name.find(':') != std::string::npos)
        return false;
    bool anyComponent = false;
    std::string part;
    // Walks one character past the end so the last component is judged like the others.
    for (std::size_t i = 0; i <= name.size(); ++i) {
        char c = i < name.size() ? name[i] : '\\';
        if (c != '\\' && c != '/') {
            part += c;
            continue;
        }
        if (!part.empty() && part != ".") {
            // Windows drops trailing dots and blanks, so "..", "..." and ". ." all climb or stay.
            if (part.find_first_not_of(". ") == std::string::npos)
                return false;
            anyComponent = true;
        }
        part.clear();
    }
    return anyComponent;
}

bool IsSafeRelativeName(const std::string& name)
{
    if (!StaysBelowFolder(name) || std::any_of(name.begin(), name.end(), [](char c) {
            return win::IsForbiddenNameChar(static_cast<unsigned char>(c));
        }))
        return false;
    for (std::size_t start = 0; start <= name.size();) {
        std::size_t end = std::min(name.find_first_of("\\/", start), name.size());
        // A level longer than a host file name may be can never be made or found.
        if (end - start > kMaxNameLevel || IsDeviceName(name.substr(start, end - start)))
            return false;
        start = end + 1;
    }
    return true;
}

bool IsSafeSingleName(const std::string& name)
{
    return name.find_first_of("\\/") == std::string::npos && name != "." && IsSafeRelativeName(name);
}

bool SameEntryName(const std::string& a, const std::string& b)
{
    auto bare = [](std::string s) {
        while (!s.empty() && (s.back() == '.' || s.back() == ' '))
            s.pop_back();
        return s;
    };
    return win::EqualNoCase(bare(a), bare(b));
}

bool PassesThroughLink(const std::string& folder, const std::string& relative, bool lastToo)
{
    return FindsLink(relative, "\\/", lastToo, [&](std::string levels) {
        std::replace(levels.begin(), levels.end(), '/', '\\');
        return win::GetFileAttributes(folder + "\\" + levels);
    });
}

bool ArchiveEntryMayBeWritten(const std::filesystem::path& hostFolder, const std::string& name)
{
    return StaysBelowFolder(name) &&
           !FindsLink(name, "/", true,
                      [&](const std::string& levels) { return win::HostFileAttributes(hostFolder / levels); });
}
