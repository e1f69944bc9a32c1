/*
 * Builds the text lines of a new update section from picked files, and converts the online
 * manifest between its plain and enciphered forms. ReadFileHead gives each file's two signature
 * bytes and size. AddPickedFiles turns those, with the file's MD5 and display name, into numbered
 * keys. Between picks it keeps its next index, running total and head flag in TManifestPanelState,
 * and Clear resets them. File failures come out as EInOutError with a readable message.
 */
#include "UManifestTools.h"

#include <algorithm>

#include <QString>
#include <QStringDecoder>

#include "Files.h"
#include "LastError.h"
#include "Machine.h"
#include "SetupState.h"
#include "Uutils.h"
#include "Uversionini.h"

namespace {

// The class library's code for a read past the end of a file.
constexpr std::uint32_t kReadBeyondEnd = 100;

// Maps an error code to its message: codes 2 to 5, 100 and 101 have their own text, and any other
// code n gives "I/O error n".
std::string InOutErrorText(std::uint32_t code)
{
    switch (code) {
    case 2: return "File not found";
    case 3: return "Invalid filename";
    case 4: return "Too many open files";
    case 5: return "File access denied";
    case kReadBeyondEnd: return "Read beyond end of file";
    case 101: return "Disk full";
    default: return "I/O error " + std::to_string(code);
    }
}

// The first pick since Clear copies these six lines to the memo as indices 0 to 5. The dashes
// follow at 6 and "version=" at 7, until the section head is inserted before it at
// kSectionHeadLine.
const char* const kTypeExplanation[] = {
    "Explanation of \"type\" options:",
    "    xvp: 7z archive.",
    "    rar: rar archive.",
    "    dl: Download only. Do not install.",
    "    exe: Visible exe to run.",
    "    exehidden: Hidden exe to run.",
};

// A bare name; EncryptOnlineManifest joins it to exeDir.
const char kPreReleaseManifest[] = "online_pre-release.ver";

}  // namespace

// The message is fixed from the code at construction, and the code itself stays readable in
// ErrorCode.
EInOutError::EInOutError(std::uint32_t code) : std::runtime_error(InOutErrorText(code)), ErrorCode(code) {}

TFileHead ReadFileHead(const std::string& path)
{
    std::string bytes;
    std::uint64_t size = 0;
    // Asks for two bytes only, while size receives the file's whole size. A failure with no last
    // error set is reported as path not found, so the thrown code is never 0.
    if (!win::ReadFileHead(path, 2, bytes, size))
        throw EInOutError(win::GetLastError() ? win::GetLastError() : win::ERROR_PATH_NOT_FOUND);
    // A file of zero or one byte opens fine but has no signature, so it fails as a read past the
    // end.
    if (bytes.size() < 2)
        throw EInOutError(kReadBeyondEnd);
    TFileHead head;
    head.first = bytes[0];
    head.second = bytes[1];
    // Cutting to 32 bits keeps the size modulo 2^32, so a 5 GiB file counts as 1 GiB.
    head.size = static_cast<std::uint32_t>(size);
    return head;
}

// Only the first two bytes are compared, case-sensitively, and every other pair falls through to
// "xvp".
std::string ItemTypeFromSignature(char first, char second)
{
    if (first == 'M' && second == 'Z')
        return "exe";
    if (first == 'R' && second == 'a')
        return "rar";
    return "xvp";
}

std::string ItemDisplayName(const std::string& fileName)
{
    // Four characters, not bytes: a picked name is UTF-8, and cutting a character in two would
    // leave a broken byte in the manifest. A name that is no UTF-8 counts a byte a character.
    std::size_t keep = fileName.size() > 4 ? fileName.size() - 4 : 0;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    const QString decoded = utf8(QByteArrayView(fileName.data(), static_cast<qsizetype>(fileName.size())));
    if (!utf8.hasError()) {
        qsizetype end = decoded.size();
        // Each step drops one character, or two UTF-16 units when they form a surrogate pair, so
        // an emoji counts once. The loop stops at 0 for short names. Example: "Setup_4.33.xvp"
        // walks end from 14 to 10, keeps 10 bytes and is shown as "Setup 4.33".
        for (int n = 0; n < 4 && end > 0; ++n) {
            --end;
            if (end > 0 && decoded[end].isLowSurrogate() && decoded[end - 1].isHighSurrogate())
                --end;
        }
        // Re-encoding the kept prefix gives its length in bytes, which is the cut point in the
        // original string.
        keep = static_cast<std::size_t>(decoded.left(end).toUtf8().size());
    }
    std::string name = fileName.substr(0, keep);
    // Only the display name gets blanks; the filename key keeps the underscores.
    for (char& c : name)
        if (c == '_')
            c = ' ';
    return name;
}

