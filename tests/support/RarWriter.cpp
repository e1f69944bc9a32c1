// Stored RAR 4 and RAR 5 archives for tests, written from the public block-format descriptions.
#include "RarWriter.h"

#include <blake2.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace rartest {

namespace {

// Writes the low 16 bits of v little-endian, low byte first; higher bits are dropped, so 0x12345
// appends 0x45 0x23.
void put16(std::string& s, std::uint32_t v) {
    s.push_back(char(v & 0xFF));
    s.push_back(char((v >> 8) & 0xFF));
}
// Writes 32 bits little-endian as two halves, low half first.
void put32(std::string& s, std::uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}
// Writes 7 bits per byte, low group first, with the high bit set on every byte but the last. For
// example, 300 becomes 0xAC 0x02. Because of the do-while, 0 still writes one 0x00 byte.
void putVint(std::string& s, std::uint64_t v) {
    do {
        unsigned char b = v & 0x7F;
        v >>= 7;
        if (v) b |= 0x80;
        s.push_back(char(b));
    } while (v);
}

// Computes a plain CRC32 from zlib's starting value of 0 over n bytes; n is narrowed to zlib's
// uInt.
std::uint32_t crc(const char* p, std::size_t n) {
    return std::uint32_t(::crc32(0L, reinterpret_cast<const Bytef*>(p), uInt(n)));
}

// Packs the local time (which depends on the process's time zone) into a DOS date/time word: years
// since 1980 from bit 25, month at 21, day at 16, hour at 11, minute at 5, seconds halved in the
// low bits. For 2010 the year field is 30 and second 56 is stored as 28. Years before 1980 are
// clamped to 0.
std::uint32_t dosTime(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    int year = std::max(tm.tm_year + 1900, 1980) - 1980;
    return (std::uint32_t(year) << 25) | (std::uint32_t(tm.tm_mon + 1) << 21) |
           (std::uint32_t(tm.tm_mday) << 16) | (std::uint32_t(tm.tm_hour) << 11) |
           (std::uint32_t(tm.tm_min) << 5) | std::uint32_t(tm.tm_sec / 2);
}

// Decodes UTF-8 into code points (BMP only is enough for these archives).
std::u32string decodeUtf8(const std::string& s) {
    std::u32string out;
    // The lead byte sets the length: below 0x80 it is one byte, 110xxxxx two, 1110xxxx three,
    // anything else four. For example, C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = s[i];
        char32_t cp;
        int n;
        if (c < 0x80) { cp = c; n = 1; }
        else if ((c >> 5) == 6) { cp = c & 0x1F; n = 2; }
        else if ((c >> 4) == 14) { cp = c & 0x0F; n = 3; }
        else { cp = c & 0x07; n = 4; }
        // Each continuation byte adds six bits. A sequence cut short by the end of the string just
        // stops, and i still moves past the end, which ends the loop.
        for (int k = 1; k < n && i + k < s.size(); ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
        out.push_back(cp);
        i += n;
    }
    return out;
}

bool isAscii(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return (unsigned char)c < 0x80; });
}

// What one file part looks like in a header.
struct Part {
    // The bytes of this part in its volume; writeRar first fills in everything left of the
    // payload, then the chunk it actually writes.
    std::uint64_t packSize;
    bool splitBefore;
    bool splitAfter;
    // Holds the CRC32 of the whole plain data for an unsplit or final part, and of this part's own
    // bytes otherwise.
    std::uint32_t crc;
    bool solidContinued;  // not the first file of a solid archive
    std::string blake2;  // the hash for this part (of the part's data before the last part)
};

// writeRar drives both versions through this interface: volumeStart, then fileHeader plus data per
// part, then volumeEnd.
class Format {
public:
    virtual ~Format() = default;
    virtual std::string volumeStart(std::size_t index, bool multi, const RarOptions& o) = 0;
    virtual std::string fileHeader(const RarEntry& e, const Part& p) = 0;
    virtual std::string volumeEnd(bool more) = 0;
    // The bytes stored as the entry's data (before splitting).
    virtual std::string payload(const RarEntry& e) = 0;
};

// Rounds the length up to a multiple of 16 with a fixed filler byte: 5 bytes become 16, 16 stay
// 16, and empty stays empty.
std::string encryptedPadding(const std::string& data) {
    std::string p = data;
    p.resize((data.size() + 15) / 16 * 16, '\x5A');
    return p;
}

