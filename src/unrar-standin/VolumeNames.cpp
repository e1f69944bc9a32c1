// Names of the next volume of a set, in both naming schemes.
#include "VolumeNames.h"

#include <cctype>

namespace standin {

namespace {

// The file name starts after the last '/', or at 0 without one.
std::size_t baseStart(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? 0 : slash + 1;
}

std::size_t extensionStart(const std::string& path) {
    std::size_t dot = path.find_last_of('.');
    // A dot in a folder name, as in "dir.v2/x", is not an extension; without one the end of the
    // path is returned.
    if (dot == std::string::npos || dot < baseStart(path)) return path.size();
    return dot;
}

}  // namespace

std::string nextNewStyleName(const std::string& path) {
    const std::size_t base = baseStart(path);
    std::size_t end = extensionStart(path);
    // The last group of digits before the extension is the volume number.
    while (end > base && !std::isdigit(static_cast<unsigned char>(path[end - 1]))) --end;
    // No digit in the file name before the extension: there is no new-style next name.
    if (end == base) return {};
    std::size_t begin = end;
    while (begin > base && std::isdigit(static_cast<unsigned char>(path[begin - 1]))) --begin;
    std::string digits = path.substr(begin, end - begin);
    std::size_t i = digits.size();
    // Adds one to the digits from the right, with carry: "09" becomes "10".
    while (i > 0) {
        if (digits[i - 1] != '9') {
            ++digits[i - 1];
            break;
        }
        digits[i - 1] = '0';
        --i;
    }
    // All nines carried out: "99" turned into "00" and becomes "100", so the number grows a digit.
    if (i == 0) digits.insert(digits.begin(), '1');
    return path.substr(0, begin) + digits + path.substr(end);
}

std::string nextOldStyleName(const std::string& path) {
    const std::size_t dot = extensionStart(path);
    const std::string stem = path.substr(0, dot);
    const std::string ext = dot < path.size() ? path.substr(dot + 1) : std::string();
    const bool upper = !ext.empty() && std::isupper(static_cast<unsigned char>(ext[0]));
    // Only a letter followed by two digits, with the letter not 'z' in either case, counts as an
    // old-style volume; "rar" or "z05" start again at r00.
    if (ext.size() == 3 && std::isalpha(static_cast<unsigned char>(ext[0])) &&
        std::isdigit(static_cast<unsigned char>(ext[1])) && std::isdigit(static_cast<unsigned char>(ext[2])) &&
        std::tolower(static_cast<unsigned char>(ext[0])) != 'z') {
        int n = (ext[1] - '0') * 10 + (ext[2] - '0');
        char letter = ext[0];
        // "r99" becomes "s00"; the letter is stepped as written, so its case stays.
        if (n == 99) {
            ++letter;
            n = 0;
        } else {
            ++n;
        }
        std::string next = stem + "." + letter;
        next.push_back(char('0' + n / 10));
        next.push_back(char('0' + n % 10));
        return next;
    }
    // The case of the extension's first letter picks the case: "X.RAR" gives "X.R00".
    return stem + (upper ? ".R00" : ".r00");
}

std::vector<std::string> nextVolumeCandidates(const std::string& path, bool newNumbering) {
    std::string fresh = nextNewStyleName(path);
    std::string old = nextOldStyleName(path);
    std::vector<std::string> out;
    auto add = [&](const std::string& s) {
        // Drops empty names, the volume's own name and a second name equal to the first. Example:
        // "x.part1.rar" with new numbering gives "x.part2.rar", then "x.part1.r00".
        if (!s.empty() && s != path && (out.empty() || out[0] != s)) out.push_back(s);
    };
    if (newNumbering) {
        add(fresh);
        add(old);
    } else {
        add(old);
        add(fresh);
    }
    return out;
}

}  // namespace standin
