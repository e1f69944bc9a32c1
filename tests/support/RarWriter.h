// Stored RAR 4 and RAR 5 archives for tests: files, folders, links, volumes, header-level flags.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace rartest {

enum class RarFormat { Rar4, Rar5 };

// How the volumes of a set are named: "x.part1.rar", "x.part2.rar" or "x.rar", "x.r00", "x.r01".
enum class VolumeNames { PartN, OldStyle };

// What a RAR 5 file header carries to check the data with.
enum class RarHash { Crc32, Blake2, None };

struct RarEntry {
    std::string name;  // stored as given; '/' becomes '\' in RAR 4 archives from Windows hosts
    std::string data;
    bool directory = false;
    bool unixHost = false;  // Unix host: attributes are a file mode
    std::uint32_t attributes = 0;  // 0: a default (archive bit, or 0644/0755 for Unix hosts)
    std::time_t mtime = 1262349296;  // 2010-01-01 12:34:56 UTC
    bool encrypted = false;  // header flag and fields only: the data is stored as it is
    std::string linkTarget;  // non-empty: a symbolic link to this target (Unix host)
    unsigned linkKind = 1;  // RAR 5 redirection for linkTarget: 1 symbolic link, 4 hard link, 5 file copy
    bool corruptCrc = false;  // store a wrong CRC (or BLAKE2 hash) for the data
    RarHash hash = RarHash::Crc32;  // RAR 5 only
    // Not 0: an older version of the file, as `rar a -ver` keeps it: RAR 4 stores "name;N" and
    // marks the header, RAR 5 stores the name and the number in a version record.
    unsigned version = 0;
};

struct RarOptions {
    RarFormat format = RarFormat::Rar4;
    std::uint64_t volumeSize = 0;  // 0: one archive file; else the largest size of a volume
    VolumeNames naming = VolumeNames::PartN;
    bool solid = false;
    bool encryptedHeaders = false;  // mark the headers as encrypted (what follows is noise)
};

// Writes the archive (or its volumes) and returns the paths written, first volume first.
// With volumes, `path` names the set: "dir/x.rar" gives "dir/x.part1.rar"... or "dir/x.rar",
// "dir/x.r00"... Throws std::runtime_error when a file cannot be written.
std::vector<std::string> writeRar(const std::string& path, const std::vector<RarEntry>& entries,
                                  const RarOptions& options = {});

// CRC32 as RAR stores it (the zlib polynomial).
std::uint32_t rarCrc32(const std::string& data);

// BLAKE2sp, 32 bytes, as RAR 5 stores it.
std::string rarBlake2sp(const std::string& data);

}  // namespace rartest
