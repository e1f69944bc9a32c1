/*
 * Builds the binary image of a Windows shell link from a ShellLink's fields and writes it out.
 * SetPath records the target and, for a drive path that exists on the host, its attributes, times
 * and size. Serialize then lays out, all little-endian, the fixed header, a LinkInfo block for
 * drive paths, the counted UTF-16 strings and a terminal block, and Save writes that image
 * atomically. Text is read as UTF-8, or as Windows-1252 when it is not valid UTF-8, then converted
 * to UTF-16 or to the ANSI code page as each field needs.
 */
#include "ShellLink.h"

#include <cctype>
#include <sys/stat.h>

#include "Attributes.h"
#include "Files.h"
#include "LastError.h"
#include "Machine.h"

namespace win {

namespace {

// Header link flags.
constexpr std::uint32_t HasLinkInfo = 0x2;
constexpr std::uint32_t HasName = 0x4;
constexpr std::uint32_t HasRelativePath = 0x8;
constexpr std::uint32_t HasWorkingDir = 0x10;
constexpr std::uint32_t HasArguments = 0x20;
constexpr std::uint32_t HasIconLocation = 0x40;
constexpr std::uint32_t IsUnicode = 0x80;

// Link-info flags.
constexpr std::uint32_t VolumeIDAndLocalBasePath = 0x1;

// 76 bytes: size 4, CLSID 16, flags, attributes 4 each, three times 8 each, size, icon, show
// command 4 each, hot key and reserved 2 each, two more 4-byte fields; Serialize writes exactly
// these.
constexpr std::uint32_t kHeaderSize = 0x4C;
// Nine 4-byte fields, the last two the Unicode offsets that Serialize always writes.
constexpr std::uint32_t kLinkInfoHeaderSize = 0x24;  // with the Unicode path offsets
// CLSID 00021401-0000-0000-C000-000000000046 in its stored byte order.
constexpr unsigned char kLinkClsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                          0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

// Windows-1252 in 0x80-0x9F; 0 where the code page leaves a byte undefined.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// An overlong form, a surrogate, a value above 0x10FFFF, a stray continuation byte or a truncated
// sequence fails the whole string, not one character.
bool DecodeUtf8(const std::string& s, std::u32string& out)
{
    out.clear();
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        char32_t cp;
        int extra;
        if (c < 0x80) {
            cp = c;
            extra = 0;
        } else if ((c & 0xE0) == 0xC0 && c >= 0xC2) {
            cp = c & 0x1F;
            extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            extra = 2;
        } else if ((c & 0xF8) == 0xF0 && c <= 0xF4) {
            cp = c & 0x07;
            extra = 3;
        } else {
            return false;
        }
        for (int k = 1; k <= extra; ++k) {
            // Example: "caf\xE9" ends on a lead byte that wants two more, so decoding fails here.
            if (i + k >= s.size())
                return false;
            unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        out += cp;
        i += static_cast<std::size_t>(extra) + 1;
    }
    return true;
}

// On invalid UTF-8 each byte is read as Windows-1252, so "caf\xE9" becomes c, a, f, U+00E9; a byte
// whose table entry is 0 keeps its own value.
std::u32string Decode(const std::string& s)
{
    std::u32string out;
    if (DecodeUtf8(s, out))
        return out;
    out.clear();
    for (unsigned char c : s) {
        char16_t w = (c >= 0x80 && c < 0xA0) ? kCp1252High[c - 0x80] : char16_t(c);
        out += w ? char32_t(w) : char32_t(c);
    }
    return out;
}

std::u16string ToUtf16(const std::string& s)
{
    std::u16string out;
    for (char32_t cp : Decode(s)) {
        // A surrogate pair: U+1F600 less 0x10000 is 0xF600, giving 0xD800+0x3D = 0xD83D and
        // 0xDC00+0x200 = 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += char16_t(0xD800 + (cp >> 10));
            out += char16_t(0xDC00 + (cp & 0x3FF));
        } else {
            out += char16_t(cp);
        }
    }
    return out;
}

// The text in the system code page (Windows-1252); "?" for what it cannot hold.
std::string ToAnsi(const std::string& s)
{
    std::string out;
    for (char32_t cp : Decode(s)) {
        // These ranges agree in Windows-1252 and Unicode; any other code point becomes 0x80 plus
        // its table index, or '?' when absent.
        if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
            out += static_cast<char>(cp);
            continue;
        }
        char b = '?';
        for (int k = 0; k < 32; ++k)
            if (kCp1252High[k] && kCp1252High[k] == cp)
                b = static_cast<char>(0x80 + k);
        out += b;
    }
    return out;
}

