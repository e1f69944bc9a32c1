// Block headers of RAR 4 and RAR 5 volumes, read from the public format descriptions.
#include "RarHeaders.h"

#include "RarInterface.h"
#include "TextCodec.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <vector>

namespace standin {

namespace {

constexpr unsigned char kSig4[7] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
constexpr unsigned char kSig5[8] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x01, 0x00};
// The signature is searched only in the first kSfxSearch bytes (1 << 20, 1 MiB), which skips a
// self-extractor in front. kMaxHeader5 caps a RAR 5 header at 2 MiB, so a damaged size cannot make
// block5 allocate without limit.
constexpr std::uint64_t kSfxSearch = 1 << 20;
constexpr std::uint64_t kMaxHeader5 = 2 << 20;

// RAR 4 block types.
constexpr int kMainHead = 0x73, kFileHead = 0x74, kEndArc = 0x7B;
// RAR 4 main header flags.
constexpr unsigned kMhdVolume = 0x0001, kMhdComment = 0x0002, kMhdLock = 0x0004,
                   kMhdSolid = 0x0008, kMhdNewNumbering = 0x0010, kMhdAuth = 0x0020,
                   kMhdProtect = 0x0040, kMhdPassword = 0x0080, kMhdFirstVolume = 0x0100;
// RAR 4 file header flags.
constexpr unsigned kFhdSplitBefore = 0x01, kFhdSplitAfter = 0x02, kFhdPassword = 0x04,
                   kFhdSolid = 0x10, kFhdDirMask = 0xE0, kFhdLarge = 0x100,
                   kFhdUnicode = 0x200, kFhdSalt = 0x400, kFhdLongBlock = 0x8000;

// These read little-endian values: the bytes 34 12 give u16 0x1234. u32 and u64 are each built
// from two halves, low half first.
std::uint32_t u16(const unsigned char* p) { return p[0] | (std::uint32_t(p[1]) << 8); }
std::uint32_t u32(const unsigned char* p) { return u16(p) | (u16(p + 2) << 16); }
std::uint64_t u64(const unsigned char* p) { return u32(p) | (std::uint64_t(u32(p + 4)) << 32); }

// zlib's crc32 started from 0 gives the CRC-32 that both formats store; RAR 4 headers keep only
// its low 16 bits.
std::uint32_t crc32Of(const unsigned char* p, std::size_t n) {
    return std::uint32_t(::crc32(0L, p, uInt(n)));
}

// A bounded cursor over one header's bytes.
struct Cursor {
    const unsigned char* p;
    const unsigned char* end;
    // ok turns false on the first overrun and stays false. Later reads return 0 or null, so a
    // caller can read several fields and check ok once.
    bool ok = true;

    // Each byte adds seven bits, lowest group first, and a set high bit means another byte
    // follows. The bytes 0x85 0x01 give 5 + (1 << 7) = 133. Running out of bytes, or needing more
    // than ten, clears ok and returns 0.
    std::uint64_t vint() {
        std::uint64_t v = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (p >= end) break;
            unsigned char b = *p++;
            v |= std::uint64_t(b & 0x7F) << shift;
            if (!(b & 0x80)) return v;
        }
        ok = false;
        return 0;
    }
    // Hands out a pointer to the next n bytes and steps over them. If fewer than n remain, it
    // returns null and clears ok, and p does not move.
    const unsigned char* take(std::size_t n) {
        if (std::size_t(end - p) < n) {
            ok = false;
            return nullptr;
        }
        const unsigned char* r = p;
        p += n;
        return r;
    }
    std::uint32_t fixed32() {
        const unsigned char* r = take(4);
        return r ? u32(r) : 0;
    }
    std::uint64_t fixed64() {
        const unsigned char* r = take(8);
        return r ? u64(r) : 0;
    }
};

// FILETIME (100 ns since 1601) to Unix seconds.
std::int64_t unixFromFiletime(std::uint64_t ft) {
    // Integer division drops the sub-second part. 116444736000000000 gives 0.
    return std::int64_t(ft / 10000000ULL) - 11644473600LL;
}

