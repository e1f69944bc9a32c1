/*
 * Enciphers text in a way that can be reversed. Mix XORs each byte with a key byte taken from its
 * position and with the previous output byte, a two-byte check of the plain text is appended, and
 * Encode writes the bytes as 5-bit letters. Open reverses these steps: Decode, split off the
 * check, Unmix, then recompute the check. It rejects any text whose length, letters, padding bits
 * or check do not fit. DecipherString returns rejected text unchanged, and IsStoredText reports
 * whether Open accepts it.
 */
#include "TextCipher.h"

#include <array>
#include <cstdint>
#include <optional>

// The plain bytes are mixed with a keystream and chained, a 16-bit check is appended,
// and the result is written in a 32-letter alphabet of digits and capitals (5 bits a letter).
namespace {

constexpr char kAlphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

int LetterValue(char c)
{
    // A linear search; any character outside the alphabet, lower case included, gives -1 and makes
    // Decode reject the text.
    for (int i = 0; i < 32; ++i)
        if (kAlphabet[i] == c)
            return i;
    return -1;
}

std::uint8_t KeyByte(std::size_t index)
{
    // The key byte depends only on the position, so equal plain texts always give equal stored
    // texts.
    std::uint32_t x = static_cast<std::uint32_t>(index) * 2654435761u + 0x9E3779B9u;
    x ^= x >> 15;
    x *= 0x2C1B3C6Du;
    x ^= x >> 12;
    return static_cast<std::uint8_t>(x);
}

std::uint16_t Check(const std::string& plain)
{
    std::uint32_t h = 0x811C9DC5u;
    for (unsigned char c : plain) {
        h ^= c;
        h *= 0x01000193u;
    }
    // The length is folded in, so texts whose byte hash matches but whose lengths differ still get
    // different checks.
    h ^= static_cast<std::uint32_t>(plain.size()) * 0x9E3779B1u;
    return static_cast<std::uint16_t>(h ^ (h >> 16));
}

std::string Mix(const std::string& plain)
{
    std::string out;
    out.reserve(plain.size() + 2);
    std::uint8_t prev = 0x5A;
    for (std::size_t i = 0; i < plain.size(); ++i) {
        // Chaining on the previous output byte means that a change to one plain byte alters every
        // output byte after it.
        auto c = static_cast<std::uint8_t>(static_cast<std::uint8_t>(plain[i]) ^ KeyByte(i) ^ prev);
        out.push_back(static_cast<char>(c));
        prev = c;
    }
    return out;
}

std::string Unmix(const std::string& mixed)
{
    std::string out;
    out.reserve(mixed.size());
    std::uint8_t prev = 0x5A;
    for (std::size_t i = 0; i < mixed.size(); ++i) {
        auto c = static_cast<std::uint8_t>(mixed[i]);
        out.push_back(static_cast<char>(c ^ KeyByte(i) ^ prev));
        // The previous mixed byte, not the recovered one, is chained, which mirrors Mix exactly.
        prev = c;
    }
    return out;
}

std::string Encode(const std::string& bytes)
{
    std::string out;
    // n bytes take ceil(8n/5) letters. Three bytes, for example, give 24 bits: four full letters
    // with 4 bits left over, padded with zero bits into a fifth letter.
    out.reserve((bytes.size() * 8 + 4) / 5);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (unsigned char c : bytes) {
        buffer = (buffer << 8) | c;
        bits += 8;
        while (bits >= 5) {
            bits -= 5;
            out.push_back(kAlphabet[(buffer >> bits) & 31]);
        }
    }
    if (bits > 0)
        out.push_back(kAlphabet[(buffer << (5 - bits)) & 31]);
    return out;
}

std::optional<std::string> Decode(const std::string& text)
{
    // n bytes give ceil(8n/5) letters; other lengths and non-zero padding bits are not ours.
    std::size_t bytes = text.size() * 5 / 8;
    // Only lengths that some byte count produces are accepted. Five letters give 3 bytes, and
    // (24+4)/5 = 5 matches; six letters also give 3 bytes, but 5 is not 6, so they are rejected.
    if ((bytes * 8 + 4) / 5 != text.size())
        return std::nullopt;
    std::string out;
    out.reserve(bytes);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (char c : text) {
        int v = LetterValue(c);
        if (v < 0)
            return std::nullopt;
        // Fewer than 13 bits are ever pending, so keeping the low 16 bits loses nothing.
        buffer = ((buffer << 5) | static_cast<std::uint32_t>(v)) & 0xFFFFu;
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
        }
    }
    // The padding bits must be zero, so each byte string has exactly one accepted letter text.
    if (bits > 0 && (buffer & ((1u << bits) - 1)) != 0)
        return std::nullopt;
    return out;
}

std::optional<std::string> Open(const std::string& stored)
{
    auto raw = Decode(stored);
    // Two bytes are needed for the check; an empty plain text still gives those two bytes, which
    // is four letters.
    if (!raw || raw->size() < 2)
        return std::nullopt;
    std::string plain = Unmix(raw->substr(0, raw->size() - 2));
    auto hi = static_cast<std::uint8_t>((*raw)[raw->size() - 2]);
    auto lo = static_cast<std::uint8_t>((*raw)[raw->size() - 1]);
    if (((hi << 8) | lo) != Check(plain))
        return std::nullopt;
    return plain;
}

}  // namespace

std::string TTextCipher::EncipherString(const std::string& plain) const
{
    std::string raw = Mix(plain);
    std::uint16_t check = Check(plain);
    raw.push_back(static_cast<char>(check >> 8));
    raw.push_back(static_cast<char>(check & 0xFF));
    return Encode(raw);
}

std::string TTextCipher::DecipherString(const std::string& stored) const
{
    auto plain = Open(stored);
    // Text that is not stored text, such as a plain setup.cfg value, passes through as it is.
    return plain ? *plain : stored;
}

bool TTextCipher::IsStoredText(const std::string& stored) const { return Open(stored).has_value(); }

std::string EncipherString(const std::string& plain) { return TTextCipher().EncipherString(plain); }
std::string DecipherString(const std::string& stored) { return TTextCipher().DecipherString(stored); }