std::string SectionHead(const std::string& updateName, std::uint32_t totalSize)
{
    // Integer division rounds down, so 5000000 bytes gives "(4 MB)".
    return "[" + updateName + " (" + std::to_string(totalSize / 1048576u) + " MB)]";
}

void TManifestPanelState::AddPickedFiles(std::vector<std::string>& lines, const std::vector<std::string>& files,
                                         const std::string& updateName, const std::string& version,
                                         const FileHeadReader& readHead)
{
    // xvpIndex is 0 only before the first item since Clear, so the preamble with the version keys
    // is written once per section. It is appended after whatever the memo already holds.
    if (xvpIndex < 1) {
        lines.insert(lines.end(), std::begin(kTypeExplanation), std::end(kTypeExplanation));
        lines.push_back(std::string(52, '-'));
        lines.push_back("version=" + updateName);
        lines.push_back("numversion=" + version);
        lines.push_back("ischecked=true");
        lines.push_back("isoptional=false");
        lines.push_back("isinstalled=false");
        lines.push_back("");
    }
    for (const std::string& file : files) {
        // Each item takes ten keys suffixed with its index, then a blank line; the first item
        // since Clear writes name0 through hash0.
        const std::string i = std::to_string(xvpIndex);
        // The hash and head are taken before any line of this file is added. A throw from either
        // therefore leaves no line of this file and no part of its size.
        const std::string hash = FileMD5Hex(file);
        const TFileHead head = readHead(file);
        totalSize += head.size;
        const std::string fileName = win::ExtractFileName(file);
        lines.push_back("name" + i + "=" + ItemDisplayName(fileName));
        lines.push_back("location" + i + "=HDD");
        lines.push_back("filename" + i + "=" + fileName);
        lines.push_back("type" + i + "=" + ItemTypeFromSignature(head.first, head.second));
        lines.push_back("cmdifexe" + i + "=none");
        lines.push_back("runfileafterinstall" + i + "=none");
        lines.push_back("runfileafterinstallcmd" + i + "=none");
        lines.push_back("size" + i + "=" + std::to_string(head.size));
        lines.push_back("hash" + i + "=" + hash);
        lines.push_back("");
        // Advanced only after the item's lines, so a file that fails leaves its index for the next
        // pick.
        ++xvpIndex;
    }
    // A pick that failed before its head leaves line 7 holding "version=": the next pick
    // inserts the head there rather than overwrite that line.
    const std::string sectionHead = SectionHead(updateName, totalSize);
    if (sectionHeadShown && lines.size() > kSectionHeadLine)
        lines[kSectionHeadLine] = sectionHead;
    else
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(std::min(kSectionHeadLine, lines.size())),
                     sectionHead);
    sectionHeadShown = true;
}

void TManifestPanelState::Clear()
{
    // Resetting the index makes the next pick write the preamble again; the memo's lines are not
    // touched here.
    xvpIndex = 0;
    totalSize = 0;
    sectionHeadShown = false;
}

void ReadOnlineManifest(const std::string& dataDir)
{
    // The manifest is loaded into a local object that is dropped on return; only the loading, and
    // what it reports, matters.
    TVersionIni manifest(dataDir + OnlineManifestName);
    manifest.LoadToMem(true);
}

void EncryptOnlineManifest(const std::string& exeDir)
{
    // Sets the shared manifest name before the paths are built from it.
    OnlineManifestName = "online.ver";
    const std::string enciphered = exeDir + OnlineManifestName;
    TVersionIni source(enciphered + ".txt");
    // An empty list is passed to both EncryptIni calls.
    const std::vector<std::string> list;
    // Only online.ver is deleted beforehand; online_pre-release.ver is left in place for the
    // second call.
    if (win::FileExists(enciphered))
        win::DeleteFile(enciphered);
    source.EncryptIni(enciphered, list);
    source.EncryptIni(exeDir + kPreReleaseManifest, list);
}

void DecryptOnlineManifest(const std::string& exeDir)
{
    // The same shared name as the encrypting side; the working copy is that name plus ".txt".
    OnlineManifestName = "online.ver";
    const std::string plain = exeDir + OnlineManifestName + ".txt";
    TVersionIni source(exeDir + OnlineManifestName);
    const std::vector<std::string> list;
    if (win::FileExists(plain))
        win::DeleteFile(plain);
    source.DecryptIni(plain, list);
}