// Names may use '\' between folders. Turning each one into '/' gives the form that
// FileHeader::name states.
std::string slashes(std::string s) {
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

// The wide part of a RAR 4 Unicode name: a high byte, then groups of four characters behind a
// flag byte whose two-bit fields say how each character (or run) is stored.
std::u16string decodeRar4Unicode(const std::string& narrow, const unsigned char* enc, std::size_t encSize) {
    // Each flag byte is read two bits at a time, from the top. Field 0 stores one byte as a
    // character below 256, 1 adds highByte as the high byte, 2 stores a little-endian 16-bit
    // character, and 3 copies a run from the narrow name at the same position. Decoding stops at
    // 65536 characters, at the end of the input, or when a read would run past it.
    std::u16string out;
    if (encSize == 0) return out;
    std::size_t pos = 0;
    unsigned highByte = enc[pos++];
    unsigned flags = 0;
    int flagBits = 0;
    const std::size_t maxLen = 0x10000;
    while (pos < encSize && out.size() < maxLen) {
        if (flagBits == 0) {
            flags = enc[pos++];
            flagBits = 8;
            // A flag byte at the very end has no characters left to describe, so decoding stops.
            if (pos >= encSize) break;
        }
        switch (flags >> 6) {
        case 0:
            out.push_back(char16_t(enc[pos++]));
            break;
        case 1:
            out.push_back(char16_t(enc[pos++] + (highByte << 8)));
            break;
        case 2:
            if (pos + 1 >= encSize) return out;
            out.push_back(char16_t(enc[pos] | (enc[pos + 1] << 8)));
            pos += 2;
            break;
        default: {
            unsigned length = enc[pos++];
            // With the top bit set, a correction byte is added to each copied byte. For example,
            // length 0x81 gives a run of 3, and correction 0x10 turns a narrow 'a' (0x61) into
            // 0x71 plus highByte << 8. A run never goes past the narrow name's length.
            if (length & 0x80) {
                if (pos >= encSize) return out;
                unsigned correction = enc[pos++];
                for (length = (length & 0x7F) + 2; length > 0 && out.size() < narrow.size(); --length) {
                    unsigned c = (static_cast<unsigned char>(narrow[out.size()]) + correction) & 0xFF;
                    out.push_back(char16_t(c + (highByte << 8)));
                }
            } else {
                for (length += 2; length > 0 && out.size() < narrow.size(); --length)
                    out.push_back(char16_t(static_cast<unsigned char>(narrow[out.size()])));
            }
            break;
        }
        }
        // Moves the next two-bit field to the top, keeping eight bits.
        flags = (flags << 2) & 0xFF;
        flagBits -= 2;
    }
    return out;
}

// The fixed 32 bytes hold the header CRC, type, flags and size at 0..6. Then come the packed and
// unpacked sizes, host, file CRC, DOS time, version, method, name length and attributes at 7..31.
// A header shorter than this, or than its name, is ERAR_BAD_DATA.
int parseFile4(const std::vector<unsigned char>& h, std::uint64_t pos, int fd, FileHeader& f) {
    if (h.size() < 32) return ERAR_BAD_DATA;
    const unsigned flags = u16(&h[3]);
    std::uint64_t pack = u32(&h[7]);
    std::uint64_t unp = u32(&h[11]);
    f.hostOS = h[15];
    f.crc = u32(&h[16]);
    f.hasCrc = true;
    f.dosTime = u32(&h[20]);
    f.mtime = dosToUnix(f.dosTime);
    f.unpVer = h[24];
    f.method = h[25];
    const std::size_t nameSize = u16(&h[26]);
    f.attributes = u32(&h[28]);
    std::size_t off = 32;
    // With the large flag, the high 32 bits of both sizes follow at 32..39. An unpacked size of
    // all ones below the top bit marks the size as unknown, and unpSize is then reported as 0.
    if (flags & kFhdLarge) {
        if (h.size() < off + 8) return ERAR_BAD_DATA;
        std::uint32_t packHigh = u32(&h[32]), unpHigh = u32(&h[36]);
        if (unpHigh == 0x7FFFFFFF && unp == 0xFFFFFFFFu) f.unpSizeKnown = false;
        pack |= std::uint64_t(packHigh) << 32;
        unp |= std::uint64_t(unpHigh) << 32;
        off += 8;
    }
    if (h.size() < off + nameSize) return ERAR_BAD_DATA;
    std::string raw(reinterpret_cast<const char*>(&h[off]), nameSize);
    off += nameSize;
    // A Unicode name holds the narrow name, a zero byte, then the encoded wide form. Without a
    // zero byte the whole field is the narrow name, and a wide part that decodes to nothing also
    // falls back to it.
    if (flags & kFhdUnicode) {
        std::size_t zero = raw.find('\0');
        if (zero == std::string::npos) {
            f.name = utf8FromLegacy(raw);
        } else {
            std::string narrow = raw.substr(0, zero);
            std::u16string wide = decodeRar4Unicode(
                narrow, reinterpret_cast<const unsigned char*>(raw.data()) + zero + 1, raw.size() - zero - 1);
            f.name = wide.empty() ? utf8FromLegacy(narrow) : utf8FromUtf16(wide);
        }
    } else {
        f.name = utf8FromLegacy(raw.substr(0, raw.find('\0')));
    }
    f.name = slashes(f.name);
    f.splitBefore = flags & kFhdSplitBefore;
    f.splitAfter = flags & kFhdSplitAfter;
    f.encrypted = flags & kFhdPassword;
    f.solid = flags & kFhdSolid;
    // All three dictionary bits set (0xE0) mark a folder. Any other value gives the dictionary
    // size as 64 KB shifted by the value, so 3 gives 512 KB.
    f.directory = (flags & kFhdDirMask) == kFhdDirMask;
    unsigned dictBits = (flags >> 5) & 7;
    f.dictKB = f.directory ? 0 : 64u << dictBits;
    f.packSize = pack;
    f.unpSize = f.unpSizeKnown ? unp : 0;
    (void)kFhdSalt;
    // Data follows the header directly, and the next block follows pack bytes of data.
    f.headerOffset = pos;
    f.dataOffset = pos + h.size();
    f.nextOffset = f.dataOffset + pack;
    // A Unix host whose mode has the file type bits S_IFLNK (0120000) is a symbolic link.
    if (f.hostOS == 3 && (f.attributes & 0170000) == 0120000) {
        f.redirType = REDIR_UNIXSYMLINK;
        // A stored link keeps its target as the data; a packed one is left to libarchive.
        if (f.method == 0x30 && !f.encrypted && !f.splitAfter && pack <= 4096) {
            std::string target(std::size_t(pack), '\0');
            // If this read fails, the link kind stays set but its target stays unknown.
            if (readAt(fd, f.dataOffset, target.data(), target.size())) {
                f.redirTarget = target;
                f.redirTargetKnown = true;
            }
        }
    }
    return ERAR_SUCCESS;
}

// Walks the extra area one record at a time. Each record is a size, then a type and its fields,
// read through its own cursor so a short record cannot read into the next. A zero or oversized
// size ends the walk, and unknown types are skipped.
void parseExtra5(Cursor c, FileHeader& f) {
    while (c.ok && c.p < c.end) {
        std::uint64_t size = c.vint();
        if (!c.ok || size == 0 || size > std::uint64_t(c.end - c.p)) return;
        Cursor r{c.p, c.p + size};
        c.p += size;
        std::uint64_t type = r.vint();
        switch (type) {
        case 0x01:  // encryption
            f.encrypted = true;
            break;
        case 0x02: {  // hash
            // Hash type 0 carries a 32-byte BLAKE2 digest; other hash types are ignored.
            if (r.vint() == 0) {
                if (const unsigned char* h = r.take(32)) {
                    std::memcpy(f.blake2, h, 32);
                    f.hasBlake2 = true;
                }
            }
            break;
        }
        case 0x03: {  // times
            // Bit 0 chooses 32-bit Unix seconds over 64-bit FILETIME. Bits 1..3 say which of
            // mtime, ctime and atime follow, in that order. mtime's nanoseconds come after all the
            // times, only in Unix format, and are kept to 30 bits.
            std::uint64_t tf = r.vint();
            const bool unixFormat = tf & 0x01;
            auto readTime = [&]() -> std::int64_t {
                return unixFormat ? std::int64_t(r.fixed32()) : unixFromFiletime(r.fixed64());
            };
            if (tf & 0x02) f.mtime = readTime();
            if (tf & 0x04) { f.ctime = readTime(); f.hasCtime = true; }
            if (tf & 0x08) { f.atime = readTime(); f.hasAtime = true; }
            if (unixFormat && (tf & 0x10) && (tf & 0x02)) f.mtimeNsec = r.fixed32() & 0x3FFFFFFF;
            // dosTime is worked out again from the final mtime, but only if the whole record was
            // read.
            if (r.ok) f.dosTime = unixToDos(f.mtime);
            break;
        }
        case 0x04: {  // version: an older version of a file, which the library names "name;N"
            r.vint();  // flags
            std::uint64_t version = r.vint();
            // Version 3 turns "a.txt" into "a.txt;3"; version 0 leaves the name as it is.
            if (r.ok && version != 0) f.name += ";" + std::to_string(version);
            break;
        }
        case 0x05: {  // redirection
            std::uint64_t kind = r.vint();
            std::uint64_t flags = r.vint();
            std::uint64_t len = r.vint();
            // The target is taken only when the record parsed completely and the kind is 1 to 5.
            // Bit 0 of the flags marks a folder target.
            const unsigned char* name = r.ok ? r.take(std::size_t(len)) : nullptr;
            if (name && kind >= 1 && kind <= 5) {
                f.redirType = unsigned(kind);
                f.redirTarget.assign(reinterpret_cast<const char*>(name), std::size_t(len));
                f.redirTargetKnown = true;
                f.dirTarget = flags & 0x01;
            }
            break;
        }
        default:
            break;
        }
    }
}

// Fields come in a fixed order. The optional mtime and CRC are present only when file flags 0x0002
// and 0x0004 are set, so each flag shifts everything after it. An overrun up to and including the
// name gives ERAR_BAD_DATA.
int parseFile5(Cursor c, Cursor extra, std::uint64_t headFlags, FileHeader& f) {
    std::uint64_t fileFlags = c.vint();
    f.unpSize = c.vint();
    f.attributes = std::uint32_t(c.vint());
    if (fileFlags & 0x0002) {
        f.mtime = c.fixed32();
        f.dosTime = unixToDos(f.mtime);
    }
    if (fileFlags & 0x0004) {
        f.crc = c.fixed32();
        f.hasCrc = true;
    }
    std::uint64_t comp = c.vint();
    std::uint64_t host = c.vint();
    std::uint64_t nameLen = c.vint();
    const unsigned char* name = c.ok ? c.take(std::size_t(nameLen)) : nullptr;
    if (!c.ok || !name) return ERAR_BAD_DATA;
    // RAR 5 names are UTF-8; one that is not is kept as it is and refused where it would become a path.
    f.name = slashes(std::string(reinterpret_cast<const char*>(name), std::size_t(nameLen)));
    f.directory = fileFlags & 0x0001;
    f.unpSizeKnown = !(fileFlags & 0x0008);
    if (!f.unpSizeKnown) f.unpSize = 0;
    // The low six bits are the algorithm version: 0 is reported as 50, anything else as 70.
    const unsigned version = unsigned(comp & 0x3F);
    f.unpVer = version == 0 ? 50 : 70;
    f.solid = comp & 0x40;
    // Bits 7..9 give the method, mapped onto 0x30..0x37. Bits 10..13 give the dictionary as 128 KB
    // shifted by their value, so 2 gives 512 KB.
    f.method = 0x30 + unsigned((comp >> 7) & 7);
    f.dictKB = f.directory ? 0 : 128u << unsigned((comp >> 10) & 0xF);
    // RAR 5 hosts 0 and 1 are renumbered to 2 and 3, the codes that FileHeader::hostOS lists for
    // Windows and Unix; other values pass through unchanged.
    f.hostOS = host == 0 ? 2 : host == 1 ? 3 : unsigned(host);
    // The split marks live in the common block flags, not in the file flags.
    f.splitBefore = headFlags & 0x0008;
    f.splitAfter = headFlags & 0x0010;
    // Extras are parsed last because the version record appends to the name read above.
    parseExtra5(extra, f);
    return ERAR_SUCCESS;
}

// Loops until a file header or an end block. Each block's 16-bit CRC is checked before its type is
// trusted. Reaching exactly the end of the file counts as an end with no next volume, and a block
// that would run past it is ERAR_BAD_DATA.
int nextFile4(int fd, std::uint64_t fileSize, std::uint64_t& pos, FileHeader& out, BlockKind& kind,
              bool& more) {
    for (;;) {
        if (pos == fileSize) {
            kind = BlockKind::End;
            more = false;
            return ERAR_SUCCESS;
        }
        if (pos > fileSize || fileSize - pos < 7) return ERAR_BAD_DATA;
        unsigned char base[7];
        if (!readAt(fd, pos, base, 7)) return ERAR_EREAD;
        const int type = base[2];
        const unsigned flags = u16(base + 3);
        const std::size_t size = u16(base + 5);
        if (size < 7 || fileSize - pos < size) return ERAR_BAD_DATA;
        std::vector<unsigned char> h(size);
        if (!readAt(fd, pos, h.data(), size)) return ERAR_EREAD;
        // The CRC covers every byte after its own two.
        if ((crc32Of(&h[2], size - 2) & 0xFFFF) != u16(&h[0])) return ERAR_BAD_DATA;
        if (type == kEndArc) {
            kind = BlockKind::End;
            // Bit 0 of the end block's flags says that another volume follows.
            more = flags & 0x0001;
            pos += size;
            return ERAR_SUCCESS;
        }
        if (type == kFileHead) {
            int rc = parseFile4(h, pos, fd, out);
            if (rc != ERAR_SUCCESS) return rc;
            kind = BlockKind::File;
            pos = out.nextOffset;
            return ERAR_SUCCESS;
        }
        // Other blocks are skipped together with their data. A long block carries its data size at
        // 7..10, and type 0x7A with the large flag adds a high half at 32..35.
        std::uint64_t data = 0;
        if ((flags & kFhdLongBlock) && size >= 11) data = u32(&h[7]);
        if (type == 0x7A && (flags & kFhdLarge) && size >= 36) data |= std::uint64_t(u32(&h[32])) << 32;
        pos += size + data;
    }
}

// Reads the RAR 5 block at pos: its header bytes (from the type on), the data size and the
// position of the next block.
int block5(int fd, std::uint64_t fileSize, std::uint64_t pos, std::vector<unsigned char>& head,
           std::uint64_t& next) {
    // A block needs at least the 4-byte CRC and one size byte. At most 7 bytes are read, so the
    // size can take up to 3 bytes; a longer size fails as bad data.
    if (pos > fileSize || fileSize - pos < 5) return ERAR_BAD_DATA;
    unsigned char pre[7] = {};
    std::size_t preLen = std::size_t(std::min<std::uint64_t>(7, fileSize - pos));
    if (!readAt(fd, pos, pre, preLen)) return ERAR_EREAD;
    Cursor sc{pre + 4, pre + preLen};
    std::uint64_t headSize = sc.vint();
    if (!sc.ok || headSize == 0 || headSize > kMaxHeader5) return ERAR_BAD_DATA;
    const std::size_t sizeLen = std::size_t(sc.p - (pre + 4));
    // total counts the CRC, the size field and the header: headSize 20 with a one-byte size gives
    // 25.
    const std::uint64_t total = 4 + sizeLen + headSize;
    if (fileSize - pos < total) return ERAR_BAD_DATA;
    std::vector<unsigned char> all(std::size_t(total - 4));
    if (!readAt(fd, pos + 4, all.data(), all.size())) return ERAR_EREAD;
    // The CRC covers the size field and the header. The size field is then dropped, so head starts
    // at the type.
    if (crc32Of(all.data(), all.size()) != u32(pre)) return ERAR_BAD_DATA;
    head.assign(all.begin() + std::ptrdiff_t(sizeLen), all.end());
    next = pos + total;
    return ERAR_SUCCESS;
}

int nextFile5(int fd, std::uint64_t fileSize, std::uint64_t& pos, FileHeader& out, BlockKind& kind,
              bool& more) {
    for (;;) {
        if (pos == fileSize) {
            kind = BlockKind::End;
            more = false;
            return ERAR_SUCCESS;
        }
        std::vector<unsigned char> head;
        std::uint64_t afterHeader = 0;
        int rc = block5(fd, fileSize, pos, head, afterHeader);
        if (rc != ERAR_SUCCESS) return rc;
        Cursor c{head.data(), head.data() + head.size()};
        std::uint64_t type = c.vint();
        std::uint64_t flags = c.vint();
        std::uint64_t extraSize = (flags & 0x0001) ? c.vint() : 0;
        std::uint64_t dataSize = (flags & 0x0002) ? c.vint() : 0;
        // The extra area sits at the end of the header. It is cut off into its own cursor so the
        // type-specific fields cannot read into it.
        if (!c.ok || extraSize > std::uint64_t(c.end - c.p)) return ERAR_BAD_DATA;
        Cursor extra{c.end - extraSize, c.end};
        c.end -= extraSize;
        // At an end block, bit 0 of its first field says that another volume follows.
        if (type == 5) {
            kind = BlockKind::End;
            more = c.vint() & 0x0001;
            pos = afterHeader;
            return ERAR_SUCCESS;
        }
        if (type == 2) {
            out = FileHeader{};
            rc = parseFile5(c, extra, flags, out);
            if (rc != ERAR_SUCCESS) return rc;
            // parseFile5 does not see where the block lies, so the packed size and the offsets are
            // set here from the common header.
            out.packSize = dataSize;
            out.headerOffset = pos;
            out.dataOffset = afterHeader;
            out.nextOffset = afterHeader + dataSize;
            kind = BlockKind::File;
            pos = out.nextOffset;
            return ERAR_SUCCESS;
        }
        if (type == 4) return ERAR_BAD_DATA;  // encryption starts only after the signature
        // Any other block is skipped together with its data.
        pos = afterHeader + dataSize;
    }
}

}  // namespace

