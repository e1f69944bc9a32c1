#include "UpdateFiles.h"

#include <QLocale>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>

#include "Files.h"
#include "Guard.h"
#include "Machine.h"
#include "SetupState.h"
#include "UMessageName.h"
#include "URelativeName.h"
#include "Uutils.h"

std::string DataFileNameRefusal(const std::string& name, DataFileRole role)
{
    const std::string lead = "The file name \"" + NameInMessage(name) + "\" is refused: ";
    if (!IsSafeSingleName(name))
        return lead + "it is not a plain file name.";
    const struct {
        std::string name;
        bool skipped;
    } own[] = {
        {SetupCfgName, false},
        {"license.txt", false},
        {"maintenance.txt", false},
        {DownloadedManifestName, role == DataFileRole::DownloadedManifest},
        // The online manifest's copy is transient: sharing a name with it is its own fault.
        {OnlineManifestName, role != DataFileRole::UpdateFile},
    };
    for (const auto& file : own)
        if (!file.skipped && !file.name.empty() && SameEntryName(name, file.name))
            return lead + "it names one of Setup's own files.";
    return {};
}

namespace {
bool IsByteCount(const std::string& size)
{
    try {
        return StrToInt(size) >= 0;
    } catch (const EConvertError&) {
        return false;
    }
}
}  // namespace

std::string UpdateItemRefusal(const std::string& filename, const std::string& size, const std::string& hash)
{
    std::string refusal = DataFileNameRefusal(filename);
    if (refusal.empty() && !IsByteCount(size))
        refusal = "The size \"" + NameInMessage(size) + "\" of the file \"" + NameInMessage(filename) +
                  "\" is refused: it is not a whole number from 0 to 2147483647.";
    if (refusal.empty() && (hash.size() != 32 || hash.find_first_not_of("0123456789ABCDEF") != std::string::npos))
        refusal = "The hash \"" + NameInMessage(hash) + "\" of the file \"" + NameInMessage(filename) +
                  "\" is refused: it is not 32 digits from 0 to 9 and A to F.";
    return refusal;
}

std::int64_t LocalFileSize(const std::string& path)
{
    std::uint64_t size = 0;
    return win::GetFileSize(path, size) ? static_cast<std::int64_t>(size) : -1;
}

namespace {

struct WrittenFile {
    std::string path;
    win::FileIdentity identity;
    std::string md5Hex;
};
// The last files transfers wrote; a download job checks each one right after it arrives.
std::deque<WrittenFile>& WrittenFiles()
{
    static std::deque<WrittenFile> files;
    return files;
}

}  // namespace

void ForgetWrittenFile(const std::string& path)
{
    auto& files = WrittenFiles();
    files.erase(std::remove_if(files.begin(), files.end(), [&](const WrittenFile& f) { return f.path == path; }),
                files.end());
}

void RememberWrittenFile(const std::string& path, const std::string& md5Hex)
{
    ForgetWrittenFile(path);
    WrittenFile file{path, {}, md5Hex};
    if (!win::GetFileIdentity(path, file.identity))
        return;
    auto& files = WrittenFiles();
    files.push_back(std::move(file));
    if (files.size() > 8)
        files.pop_front();
}

bool FileMatches(const std::string& path, std::int32_t expectedSize, const std::string& expectedHash)
{
    std::int64_t size = LocalFileSize(path);
    if (size < 0 || size != expectedSize)
        return false;
    win::FileIdentity now;
    for (const WrittenFile& f : WrittenFiles())
        if (f.path == path && win::GetFileIdentity(path, now) && now == f.identity)
            return f.md5Hex == expectedHash;
    return FileMD5Hex(path) == expectedHash;
}

std::int64_t ResumePosition(std::int64_t fileSize, std::int32_t expectedSize)
{
    if (fileSize > ResumeMinimumSize && expectedSize >= 1 && expectedSize >= fileSize)
        return fileSize - ResumeOverlap;
    return -1;
}

std::string FormatSize(std::int64_t n, char decimalSeparator)
{
    if (n < 1024)
        return std::to_string(n) + " bytes";
    char text[64];
    if (n < 1048576)
        std::snprintf(text, sizeof text, "%.2f KB", static_cast<double>(n) / 1024.0);
    else
        std::snprintf(text, sizeof text, "%.2f MB", static_cast<double>(n) / 1048576.0);
    std::string s = text;
    auto dot = s.find('.');
    if (dot != std::string::npos)
        s[dot] = decimalSeparator;
    return s;
}

std::string FormatSize(std::int32_t n)
{
    // A separator outside Latin-1 (one that needs more than one byte) falls back to the point.
    const QString sep = QLocale::system().decimalPoint();
    const char c = sep.size() == 1 ? sep.at(0).toLatin1() : 0;
    return FormatSize(static_cast<std::int64_t>(n), c ? c : '.');
}

std::int32_t SpeedFromBytes(std::int32_t bytesThisSecond)
{
    // nearbyint rounds with the default mode: to nearest, ties to even.
    return static_cast<std::int32_t>(std::nearbyint(static_cast<double>(bytesThisSecond) / 1024.0));
}
