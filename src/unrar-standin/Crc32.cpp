// CRC32 by folding 64-byte blocks with carry-less multiplication (the published method for
// generic polynomials), the rest by zlib.
#include "Crc32.h"

#include <zlib.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Set only on x86 targets; elsewhere every byte goes through zlib.
#define STANDIN_CLMUL 1
#endif

namespace standin {

namespace {

#ifdef STANDIN_CLMUL
// Enables the instructions for these functions alone, so the rest of the file builds for the base
// processor. The functions run only after haveClmul has found the instructions.
#define STANDIN_TARGET __attribute__((target("pclmul,sse4.1")))

// Unaligned load, because the caller's buffer may start at any address.
STANDIN_TARGET inline __m128i load(const unsigned char* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// One 128-bit fold of `acc` over `next` with the constants in k.
STANDIN_TARGET inline __m128i fold(__m128i acc, __m128i next, __m128i k) {
    // Multiplies the low and high 64-bit halves of acc by the matching halves of k and adds both
    // products to next with XOR.
    __m128i lo = _mm_clmulepi64_si128(acc, k, 0x00);
    __m128i hi = _mm_clmulepi64_si128(acc, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(hi, next), lo);
}

// Folds `len` bytes (a multiple of 16, at least 64) into the inverted CRC state `crc`.
STANDIN_TARGET std::uint32_t foldClmul(const unsigned char* buf, std::size_t len, std::uint32_t crc) {
    alignas(16) static const std::uint64_t k1k2[2] = {0x0154442bd4ULL, 0x01c6e41596ULL};
    alignas(16) static const std::uint64_t k3k4[2] = {0x01751997d0ULL, 0x00ccaa009eULL};
    alignas(16) static const std::uint64_t k5k0[2] = {0x0163cd6124ULL, 0x0000000000ULL};
    alignas(16) static const std::uint64_t poly[2] = {0x01db710641ULL, 0x01f7011641ULL};

    // Loads four 16-byte lanes from the first 64 bytes. The state is XORed into the low 32 bits of
    // the first lane, so it enters the polynomial like the data does.
    __m128i x1 = load(buf), x2 = load(buf + 16), x3 = load(buf + 32), x4 = load(buf + 48);
    x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(int(crc)));
    __m128i x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(k1k2));
    buf += 64;
    len -= 64;
    // Each pass folds every lane forward by 64 bytes and XORs in that lane's next 16 bytes of
    // input.
    while (len >= 64) {
        __m128i x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
        __m128i x6 = _mm_clmulepi64_si128(x2, x0, 0x00);
        __m128i x7 = _mm_clmulepi64_si128(x3, x0, 0x00);
        __m128i x8 = _mm_clmulepi64_si128(x4, x0, 0x00);
        x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
        x2 = _mm_clmulepi64_si128(x2, x0, 0x11);
        x3 = _mm_clmulepi64_si128(x3, x0, 0x11);
        x4 = _mm_clmulepi64_si128(x4, x0, 0x11);
        x1 = _mm_xor_si128(_mm_xor_si128(x1, x5), load(buf));
        x2 = _mm_xor_si128(_mm_xor_si128(x2, x6), load(buf + 16));
        x3 = _mm_xor_si128(_mm_xor_si128(x3, x7), load(buf + 32));
        x4 = _mm_xor_si128(_mm_xor_si128(x4, x8), load(buf + 48));
        buf += 64;
        len -= 64;
    }
    // Four lanes into one.
    x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(k3k4));
    x1 = fold(x1, x2, x0);
    x1 = fold(x1, x3, x0);
    x1 = fold(x1, x4, x0);
    // Folds the remaining whole 16-byte blocks, from none to three, one at a time into the single
    // lane.
    while (len >= 16) {
        x1 = fold(x1, load(buf), x0);
        buf += 16;
        len -= 16;
    }
    // 128 bits to 64, then Barrett reduction to 32.
    __m128i x2b = _mm_clmulepi64_si128(x1, x0, 0x10);
    const __m128i mask = _mm_setr_epi32(-1, 0, -1, 0);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2b);
    x0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(k5k0));
    x2b = _mm_srli_si128(x1, 4);
    x1 = _mm_and_si128(x1, mask);
    x1 = _mm_clmulepi64_si128(x1, x0, 0x00);
    x1 = _mm_xor_si128(x1, x2b);
    x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(poly));
    x2b = _mm_and_si128(x1, mask);
    x2b = _mm_clmulepi64_si128(x2b, x0, 0x10);
    x2b = _mm_and_si128(x2b, mask);
    x2b = _mm_clmulepi64_si128(x2b, x0, 0x00);
    x1 = _mm_xor_si128(x1, x2b);
    // The reduced 32 bits end up in the second 32-bit element.
    return std::uint32_t(_mm_extract_epi32(x1, 1));
}

bool haveClmul() {
    // Detected once; the static keeps the answer for later calls.
    static const bool have = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return have;
}
#endif

}  // namespace

std::uint32_t crc32Update(std::uint32_t crc, const void* data, std::size_t n) {
    auto* p = static_cast<const unsigned char*>(data);
#ifdef STANDIN_CLMUL
    // foldClmul needs at least 64 bytes in a multiple of 16. For n = 100, bulk is 96 and the last
    // 4 bytes go to zlib. zlib's crc is the inverted state, hence the inversion on both sides of
    // the call.
    if (n >= 64 && haveClmul()) {
        std::size_t bulk = n & ~std::size_t(15);
        crc = ~foldClmul(p, bulk, ~crc);
        p += bulk;
        n -= bulk;
    }
#endif
    while (n) {
        // zlib takes the length as uInt, so at most 1 GiB goes into each call: 3 GiB of data takes
        // three calls.
        uInt chunk = n > (1u << 30) ? (1u << 30) : uInt(n);
        crc = std::uint32_t(::crc32(crc, p, chunk));
        p += chunk;
        n -= chunk;
    }
    return crc;
}

}  // namespace standin