void Put16(std::string& out, std::uint32_t v)
{
    // Low byte first; Put32 and Put64 build on this, low half first.
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}

void Put32(std::string& out, std::uint32_t v)
{
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

void Put64(std::string& out, std::uint64_t v)
{
    Put32(out, static_cast<std::uint32_t>(v));
    Put32(out, static_cast<std::uint32_t>(v >> 32));
}

void PutUtf16(std::string& out, const std::u16string& s)
{
    for (char16_t c : s)
        Put16(out, c);
}

// One string-data entry: its length in UTF-16 units, then the text without terminator.
void PutStringData(std::string& out, const std::string& text)
{
    std::u16string w = ToUtf16(text);
    // The count is 16 bits, so longer text is cut to 0xFFFF UTF-16 units.
    if (w.size() > 0xFFFF)
        w.resize(0xFFFF);
    Put16(out, static_cast<std::uint32_t>(w.size()));
    PutUtf16(out, w);
}

std::uint64_t FileTime(const struct timespec& t)
{
    // 100-ns intervals since 1601: Unix time 0 becomes 11644473600 × 10^7 = 116444736000000000;
    // times before 1970 become 0.
    constexpr std::uint64_t kEpochDiff = 11644473600ull;  // 1601 to 1970, in seconds
    if (t.tv_sec < 0)
        return 0;
    return (static_cast<std::uint64_t>(t.tv_sec) + kEpochDiff) * 10000000ull + static_cast<std::uint64_t>(t.tv_nsec) / 100;
}

bool OnDrive(const std::string& path)
{
    // Only "X:\" paths qualify; "C:", "C:foo" and "\\server\share" do not.
    return path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
           path[2] == '\\';
}

}  // namespace

void ShellLink::SetPath(const std::string& target)
{
    // Metadata is reset first, so a target off a drive or missing on the host saves zero
    // attributes, times and size.
    target_ = target;
    targetAttributes_ = 0;
    creationTime_ = accessTime_ = writeTime_ = 0;
    targetSize_ = 0;
    driveType_ = DRIVE_UNKNOWN;
    volumeLabel_.clear();
    if (!OnDrive(target))
        return;
    std::string root = target.substr(0, 3);
    driveType_ = GetDriveType(root);
    if (!GetVolumeLabel(root, volumeLabel_))
        volumeLabel_.clear();
    auto host = ToHostPath(target);
    struct stat st {};
    if (host && ::stat(host->c_str(), &st) == 0) {
        DWORD attrs = HostFileAttributes(*host);
        // Unreadable attributes become 0, and the reparse-point bit is always dropped.
        targetAttributes_ = attrs == INVALID_FILE_ATTRIBUTES ? 0 : (attrs & ~FILE_ATTRIBUTE_REPARSE_POINT);
        creationTime_ = FileTime(st.st_ctim);
        accessTime_ = FileTime(st.st_atim);
        writeTime_ = FileTime(st.st_mtim);
        // Directories record 0; a file keeps only the low 32 bits of its size.
        targetSize_ = S_ISDIR(st.st_mode) ? 0 : static_cast<std::uint32_t>(st.st_size);
    }
}