// RAR 4: 7-byte marker, then blocks of CRC16, type, flags, size.
class Rar4 : public Format {
public:
    std::string volumeStart(std::size_t index, bool multi, const RarOptions& o) override {
        // The length is passed explicitly so that the trailing zero byte is kept.
        std::string s("Rar!\x1A\x07\x00", 7);
        std::uint32_t flags = 0;
        // Volume flags are set only for a set; the first-volume flag goes only on index 0, and one
        // flag marks PartN naming.
        if (multi) {
            flags |= 0x0001;
            if (o.naming == VolumeNames::PartN) flags |= 0x0010;
            if (index == 0) flags |= 0x0100;
        }
        if (o.solid) flags |= 0x0008;
        if (o.encryptedHeaders) flags |= 0x0080;
        std::string body;
        // Six zero bytes form the main header's body.
        put16(body, 0);
        put32(body, 0);
        s += block(0x73, flags, body);
        // The salt and noise follow the main header directly, so no readable file headers come
        // after it.
        if (o.encryptedHeaders) s += std::string(8 + 32, '\x33');  // salt and noise
        return s;
    }

    std::string payload(const RarEntry& e) override {
        // A link stores its target text as its data; a folder stores nothing.
        if (!e.linkTarget.empty()) return e.linkTarget;
        if (e.directory) return {};
        return e.encrypted ? encryptedPadding(e.data) : e.data;
    }

    std::string fileHeader(const RarEntry& e, const Part& p) override {
        // Links are always written as if from a Unix host. For other hosts every '/' in the name
        // becomes '\'.
        bool unixHost = e.unixHost || !e.linkTarget.empty();
        std::string name = e.name;
        if (!unixHost) std::replace(name.begin(), name.end(), '/', '\\');
        std::uint32_t flags = 0x8000;
        // Marks an older version by appending ";N" to the stored name; "a.txt" at version 2 is
        // stored as "a.txt;2".
        if (e.version) {
            name += ";" + std::to_string(e.version);
            flags |= 0x0800;
        }
        if (p.splitBefore) flags |= 0x01;
        if (p.splitAfter) flags |= 0x02;
        if (e.encrypted) flags |= 0x04 | 0x400;
        if (p.solidContinued) flags |= 0x10;
        if (e.directory) flags |= 0xE0;
        // The unpacked size is the plain length (the target for links), not the padded payload
        // length.
        std::uint64_t unpSize = e.linkTarget.empty() ? e.data.size() : e.linkTarget.size();
        // If either size needs more than 32 bits, the flag is set and the high halves follow the
        // attributes.
        bool large = p.packSize > 0xFFFFFFFFu || unpSize > 0xFFFFFFFFu;
        if (large) flags |= 0x100;
        std::string nameField = name;
        // A non-ASCII name sets the flag and is stored as the 8-bit name plus the wide form.
        if (!isAscii(name)) {
            flags |= 0x200;
            nameField = unicodeName(name);
        }
        std::uint32_t attr = e.attributes;
        // Zero picks a default: a Unix mode for a link, folder or file, otherwise the DOS folder
        // or archive attribute.
        if (!attr) {
            if (unixHost) attr = !e.linkTarget.empty() ? 0120777 : e.directory ? 040755 : 0100644;
            else attr = e.directory ? 0x10 : 0x20;
        }
        std::string b;
        // Field order: packed size, unpacked size, host byte, CRC, DOS time, two single bytes,
        // name length, attributes.
        put32(b, std::uint32_t(p.packSize));
        put32(b, std::uint32_t(unpSize));
        b.push_back(char(unixHost ? 3 : 2));
        put32(b, p.crc);
        put32(b, dosTime(e.mtime));
        b.push_back(char(e.encrypted ? 29 : 20));
        b.push_back(char(0x30));
        put16(b, std::uint32_t(nameField.size()));
        put32(b, attr);
        if (large) {
            put32(b, std::uint32_t(p.packSize >> 32));
            put32(b, std::uint32_t(unpSize >> 32));
        }
        b += nameField;
        // An encrypted entry gets an 8-byte salt after its name.
        if (e.encrypted) b += std::string(8, '\x11');  // salt
        return block(0x74, flags, b);
    }

