// BLAKE2sp of extracted data, as RAR 5 stores it, from libb2's BLAKE2s in the calling thread.
//
// libb2's own blake2sp_update starts an OpenMP team of eight threads for every call; on a busy
// machine each call then waits for eight threads to be scheduled, and extraction slows down by
// an order of magnitude. The tree (eight BLAKE2s leaves over interleaved 64-byte blocks, one
// root over their digests) is built here from libb2's BLAKE2s instead; the result is the same.
// Large updates hash the leaves on a few threads of their own, started for that update only.
#pragma once
#include <blake2.h>

#include <cstddef>
#include <cstdint>

namespace standin {

class Blake2sp {
public:
    static constexpr std::size_t kDigestSize = BLAKE2S_OUTBYTES;

    Blake2sp();
    void update(const void* data, std::size_t n);
    // Largest number of threads one update uses (1: the calling thread only).
    void setThreads(unsigned n) { threads_ = n ? n : 1; }
    void final(unsigned char* digest);

private:
    static constexpr std::size_t kLeaves = 8;
    static constexpr std::size_t kBlock = BLAKE2S_BLOCKBYTES;
    // Each leaf on cache lines of its own, so that threads hashing different leaves do not
    // contend for the same lines.
    struct alignas(64) Leaf {
        blake2s_state s;
    };
    Leaf leaf_[kLeaves];
    blake2s_state root_;
    unsigned char buf_[kLeaves * kBlock];
    std::size_t buffered_ = 0;
    unsigned threads_ = 1;
    void hashGroups(const std::uint8_t* in, std::size_t groups);
};

}  // namespace standin
