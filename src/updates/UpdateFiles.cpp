/*
 * Checks and describes update files in the data folder. Names pass DataFileNameRefusal before any
 * write or delete, and UpdateItemRefusal adds the size and hash checks. FileMatches compares the
 * size first, then the MD5. It takes the digest a transfer handed over through RememberWrittenFile
 * when the file's identity still matches, so a file just written is not read again. ResumePosition
 * picks where an interrupted transfer continues, and the FormatSize overloads build the progress
 * line's size text with the system's decimal separator.
 */
#include "UpdateFiles.h"

#include <QLocale>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Files.h"
#include "Guard.h"
#include "Machine.h"
#include "SetupState.h"
#include "UCheckedFile.h"
#include "UMessageName.h"
#include "URelativeName.h"
#include "Uutils.h"

std::string DataFileNameRefusal(const std::string& name, DataFileRole role)
{
    const std::string lead = "The file name \"" + NameInMessage(name) + "\" is refused: ";
    if (!IsSafeSingleName(name))
        return lead + "it is not a plain file name.";
    // Each own file carries whether the given role skips it: a downloaded manifest may write over
    // its own file, and either manifest may have the online copy's name.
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

std::string UpdateItemRefusal(const std::string& filename, const std::string& size, const std::string& hash)
{
    std::string refusal = DataFileNameRefusal(filename);
    return refusal.empty() ? ManifestDigestRefusal(filename, size, hash) : refusal;
}

std::int64_t LocalFileSize(const std::string& path)
{
    std::uint64_t size = 0;
    return win::GetFileSize(path, size) ? static_cast<std::int64_t>(size) : -1;
}

void ForgetWrittenFile(const std::string& path)
{
    win::FileIdentity identity;
    if (win::GetFileIdentity(path, identity))
        ForgetDigest(identity);
}

void RememberWrittenFile(const win::FileIdentity& identity, const std::string& md5Hex)
{
    RememberDigest(identity, md5Hex, DigestSource::Written);
}

bool FileMatches(const std::string& path, std::int32_t expectedSize, const std::string& expectedHash)
{
    std::int64_t size = LocalFileSize(path);
    if (size < 0 || size != expectedSize)
        return false;
    // Each check hashes the file anew, unless a transfer of this program has just written it.
    win::FileIdentity now;
    if (win::GetFileIdentity(path, now))
        if (const std::string written = RememberedDigest(now, true); !written.empty())
            return written == expectedHash;
    return FileMD5Hex(path) == expectedHash;
}

std::int64_t ResumePosition(std::int64_t fileSize, std::int32_t expectedSize)
{
    // Example: a 600000-byte part of a 1000000-byte file resumes at 600000 - 524288 = 75712. A
    // 500000-byte part, a part larger than expected, or an expected size of 0 starts over. Because
    // the minimum exceeds the overlap, the result is always positive.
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
    // toLatin1 yields 0 for a character outside Latin-1, which selects the point.
    const char c = sep.size() == 1 ? sep.at(0).toLatin1() : 0;
    return FormatSize(static_cast<std::int64_t>(n), c ? c : '.');
}

// Example: 1536 bytes give 1.5, rounded to 2; 2560 bytes give 2.5, also rounded to 2.
std::int32_t SpeedFromBytes(std::int32_t bytesThisSecond)
{
    // nearbyint rounds with the default mode: to nearest, ties to even.
    return static_cast<std::int32_t>(std::nearbyint(static_cast<double>(bytesThisSecond) / 1024.0));
}