std::string ShellLink::Serialize() const
{
    // Drive paths go in a LinkInfo block, any other non-empty target as a relative-path string; an
    // empty target sets neither.
    bool linkInfo = OnDrive(target_);
    std::uint32_t flags = IsUnicode;
    if (linkInfo)
        flags |= HasLinkInfo;
    else if (!target_.empty())
        flags |= HasRelativePath;
    if (!description_.empty())
        flags |= HasName;
    if (!workingDir_.empty())
        flags |= HasWorkingDir;
    if (!arguments_.empty())
        flags |= HasArguments;
    if (!iconFile_.empty())
        flags |= HasIconLocation;

    std::string out;
    Put32(out, kHeaderSize);
    out.append(reinterpret_cast<const char*>(kLinkClsid), sizeof(kLinkClsid));
    Put32(out, flags);
    Put32(out, targetAttributes_);
    Put64(out, creationTime_);
    Put64(out, accessTime_);
    Put64(out, writeTime_);
    Put32(out, targetSize_);
    // Negative values are stored in two's complement, e.g. -1 as 0xFFFFFFFF.
    Put32(out, static_cast<std::uint32_t>(iconIndex_));
    Put32(out, static_cast<std::uint32_t>(showCommand_));
    Put16(out, 0);  // hot key
    Put16(out, 0);  // reserved
    // The last two reserved header fields.
    Put32(out, 0);
    Put32(out, 0);

    if (linkInfo) {
        std::string volume;
        std::string label = ToAnsi(volumeLabel_);
        // Fixed 0x10-byte part plus label and NUL, e.g. 0x11 for an empty label.
        Put32(volume, 0x10 + static_cast<std::uint32_t>(label.size()) + 1);
        Put32(volume, driveType_);
        Put32(volume, 0);     // serial number: the drives here have none
        Put32(volume, 0x10);  // label offset
        volume += label;
        volume += '\0';

        std::string ansiPath = ToAnsi(target_) + '\0';
        // The empty path suffix: one NUL here, two bytes in UTF-16 below.
        std::string suffix(1, '\0');
        std::string widePath;
        PutUtf16(widePath, ToUtf16(target_));
        Put16(widePath, 0);
        std::string wideSuffix(2, '\0');

        // Parts follow back to back. For "C:\a" with no label: volume 0x24, path 0x35, suffix 0x3A
        // after 5 bytes, wide path 0x3B, wide suffix 0x45 after 10 bytes, total 0x47.
        std::uint32_t volumeOffset = kLinkInfoHeaderSize;
        std::uint32_t pathOffset = volumeOffset + static_cast<std::uint32_t>(volume.size());
        std::uint32_t suffixOffset = pathOffset + static_cast<std::uint32_t>(ansiPath.size());
        std::uint32_t widePathOffset = suffixOffset + static_cast<std::uint32_t>(suffix.size());
        std::uint32_t wideSuffixOffset = widePathOffset + static_cast<std::uint32_t>(widePath.size());
        std::uint32_t total = wideSuffixOffset + static_cast<std::uint32_t>(wideSuffix.size());

        Put32(out, total);
        Put32(out, kLinkInfoHeaderSize);
        Put32(out, VolumeIDAndLocalBasePath);
        Put32(out, volumeOffset);
        Put32(out, pathOffset);
        Put32(out, 0);  // no network location
        Put32(out, suffixOffset);
        Put32(out, widePathOffset);
        Put32(out, wideSuffixOffset);
        out += volume + ansiPath + suffix + widePath + wideSuffix;
    }

    // String data, in the order the format fixes.
    if (flags & HasName)
        PutStringData(out, description_);
    if (flags & HasRelativePath)
        PutStringData(out, target_);
    if (flags & HasWorkingDir)
        PutStringData(out, workingDir_);
    if (flags & HasArguments)
        PutStringData(out, arguments_);
    if (flags & HasIconLocation)
        PutStringData(out, iconFile_);

    Put32(out, 0);  // terminal block: no extra data
    return out;
}

// The image is built whole before WriteFileAtomic is called.
bool ShellLink::Save(const std::string& linkPath) const { return WriteFileAtomic(linkPath, Serialize()); }

}  // namespace win