// For RAR 4, the flags at bytes 3..4 are changed and the 16-bit CRC over bytes 2 onward is written
// again. For RAR 5, the cursor skips the size, type, flags and optional sizes. It then reaches the
// archive flags (bit 0x04) for a main header, or the compression info (bit 0x40) for a file
// header, after the file fields. The result is false if the block is too short or the field lies
// outside it.
bool clearSolidMarks(ArcFormat format, std::string& block, bool isMain) {
    auto* b = reinterpret_cast<unsigned char*>(block.data());
    if (format == ArcFormat::Rar4) {
        if (block.size() < 7) return false;
        unsigned flags = u16(b + 3) & ~(isMain ? kMhdSolid : kFhdSolid);
        b[3] = static_cast<unsigned char>(flags & 0xFF);
        b[4] = static_cast<unsigned char>(flags >> 8);
        unsigned crc = crc32Of(b + 2, block.size() - 2) & 0xFFFF;
        b[0] = static_cast<unsigned char>(crc & 0xFF);
        b[1] = static_cast<unsigned char>(crc >> 8);
        return true;
    }
    if (block.size() < 6) return false;
    Cursor c{b + 4, b + block.size()};
    c.vint();  // header size
    c.vint();  // type
    std::uint64_t flags = c.vint();
    if (flags & 0x0001) c.vint();
    if (flags & 0x0002) c.vint();
    unsigned char* mark = nullptr;
    unsigned char bit = 0;
    if (isMain) {
        mark = const_cast<unsigned char*>(c.p);
        bit = 0x04;
    } else {
        std::uint64_t fileFlags = c.vint();
        c.vint();  // unpacked size
        c.vint();  // attributes
        if (fileFlags & 0x0002) c.take(4);
        if (fileFlags & 0x0004) c.take(4);
        mark = const_cast<unsigned char*>(c.p);
        bit = 0x40;
    }
    // Clearing the bit in the field's first byte is enough, because both bits lie in a vint's low
    // seven bits; the continuation bit is left as it is.
    if (!c.ok || mark >= b + block.size()) return false;
    *mark &= static_cast<unsigned char>(~bit);
    // The new CRC covers everything after the four CRC bytes and is stored little-endian.
    std::uint32_t crc = crc32Of(b + 4, block.size() - 4);
    for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(crc >> (8 * i));
    return true;
}