    // The low flag bit says another volume follows. The block is 7 bytes either way, which
    // writeRar relies on when it reserves room.
    std::string volumeEnd(bool more) override { return block(0x7B, more ? 0x0001 : 0, {}); }

private:
    // Layout: CRC16, then type, flags and size. The CRC16 is the low half of the CRC32 over
    // everything after it. The size counts the 7 header bytes plus the body, so an empty body
    // gives 7.
    static std::string block(int type, std::uint32_t flags, const std::string& body) {
        std::string h;
        h.push_back(char(type));
        put16(h, flags);
        put16(h, std::uint32_t(7 + body.size()));
        h += body;
        std::string out;
        put16(out, crc(h.data(), h.size()) & 0xFFFF);
        return out + h;
    }

    // The 8-bit name, a zero, then the wide name: a high byte and groups of four
    // characters behind a flag byte, each written whole (low byte, high byte).
    static std::string unicodeName(const std::string& utf8) {
        std::u32string wide = decodeUtf8(utf8);
        std::string s;
        // The 8-bit name keeps ASCII characters and writes '_' for each other character.
        for (char32_t c : wide) s.push_back(c < 0x80 ? char(c) : '_');
        s.push_back('\0');
        s.push_back('\0');  // high byte, unused
        // Each run of four characters starts with a 0xAA flag byte, and every character takes two
        // bytes. A 5-character name gives: flag, 8 bytes, flag, 2 bytes.
        for (std::size_t i = 0; i < wide.size(); ++i) {
            if (i % 4 == 0) s.push_back(char(0xAA));
            s.push_back(char(wide[i] & 0xFF));
            s.push_back(char((wide[i] >> 8) & 0xFF));
        }
        return s;
    }
};

// RAR 5: 8-byte signature, then blocks of CRC32, size, type, flags as variable-length integers.
class Rar5 : public Format {
public:
    std::string volumeStart(std::size_t index, bool multi, const RarOptions& o) override {
        // The length is passed explicitly so the embedded zeros are kept.
        std::string s("Rar!\x1A\x07\x01\x00", 8);
        // With encrypted headers, only the encryption header and noise are written; there is no
        // main header.
        if (o.encryptedHeaders) {
            std::string b;
            putVint(b, 0);  // encryption version
            putVint(b, 1);  // check value present
            b.push_back(char(15));
            b += std::string(16, '\x22');  // salt
            b += std::string(12, '\x44');  // check value
            s += block(4, 0, {}, b, 0);
            s += std::string(48, '\x33');  // noise where encrypted headers would be
            return s;
        }
        std::uint64_t flags = 0;
        // The flags mark a volume, a volume that is not the first, and a solid archive. The volume
        // number is stored only from the second volume on, so part 2 stores 1.
        if (multi) flags |= 0x0001;
        if (multi && index > 0) flags |= 0x0002;
        if (o.solid) flags |= 0x0004;
        std::string b;
        putVint(b, flags);
        if (multi && index > 0) putVint(b, index);
        s += block(1, 0, {}, b, 0);
        return s;
    }

    std::string payload(const RarEntry& e) override {
        // Links and folders carry no data; a link's target goes into an extra record instead.
        if (e.directory || !e.linkTarget.empty()) return {};
        return e.encrypted ? encryptedPadding(e.data) : e.data;
    }

