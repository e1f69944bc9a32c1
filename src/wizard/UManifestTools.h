// Maintainers' manifest tools: the lines of a new update section built from picked archives,
// and the online manifest converted between its plain working copy and its enciphered files.
#pragma once
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

// A file error as the class library reports it: "File not found", "Read beyond end of file"...
class EInOutError : public std::runtime_error {
public:
    explicit EInOutError(std::uint32_t code);
    std::uint32_t ErrorCode;
};

// The first two bytes of a file and its size in bytes, taken modulo 2^32.
struct TFileHead {
    char first = 0;
    char second = 0;
    std::uint32_t size = 0;
};

// Reads a picked file's head. Throws EInOutError when the file cannot be opened or read, or
// holds fewer than two bytes.
TFileHead ReadFileHead(const std::string& path);
using FileHeadReader = std::function<TFileHead(const std::string& path)>;

// "7z" and anything unknown are 7z archives, "MZ" an executable, "Ra" a RAR archive.
std::string ItemTypeFromSignature(char first, char second);
// The file name less its last four characters (the extension), "_" shown as blanks.
// Characters of UTF-8; a name that is no UTF-8 counts a byte a character.
std::string ItemDisplayName(const std::string& fileName);
// "[name (total MB)]", the total in whole MiB rounded down.
std::string SectionHead(const std::string& updateName, std::uint32_t totalSize);

// What the maintainer panel keeps between picks, until Clear.
struct TManifestPanelState {
    std::int32_t xvpIndex = 0;     // items written since Clear: the index of the next item's keys
    std::uint32_t totalSize = 0;   // bytes of all files picked since Clear, wrapping at 2^32
    bool sectionHeadShown = false; // the head stands at line 7

    // Appends the section lines for the picked files to the memo's lines and puts the head
    // at line 7. A file that fails ends the pick with its error: the lines appended before
    // it stay, and the head is not touched.
    void AddPickedFiles(std::vector<std::string>& lines, const std::vector<std::string>& files,
                        const std::string& updateName, const std::string& version,
                        const FileHeadReader& readHead = ReadFileHead);
    void Clear();
};

// The line index of the section head in the memo.
constexpr std::size_t kSectionHeadLine = 7;

// Loads the online manifest of the data folder, so that its errors show.
void ReadOnlineManifest(const std::string& dataDir);
// online.ver.txt of the setup folder enciphered into online.ver (written anew) and into
// online_pre-release.ver (merged over what it holds).
void EncryptOnlineManifest(const std::string& exeDir);
// online.ver of the setup folder deciphered into online.ver.txt, written anew.
void DecryptOnlineManifest(const std::string& exeDir);