// Bits 25..31 hold years since the DOS epoch, 21..24 the month, 16..20 the day, 11..15 the hour,
// 5..10 the minute and 0..4 seconds divided by two. With tm_isdst at -1, mktime decides daylight
// saving for this local time.
std::int64_t dosToUnix(std::uint32_t dos) {
    std::tm tm{};
    tm.tm_year = int((dos >> 25) & 0x7F) + 80;
    tm.tm_mon = int((dos >> 21) & 0x0F) - 1;
    tm.tm_mday = int((dos >> 16) & 0x1F);
    tm.tm_hour = int((dos >> 11) & 0x1F);
    tm.tm_min = int((dos >> 5) & 0x3F);
    tm.tm_sec = int(dos & 0x1F) * 2;
    tm.tm_isdst = -1;
    return std::int64_t(std::mktime(&tm));
}

std::uint32_t unixToDos(std::int64_t t) {
    std::time_t tt = std::time_t(t);
    std::tm tm{};
    // A time that localtime_r cannot convert, or one before the DOS epoch, becomes the smallest
    // valid value: year field 0, month 1, day 1.
    if (!localtime_r(&tt, &tm) || tm.tm_year < 80) return (0u << 25) | (1u << 21) | (1u << 16);
    return (std::uint32_t(tm.tm_year - 80) << 25) | (std::uint32_t(tm.tm_mon + 1) << 21) |
           (std::uint32_t(tm.tm_mday) << 16) | (std::uint32_t(tm.tm_hour) << 11) |
           (std::uint32_t(tm.tm_min) << 5) | std::uint32_t(tm.tm_sec / 2);
}