    std::string fileHeader(const RarEntry& e, const Part& p) override {
        bool unixHost = e.unixHost || !e.linkTarget.empty();
        // Only kind 1 gets the symlink mode; hard links and copies get the plain file mode.
        const bool symlink = !e.linkTarget.empty() && e.linkKind == 1;
        std::uint64_t headFlags = 0;
        if (p.splitBefore) headFlags |= 0x0008;
        if (p.splitAfter) headFlags |= 0x0010;
        std::uint64_t fileFlags = 0x0002;
        // The CRC flag and the CRC field after the time are present only for RarHash::Crc32.
        if (e.hash == RarHash::Crc32) fileFlags |= 0x0004;
        if (e.directory) fileFlags |= 0x0001;
        std::uint32_t attr = e.attributes;
        if (!attr) {
            if (unixHost) attr = symlink ? 0120777 : e.directory ? 040755 : 0100644;
            else attr = e.directory ? 0x10 : 0x20;
        }
        std::string b;
        putVint(b, fileFlags);
        // The unpacked size is the data length, or 0 for a link.
        putVint(b, e.linkTarget.empty() ? e.data.size() : 0);
        putVint(b, attr);
        put32(b, std::uint32_t(e.mtime));
        if (e.hash == RarHash::Crc32) put32(b, p.crc);
        // 0x40 appears only on entries after the first in a solid archive; the method bits stay 0.
        putVint(b, p.solidContinued ? 0x40 : 0);  // version 0, stored
        putVint(b, unixHost ? 1 : 0);
        putVint(b, e.name.size());
        b += e.name;
        // Each extra record is written as its size, then its type and contents, in the order
        // encryption, hash, version, redirection.
        std::string extra;
        if (e.encrypted) {
            std::string r;
            putVint(r, 0x01);
            putVint(r, 0);  // AES-256
            putVint(r, 0x0001);  // check value present
            r.push_back(char(15));
            r += std::string(16, '\x22');  // salt
            r += std::string(16, '\x55');  // IV
            r += std::string(12, '\x44');  // check value
            putVint(extra, r.size());
            extra += r;
        }
        if (e.hash == RarHash::Blake2) {
            std::string r;
            putVint(r, 0x02);
            putVint(r, 0);  // BLAKE2sp
            // Uses the whole data's hash for an unsplit or final part, and this part's own hash
            // otherwise.
            r += p.blake2;
            putVint(extra, r.size());
            extra += r;
        }
        if (e.version) {
            std::string r;
            putVint(r, 0x04);
            putVint(r, 0);  // flags
            putVint(r, e.version);
            putVint(extra, r.size());
            extra += r;
        }
        if (!e.linkTarget.empty()) {
            std::string r;
            putVint(r, 0x05);
            putVint(r, e.linkKind);
            putVint(r, 0);
            putVint(r, e.linkTarget.size());
            r += e.linkTarget;
            putVint(extra, r.size());
            extra += r;
        }
        // The part's pack size becomes the block's data size.
        return block(2, headFlags, extra, b, p.packSize);
    }

    std::string volumeEnd(bool more) override {
        std::string b;
        putVint(b, more ? 1 : 0);
        return block(5, 0, {}, b, 0);
    }

private:
    // Layout: CRC32, size, type, flags, then extra size and data size when present, then body and
    // extra. The CRC covers the size field and everything after it.
    static std::string block(std::uint64_t type, std::uint64_t flags, const std::string& extra,
                             const std::string& body, std::uint64_t dataSize) {
        // File blocks always carry the data size, even when it is zero.
        const bool hasData = type == 2 || dataSize > 0;
        // The extra-area and data flags follow from what is present, so callers pass only the
        // other flags.
        if (!extra.empty()) flags |= 0x0001;
        if (hasData) flags |= 0x0002;
        std::string h;
        putVint(h, type);
        putVint(h, flags);
        if (!extra.empty()) putVint(h, extra.size());
        if (hasData) putVint(h, dataSize);
        h += body;
        h += extra;
        std::string sized;
        // The size counts from the type to the end of the extra area; it excludes itself and the
        // CRC.
        putVint(sized, h.size());
        sized += h;
        std::string out;
        put32(out, crc(sized.data(), sized.size()));
        return out + sized;
    }
};

std::string volumeName(const std::string& path, std::size_t index, std::size_t count,
                       VolumeNames naming) {
    std::string stem = path;
    // Only a lowercase ".rar" is stripped, and only when something comes before it.
    if (stem.size() > 4 && stem.compare(stem.size() - 4, 4, ".rar") == 0) stem.resize(stem.size() - 4);
    // Old style: "x.rar", then "x.r00", "x.r01"; index 11 gives "x.r10", and numbers past 99
    // simply grow longer.
    if (naming == VolumeNames::OldStyle) {
        if (index == 0) return stem + ".rar";
        std::string n = std::to_string(index - 1);
        if (n.size() < 2) n = "0" + n;
        return stem + ".r" + n;
    }
    // New style numbers from 1, zero-padded to the digit count of the total: 12 volumes give
    // x.part01.rar through x.part12.rar.
    std::string n = std::to_string(index + 1);
    std::size_t width = std::to_string(count).size();
    while (n.size() < width) n = "0" + n;
    return stem + ".part" + n + ".rar";
}

}  // namespace

std::uint32_t rarCrc32(const std::string& data) { return crc(data.data(), data.size()); }

std::string rarBlake2sp(const std::string& data) {
    std::string out(BLAKE2S_OUTBYTES, '\0');
    // Computes an unkeyed BLAKE2sp with a 32-byte output.
    blake2sp(reinterpret_cast<std::uint8_t*>(out.data()), data.data(), nullptr, BLAKE2S_OUTBYTES, data.size(), 0);
    return out;
}

