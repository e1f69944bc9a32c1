// Name conversions between the archive's encodings, UTF-8 and wchar_t.
#include "TextCodec.h"

#include <cstring>

namespace standin {

namespace {

// Writes one code point as 1 to 4 UTF-8 bytes; surrogates and values above U+10FFFF become U+FFFD
// first, so every value written is one UTF-8 can carry. Example: U+00E9 is below 0x800, so it
// becomes 0xC0|(0xE9>>6) = 0xC3 and 0x80|0x29 = 0xA9.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
        out.push_back(char(cp));
    } else if (cp < 0x800) {
        out.push_back(char(0xC0 | (cp >> 6)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(char(0xE0 | (cp >> 12)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (cp >> 18)));
        out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    }
}

// Length of the UTF-8 sequence at s[i], 0 when it is not a valid one: overlong forms,
// surrogates and values above U+10FFFF are not valid, so one text has one reading only.
std::size_t sequenceLength(const std::string& s, std::size_t i) {
    const unsigned char c = s[i];
    if (c < 0x80) return 1;
    std::size_t n = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        // After 0xE0 a second byte below 0xA0 would be an overlong form; after 0xED one above 0x9F
        // would encode a surrogate.
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        // After 0xF0 a second byte below 0x90 would be overlong; after 0xF4 one above 0x8F would
        // pass U+10FFFF.
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        // Continuation bytes, 0xC0 and 0xC1 (overlong in every case) and 0xF5 and above are never
        // lead bytes.
        return 0;
    }
    // A sequence cut off by the end of the string is not valid.
    if (i + n > s.size()) return 0;
    const unsigned char second = s[i + 1];
    if (second < lo || second > hi) return 0;
    for (std::size_t k = 2; k < n; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
    return n;
}

// n must come from sequenceLength. Example: C3 A9 gives 0xC3&0x1F = 3, then (3<<6)|0x29 = 0xE9.
char32_t decodeAt(const std::string& s, std::size_t i, std::size_t n) {
    unsigned char c = s[i];
    char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
    return cp;
}

}  // namespace

std::string utf8FromUtf16(const std::u16string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char32_t cp = s[i];
        // A lone or reversed surrogate is passed on alone, and appendUtf8 turns it into U+FFFD.
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
            // Example: D83D DE00 gives 0x10000 + (0x3D<<10) + 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        }
        appendUtf8(out, cp);
    }
    return out;
}

std::string utf8FromWide(const wchar_t* s) {
    std::string out;
    if (!s) return out;
    // Each wchar_t is taken as one code point; no surrogate pairs are joined.
    for (; *s; ++s) appendUtf8(out, char32_t(*s));
    return out;
}

std::wstring wideFromUtf8(const std::string& s) {
    std::wstring out;
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = sequenceLength(s, i);
        if (n == 0) {
            // A byte that starts no valid sequence is kept as the character of the same value, so
            // no input is dropped.
            out.push_back(wchar_t(static_cast<unsigned char>(s[i])));
            ++i;
        } else {
            out.push_back(wchar_t(decodeAt(s, i, n)));
            i += n;
        }
    }
    return out;
}

bool isValidUtf8(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = sequenceLength(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string utf8FromLegacy(const std::string& s) {
    if (isValidUtf8(s)) return s;
    std::string out;
    // Each byte becomes the code point of its own value, so 0xE9 turns into C3 A9.
    for (unsigned char c : s) appendUtf8(out, c);
    return out;
}

void copyUtf8(char* dst, std::size_t size, const std::string& s) {
    if (!dst || size == 0) return;
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size();) {
        std::size_t len = sequenceLength(s, i);
        // An invalid byte is copied on its own, as it stands.
        if (len == 0) len = 1;
        // One place is kept for the terminator, and a character that does not fit whole ends the
        // copy. Example: size 3 and "aé" copy "a" only, since 1 + 2 > 2.
        if (n + len > size - 1) break;
        std::memcpy(dst + n, s.data() + i, len);
        n += len;
        i += len;
    }
    dst[n] = '\0';
}

void copyWide(wchar_t* dst, std::size_t size, const std::string& utf8) {
    if (!dst || size == 0) return;
    std::wstring w = wideFromUtf8(utf8);
    // The cut counts wide characters, at most size - 1 of them.
    std::size_t n = w.size() < size - 1 ? w.size() : size - 1;
    std::wmemcpy(dst, w.data(), n);
    dst[n] = L'\0';
}

}  // namespace standin