// Reads up to kSfxSearch + 8 bytes and takes the first signature found. A version byte of 0 means
// RAR 4, and the full 8-byte match means RAR 5.
int readMainHeader(int fd, std::uint64_t fileSize, MainInfo& info) {
    std::size_t n = std::size_t(std::min<std::uint64_t>(fileSize, kSfxSearch + 8));
    std::vector<unsigned char> buf(n);
    if (n && !readAt(fd, 0, buf.data(), n)) return ERAR_EREAD;
    // "Rar!" 1A 07 followed by a version byte other than 0 or 1 is a format we do not know.
    if (n >= 7 && std::memcmp(buf.data(), kSig4, 6) == 0 && buf[6] != 0 && buf[6] != 1)
        return ERAR_UNKNOWN_FORMAT;
    std::uint64_t sig = UINT64_MAX;
    for (std::size_t i = 0; i + 7 <= n; ++i) {
        // Checking the first byte before memcmp keeps the scan cheap.
        if (buf[i] != 0x52 || std::memcmp(&buf[i], kSig4, 6) != 0) continue;
        if (buf[i + 6] == 0x00) {
            info.format = ArcFormat::Rar4;
            sig = i;
            break;
        }
        if (i + 8 <= n && std::memcmp(&buf[i], kSig5, 8) == 0) {
            info.format = ArcFormat::Rar5;
            sig = i;
            break;
        }
    }
    if (sig == UINT64_MAX) return ERAR_BAD_ARCHIVE;
    info.sigOffset = sig;

    if (info.format == ArcFormat::Rar4) {
        std::uint64_t pos = sig + 7;
        // The main header is at least 13 bytes long. The 7-byte base gives its type and size
        // before the whole block is read and its CRC checked.
        if (fileSize - pos < 13) return ERAR_BAD_DATA;
        unsigned char base[7];
        if (!readAt(fd, pos, base, 7)) return ERAR_EREAD;
        const std::size_t size = u16(base + 5);
        if (base[2] != kMainHead || size < 13 || fileSize - pos < size) return ERAR_BAD_DATA;
        std::vector<unsigned char> h(size);
        if (!readAt(fd, pos, h.data(), size)) return ERAR_EREAD;
        if ((crc32Of(&h[2], size - 2) & 0xFFFF) != u16(&h[0])) return ERAR_BAD_DATA;
        const unsigned flags = u16(&h[3]);
        info.volume = flags & kMhdVolume;
        info.comment = flags & kMhdComment;
        info.locked = flags & kMhdLock;
        info.solid = flags & kMhdSolid;
        info.newNumbering = flags & kMhdNewNumbering;
        info.signedArchive = flags & kMhdAuth;
        info.recovery = flags & kMhdProtect;
        info.encryptedHeaders = flags & kMhdPassword;
        info.firstVolume = flags & kMhdFirstVolume;
        // firstBlock is where readNextFile starts in this volume.
        info.firstBlock = pos + size;
        return ERAR_SUCCESS;
    }

    std::uint64_t pos = sig + 8;
    std::vector<unsigned char> head;
    std::uint64_t next = 0;
    int rc = block5(fd, fileSize, pos, head, next);
    if (rc != ERAR_SUCCESS) return rc;
    Cursor c{head.data(), head.data() + head.size()};
    std::uint64_t type = c.vint();
    std::uint64_t flags = c.vint();
    if (flags & 0x0001) c.vint();
    std::uint64_t dataSize = (flags & 0x0002) ? c.vint() : 0;
    if (!c.ok) return ERAR_BAD_DATA;
    // An encryption header right after the signature means nothing further can be read. Only these
    // two flags are reported, and readNextFile will return ERAR_MISSING_PASSWORD.
    if (type == 4) {
        info.newNumbering = true;
        info.encryptedHeaders = true;
        info.firstBlock = next;
        return ERAR_SUCCESS;
    }
    if (type != 1) return ERAR_BAD_DATA;
    std::uint64_t arcFlags = c.vint();
    info.volume = arcFlags & 0x0001;
    info.hasVolumeNumber = arcFlags & 0x0002;
    info.solid = arcFlags & 0x0004;
    info.recovery = arcFlags & 0x0008;
    info.locked = arcFlags & 0x0010;
    if (info.hasVolumeNumber) info.volumeNumber = c.vint();
    if (!c.ok) return ERAR_BAD_DATA;
    // A volume with no number counts as the first one, and so does one numbered 0.
    info.firstVolume = info.volume && (!info.hasVolumeNumber || info.volumeNumber == 0);
    info.newNumbering = info.volume;  // RAR 5 volumes are always named name.partN.rar
    // Any data carried by the main block is skipped.
    info.firstBlock = next + dataSize;
    return ERAR_SUCCESS;
}

int readNextFile(int fd, std::uint64_t fileSize, const MainInfo& info, std::uint64_t& pos,
                 FileHeader& out, BlockKind& kind, bool& more) {
    // The header is reset only after the password check, so fields this block lacks keep their
    // defaults.
    if (info.encryptedHeaders) return ERAR_MISSING_PASSWORD;
    out = FileHeader{};
    return info.format == ArcFormat::Rar4 ? nextFile4(fd, fileSize, pos, out, kind, more)
                                          : nextFile5(fd, fileSize, pos, out, kind, more);
}

// pread leaves the file offset alone, so reads from different places do not disturb one another.
// Short reads are continued, and an error or end of file (r == 0) gives false, possibly with part
// of buf already written.
bool readAt(int fd, std::uint64_t pos, void* buf, std::size_t n) {
    auto* p = static_cast<unsigned char*>(buf);
    while (n) {
        ssize_t r = ::pread(fd, p, n, off_t(pos));
        if (r <= 0) return false;
        p += r;
        pos += std::uint64_t(r);
        n -= std::size_t(r);
    }
    return true;
}

}  // namespace standin
