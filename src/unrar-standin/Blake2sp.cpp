// BLAKE2sp from libb2's BLAKE2s: eight leaves and a root with the tree parameters of BLAKE2sp.
#include "Blake2sp.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

namespace standin {

namespace {

void initNode(blake2s_state& s, unsigned offset, unsigned depth, bool last) {
    blake2s_param p;
    std::memset(&p, 0, sizeof p);
    p.digest_length = BLAKE2S_OUTBYTES;
    p.fanout = 8;
    p.depth = 2;
    p.node_offset[0] = static_cast<std::uint8_t>(offset);
    p.node_depth = static_cast<std::uint8_t>(depth);
    p.inner_length = BLAKE2S_OUTBYTES;
    blake2s_init_param(&s, &p);
    s.last_node = last ? 1 : 0;
}

}  // namespace

Blake2sp::Blake2sp() {
    for (unsigned i = 0; i < kLeaves; ++i) initNode(leaf_[i].s, i, 0, i == kLeaves - 1);
    initNode(root_, 0, 1, true);
}

void Blake2sp::update(const void* data, std::size_t n) {
    auto* in = static_cast<const std::uint8_t*>(data);
    if (buffered_ && n >= sizeof buf_ - buffered_) {
        const std::size_t fill = sizeof buf_ - buffered_;
        std::memcpy(buf_ + buffered_, in, fill);
        for (std::size_t i = 0; i < kLeaves; ++i) blake2s_update(&leaf_[i].s, buf_ + i * kBlock, kBlock);
        in += fill;
        n -= fill;
        buffered_ = 0;
    }
    const std::size_t groups = n / sizeof buf_;
    hashGroups(in, groups);
    in += groups * sizeof buf_;
    n -= groups * sizeof buf_;
    std::memcpy(buf_ + buffered_, in, n);
    buffered_ += n;
}

// Block i of every group of eight goes to leaf i. The leaves do not depend on each other: with
// enough data, each thread takes some of them over all the groups.
void Blake2sp::hashGroups(const std::uint8_t* in, std::size_t groups) {
    constexpr std::size_t kGroupsPerThread = (64 << 10) / (kLeaves * kBlock);
    const std::size_t workers =
        std::max<std::size_t>(1, std::min<std::size_t>({threads_, kLeaves, groups / kGroupsPerThread}));
    // Thread t hashes the leaves i with i % workers == t.
    auto leaf = [&](std::size_t i) {
        for (std::size_t g = 0; g < groups; ++g) blake2s_update(&leaf_[i].s, in + g * sizeof buf_ + i * kBlock, kBlock);
    };
    std::vector<std::thread> started;
    try {
        for (std::size_t t = 1; t < workers; ++t)
            started.emplace_back([&, t] {
                for (std::size_t i = t; i < kLeaves; i += workers) leaf(i);
            });
    } catch (const std::system_error&) {
        // Fewer threads than asked for: this one also takes the leaves of those not started.
    }
    for (std::size_t i = 0; i < kLeaves; ++i)
        if (i % workers == 0 || i % workers > started.size()) leaf(i);
    for (std::thread& t : started) t.join();
}

void Blake2sp::final(unsigned char* digest) {
    unsigned char leafDigest[kLeaves][BLAKE2S_OUTBYTES];
    for (std::size_t i = 0; i < kLeaves; ++i) {
        if (buffered_ > i * kBlock) {
            std::size_t left = buffered_ - i * kBlock;
            blake2s_update(&leaf_[i].s, buf_ + i * kBlock, left < kBlock ? left : kBlock);
        }
        blake2s_final(&leaf_[i].s, leafDigest[i], BLAKE2S_OUTBYTES);
    }
    for (std::size_t i = 0; i < kLeaves; ++i) blake2s_update(&root_, leafDigest[i], BLAKE2S_OUTBYTES);
    blake2s_final(&root_, digest, BLAKE2S_OUTBYTES);
}

}  // namespace standin
