// Block headers of RAR 4 and RAR 5 volumes: what the stand-in reads itself, beside libarchive.
#pragma once
#include <cstdint>
#include <string>

namespace standin {

// Reads exactly n bytes at pos; false on an error or an early end of the file.
bool readAt(int fd, std::uint64_t pos, void* buf, std::size_t n);

enum class ArcFormat { Rar4, Rar5 };

// The signature and main header of one volume.
struct MainInfo {
    ArcFormat format = ArcFormat::Rar4;
    std::uint64_t sigOffset = 0;   // where the signature starts (after a self-extractor)
    std::uint64_t firstBlock = 0;  // the first block after the main header
    bool volume = false;
    bool newNumbering = false;
    bool firstVolume = false;
    bool solid = false;
    bool locked = false;
    bool recovery = false;
    bool signedArchive = false;
    bool comment = false;
    bool encryptedHeaders = false;  // nothing after the main header can be read
    bool hasVolumeNumber = false;
    std::uint64_t volumeNumber = 0;
};

// One file header block, that is one part of an entry.
struct FileHeader {
    std::string name;  // UTF-8, '/' between folders
    bool splitBefore = false;
    bool splitAfter = false;
    bool encrypted = false;
    bool directory = false;
    bool solid = false;
    std::uint64_t packSize = 0;  // data of this part
    std::uint64_t unpSize = 0;
    bool unpSizeKnown = true;
    unsigned hostOS = 0;  // 0 DOS, 1 OS/2, 2 Windows, 3 Unix, 4 Mac OS, 5 BeOS
    bool hasCrc = false;
    std::uint32_t crc = 0;  // of the whole file in the last part, of the part's data before
    bool hasBlake2 = false;
    unsigned char blake2[32] = {};
    std::uint32_t dosTime = 0;
    std::int64_t mtime = 0;  // Unix time
    std::uint32_t mtimeNsec = 0;
    bool hasCtime = false, hasAtime = false;
    std::int64_t ctime = 0, atime = 0;
    unsigned unpVer = 0;
    unsigned method = 0x30;  // 0x30 stored ... 0x35 best
    std::uint32_t attributes = 0;
    std::uint32_t dictKB = 0;
    unsigned redirType = 0;  // link kind, REDIR_* values
    bool redirTargetKnown = false;
    std::string redirTarget;
    bool dirTarget = false;
    std::uint64_t headerOffset = 0;
    std::uint64_t dataOffset = 0;
    std::uint64_t nextOffset = 0;  // the block after this part's data
};

enum class BlockKind { File, End };

// Reads the signature (searched in the first megabyte) and the main header.
// Returns an ERAR_* result.
int readMainHeader(int fd, std::uint64_t fileSize, MainInfo& info);

// Reads blocks from `pos` on, skipping those that are not files, until a file header, the end
// block or the end of the file. On success `pos` is the block after what was returned; `more`
// tells, at the end, whether the archive goes on in a next volume. Returns an ERAR_* result.
int readNextFile(int fd, std::uint64_t fileSize, const MainInfo& info, std::uint64_t& pos,
                 FileHeader& out, BlockKind& kind, bool& more);

// Clears the solid marks in a copy of a main header block (isMain) or a file header block, and
// renews its CRC, so that a reader started at one entry decodes that entry on its own.
bool clearSolidMarks(ArcFormat format, std::string& block, bool isMain);

// Converts a DOS date and time (local time) to Unix time and back.
std::int64_t dosToUnix(std::uint32_t dos);
std::uint32_t unixToDos(std::int64_t t);

}  // namespace standin
