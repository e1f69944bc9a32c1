#include "U7zExtract.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "ArchivePassword.h"
#include "ArchiveStaging.h"
#include "Files.h"
#include "Handles.h"
#include "LastError.h"
#include "Machine.h"
#include "SetupState.h"
#include "Staging.h"
#include "TextCipher.h"
#include "UCheckedFile.h"
#include "Uutils.h"

namespace fs = std::filesystem;

namespace {
// Debian's "7z" also reads stored RAR entries; "7zz" is the plain 7-Zip build.
fs::path HostSevenZip()
{
    fs::path p = win::FindOnPath("7z");
    if (p.empty())
        p = win::FindOnPath("7zz");
    return p;
}

std::string Trimmed(std::string s)
{
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.pop_back();
    std::size_t start = 0;
    while (start < s.size() && std::isspace(static_cast<unsigned char>(s[start])))
        ++start;
    return s.substr(start);
}

// The message part of each line 7-Zip wrote: "ERROR: " dropped, "errno=N : text" as the
// system's error, and the file name after " : " cut off, so that no file name can pass for a
// message. Headings, empty lines and mentions of the archive itself are left out.
std::vector<std::string> Messages(const std::string& output, const std::string& archiveName)
{
    std::vector<std::string> out;
    for (std::size_t start = 0; start < output.size();) {
        std::size_t end = output.find('\n', start);
        if (end == std::string::npos)
            end = output.size();
        std::string line = Trimmed(output.substr(start, end - start));
        start = end + 1;
        for (const char* prefix : {"ERROR: ", "Open ERROR: ", "WARNING: "})
            if (line.rfind(prefix, 0) == 0)
                line = Trimmed(line.substr(std::string(prefix).size()));
        if (line.empty() || line == "ERRORS:" || line == "WARNINGS:" || line == "System ERROR:" ||
            line == archiveName || fs::path(line).filename() == archiveName)
            continue;
        if (line.rfind("errno=", 0) == 0) {
            // The system's error in Windows' words where there are some.
            const win::DWORD code = win::ErrorFromErrno(std::atoi(line.c_str() + 6));
            std::size_t colon = line.find(" : ");
            if (code != win::ERROR_INVALID_FUNCTION)
                line = win::SystemErrorText(code);
            else if (colon != std::string::npos)
                line = Trimmed(line.substr(colon + 3));
        } else if (std::size_t colon = line.find(" : "); colon != std::string::npos) {
            line = Trimmed(line.substr(0, colon));
        }
        if (!line.empty())
            out.push_back(line);
    }
    return out;
}

// A line of 7-Zip's as one sentence ending with a full stop.
std::string Sentence(std::string text)
{
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = ' ';
    constexpr std::size_t kLongest = 200;
    if (text.size() > kLongest)
        text.resize(kLongest);
    while (!text.empty() && (text.back() == '.' || text.back() == '!' || text.back() == '?' || text.back() == ':' ||
                             text.back() == ' '))
        text.pop_back();
    if (!text.empty() && std::islower(static_cast<unsigned char>(text[0])))
        text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    return text + ".";
}

}  // namespace

std::string SevenZipFailureReason(std::int32_t exitCode, const std::string& output, const std::string& archiveName,
                                  bool lastVolumeFull)
{
    const std::vector<std::string> messages = Messages(output, archiveName);
    auto says = [&](std::initializer_list<const char*> texts) {
        for (const std::string& m : messages)
            for (const char* t : texts)
                if (m.find(t) != std::string::npos)
                    return true;
        return false;
    };
    const bool endsEarly = says({"Unexpected end of archive", "Unexpected end of data"});
    // The most telling cause first: a full disk makes every later file fail too.
    if (says({"No space left on device", "There is not enough space on the disk"}))
        return win::SystemErrorText(win::ERROR_DISK_FULL);
    if (exitCode == 8 || says({"Can't allocate required memory", "Memory usage limit was exceeded"}))
        return "There is not enough memory.";
    if (says({"Wrong password"}))
        return "The password is wrong.";
    if (says({"Missing volume", "No more files"}) || (lastVolumeFull && endsEarly))
        return "A volume of the archive is missing.";
    if (endsEarly || says({"Headers Error", "CRC Failed", "Data Error", "Is not archive", "Cannot open the file as",
                           "Unavailable data", "Unavailable start of archive", "There are data after the end"}))
        return "The archive is damaged.";
    if (exitCode == 255)
        return "The extraction was stopped.";
    if (!messages.empty())
        return Sentence(messages.front());
    return exitCode < 0 ? "7-Zip could not be started." : "7-Zip ended with exit code " + std::to_string(exitCode) + ".";
}