std::vector<std::string> writeRar(const std::string& path, const std::vector<RarEntry>& entries,
                                  const RarOptions& options) {
    Rar4 rar4;
    Rar5 rar5;
    // Both writers live on the stack; fmt refers to whichever one options.format picks.
    Format& fmt = options.format == RarFormat::Rar4 ? static_cast<Format&>(rar4) : rar5;
    const bool multi = options.volumeSize > 0;
    // The closing block has the same size whichever flag it carries, so its size is measured once
    // to reserve room in each volume.
    const std::size_t endSize = fmt.volumeEnd(true).size();

    std::vector<std::string> volumes;
    // cur collects the volume being built; curHasFile tells whether any file header has been
    // placed in it.
    std::string cur = fmt.volumeStart(0, multi, options);
    bool curHasFile = false;
    // Closes cur with a "more follows" end block. The next volume's index is the number of volumes
    // already finished.
    auto nextVolume = [&] {
        cur += fmt.volumeEnd(true);
        volumes.push_back(std::move(cur));
        cur = fmt.volumeStart(volumes.size(), multi, options);
        curHasFile = false;
    };

    bool first = true;
    for (const RarEntry& e : entries) {
        const std::string data = fmt.payload(e);
        // Checksums cover the plain data, not the padded payload.
        const std::string& plain = e.linkTarget.empty() ? e.data : e.linkTarget;
        std::uint32_t wholeCrc = rarCrc32(plain);
        // corruptCrc flips every CRC bit and the lowest bit of the first hash byte.
        if (e.corruptCrc) wholeCrc ^= 0xFFFFFFFFu;
        std::string wholeHash = e.hash == RarHash::Blake2 ? rarBlake2sp(plain) : std::string();
        if (e.corruptCrc && !wholeHash.empty()) wholeHash[0] = char(wholeHash[0] ^ 0x01);
        // In a solid archive, every entry after the first is marked as continued.
        const bool solidContinued = options.solid && !first;
        first = false;
        std::size_t offset = 0;
        for (;;) {
            // Each pass writes one part; offset is how much of the payload is already placed.
            std::size_t remaining = data.size() - offset;
            Part p{remaining, offset > 0, false, wholeCrc, solidContinued, wholeHash};
            std::size_t chunk = remaining;
            if (multi) {
                // Room is what volumeSize leaves after the current volume, this header and the end
                // block. For example, with volumeSize 100, cur 20, header 40 and end 7, used is 67
                // and 33 bytes fit.
                std::size_t header = fmt.fileHeader(e, p).size();
                std::size_t used = cur.size() + header + endSize;
                std::size_t avail = options.volumeSize > used ? options.volumeSize - used : 0;
                if (remaining > avail || (remaining == 0 && used > options.volumeSize)) {
                    // If nothing fits and the volume already holds a file, the part is retried in
                    // a fresh volume.
                    if (avail == 0 && curHasFile) {
                        nextVolume();
                        continue;
                    }
                    // Otherwise the part takes what fits, but at least one byte while data
                    // remains. This lets even a fresh volume make progress, though it can then
                    // exceed volumeSize.
                    chunk = std::max<std::size_t>(avail, remaining ? 1 : 0);
                    chunk = std::min(chunk, remaining);
                }
            }
            p.packSize = chunk;
            p.splitAfter = offset + chunk < data.size();
            // Split parts get checksums of their own bytes; the final part keeps the whole-data
            // values set above.
            if (p.splitAfter) {
                p.crc = crc(data.data() + offset, chunk);
                if (!wholeHash.empty()) p.blake2 = rarBlake2sp(data.substr(offset, chunk));
            }
            cur += fmt.fileHeader(e, p);
            cur.append(data, offset, chunk);
            curHasFile = true;
            offset += chunk;
            if (!p.splitAfter) break;
            // More data remains, so the next part starts in a new volume.
            nextVolume();
        }
    }
    cur += fmt.volumeEnd(false);
    volumes.push_back(std::move(cur));

    std::vector<std::string> paths;
    for (std::size_t i = 0; i < volumes.size(); ++i) {
        // Names are made only after all volumes exist, because PartN padding depends on the total
        // count.
        std::string name = multi ? volumeName(path, i, volumes.size(), options.naming) : path;
        std::ofstream out(name, std::ios::binary | std::ios::trunc);
        out.write(volumes[i].data(), std::streamsize(volumes[i].size()));
        out.close();
        // The check runs after close, so a failure to open, write or flush throws.
        if (!out) throw std::runtime_error("cannot write " + name);
        paths.push_back(name);
    }
    return paths;
}

}  // namespace rartest