bool SplitSetEndsWithAFullVolume(const std::string& archive)
{
    const std::size_t dot = archive.rfind('.');
    if (dot == std::string::npos || archive.size() - dot != 4)
        return false;
    for (std::size_t i = dot + 1; i < archive.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(archive[i])))
            return false;
    const std::string base = archive.substr(0, dot + 1);
    std::uint64_t first = 0, last = 0;
    if (!win::GetFileSize(base + "001", first))
        return false;
    last = first;
    for (int n = 2; n < 1000; ++n) {
        char number[8];
        std::snprintf(number, sizeof number, "%03d", n);
        std::uint64_t size = 0;
        if (!win::GetFileSize(base + number, size))
            break;
        last = size;
    }
    return last == first;
}

ExtractResult Run7zExtract(const std::string& archive)
{
    return Run7zExtractWithPassword(archive, DecipherString(EncipheredArchivePassword));
}

ExtractResult Run7zExtractWithPassword(const std::string& archive, const std::string& password)
{
    if (!win::ToHostPath(archive))
        return {false, "The path cannot be reached."};
    // Read by 7-Zip from the file opened here: a plain file, no link followed below a pin.
    TCheckedFile checked;
    if (!checked.OpenUndescribed(archive, InstallDir)) {
        if (win::GetFileAttributes(archive) == win::INVALID_FILE_ATTRIBUTES)
            return {false, win::SystemErrorText(win::GetLastError())};
        return {false, "The archive cannot be used: " + checked.Refusal() + "."};
    }
    return Run7zExtractChecked(checked, archive, password);
}

ExtractResult Run7zExtractChecked(const TCheckedFile& checked, const std::string& archive)
{
    return Run7zExtractChecked(checked, archive, DecipherString(EncipheredArchivePassword));
}

ExtractResult Run7zExtractChecked(const TCheckedFile& checked, const std::string& archive, const std::string& password)
{
    fs::path sevenZip = HostSevenZip();
    if (sevenZip.empty())
        return {false, "7-Zip (7z or 7zz) is not installed."};
    const std::string name = win::ExtractFileName(archive);
    // 7-Zip fills a staging folder that only this program can enter. It starts inside it,
    // entered by the folder's descriptor, and writes relative to it: no rename above it can
    // send 7-Zip elsewhere, and no path through /proc slows each file down. It reads the archive
    // through a link there to the checked descriptor, under the archive's own name, so that it
    // finds the further volumes of a split set linked beside it.
    return ExtractThroughStaging([&](win::StagingFolder& staging) -> ExtractResult {
        StagedVolumes volumes(staging, win::ExtractFilePath(archive));
        const std::string link = volumes.Link(win::HostNameOf(name), checked);
        if (link.empty())
            return {false, "The archive could not be handed to 7-Zip: " + win::SystemErrorText(win::GetLastError())};
        if (!volumes.LinkSplitSet(win::HostNameOf(name)))
            return {false, volumes.Refusal()};
        // One argument each, never a command line to split: blanks and quotes in the password
        // and the names reach 7-Zip as they are. The link's name begins with a dot, so it never
        // reads as a switch. -bso0 -bsp0: no listing or progress; the errors 7-Zip writes are
        // kept and give the reason.
        const std::vector<std::string> argv = {
            sevenZip.string(), "x", "-y", "-bso0", "-bsp0", "-p" + password, "-o.", link,
        };
        win::PROCESS_INFORMATION info;
        if (!staging.StartInside(argv, info))
            return {false, "7-Zip could not be started: " + win::SystemErrorText(win::GetLastError())};
        const std::int32_t code = WaitForProcessPumping(info);
        // The links go before anything moves in.
        volumes.Remove();
        if (code == 0)
            return {true, {}};
        return {false, SevenZipFailureReason(code, staging.Output(), link, SplitSetEndsWithAFullVolume(archive))};
    });
}
