// BLAKE2sp from libb2's BLAKE2s: eight leaves and a root with the tree parameters of BLAKE2sp.
#include "Blake2sp.h"

#include <algorithm>
#include <dlfcn.h>

#include <chrono>
#include <cstring>
#include <system_error>
#include <vector>

namespace standin {

namespace {

using UpdateFn = int (*)(blake2s_state*, const std::uint8_t*, std::size_t);

// libb2 picks a vector implementation of BLAKE2s for the processor; it also exports its
// portable one, which on some processors is much faster (there: 540 against 310 MB/s). Both
// work on the same state. The faster of the two on a short sample is used from then on.
UpdateFn fastestUpdate() {
    static const UpdateFn chosen = [] {
        UpdateFn vector = &::blake2s_update;
        void* lib = ::dlopen("libb2.so.1", RTLD_NOW | RTLD_NOLOAD);
        auto portable = lib ? reinterpret_cast<UpdateFn>(::dlsym(lib, "blake2s_update_ref")) : nullptr;
        if (lib) ::dlclose(lib);  // libb2 stays loaded: this library links it
        if (!portable) return vector;
        std::vector<std::uint8_t> sample(256 << 10, 0x5A);
        auto timeOf = [&](UpdateFn f) {
            blake2s_state s;
            blake2s_init(&s, BLAKE2S_OUTBYTES);
            auto start = std::chrono::steady_clock::now();
            for (std::size_t at = 0; at < sample.size(); at += BLAKE2S_BLOCKBYTES) f(&s, sample.data() + at, BLAKE2S_BLOCKBYTES);
            return std::chrono::steady_clock::now() - start;
        };
        timeOf(vector);  // once to warm the caches
        timeOf(portable);
        return timeOf(portable) < timeOf(vector) ? portable : vector;
    }();
    return chosen;
}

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
        const UpdateFn leafUpdate = fastestUpdate();
        for (std::size_t i = 0; i < kLeaves; ++i) leafUpdate(&leaf_[i].s, buf_ + i * kBlock, kBlock);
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
    const UpdateFn leafUpdate = fastestUpdate();
    auto leaf = [&](std::size_t i) {
        for (std::size_t g = 0; g < groups; ++g) leafUpdate(&leaf_[i].s, in + g * sizeof buf_ + i * kBlock, kBlock);
    };
    if (!workers_ || workers_->size() < 2 || groups < 2 * kGroupsPerThread) {
        for (std::size_t i = 0; i < kLeaves; ++i) leaf(i);
        return;
    }
    workers_->run(kLeaves, leaf);  // the leaves do not depend on each other
}

HashWorkers::HashWorkers(unsigned extraThreads) {
    try {
        for (unsigned i = 0; i < extraThreads; ++i) threads_.emplace_back([this] { loop(); });
    } catch (const std::system_error&) {
        // Fewer threads than asked for: the tasks are shared among those there are.
    }
}

HashWorkers::~HashWorkers() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    start_.notify_all();
    for (std::thread& t : threads_) t.join();
}

void HashWorkers::work(const std::function<void(std::size_t)>& task, std::size_t count) {
    for (std::size_t i; (i = next_.fetch_add(1)) < count;) {
        task(i);
        std::lock_guard<std::mutex> lock(mutex_);
        if (++finished_ == count) done_.notify_all();
    }
}

void HashWorkers::run(std::size_t count, const std::function<void(std::size_t)>& task) {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // No worker may still be inside the job before: it would take tasks of this one.
        done_.wait(lock, [this] { return busy_ == 0; });
        task_ = &task;
        count_ = count;
        finished_ = 0;
        next_.store(0);
        ++generation_;
    }
    start_.notify_all();
    work(task, count);
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return finished_ == count; });
    task_ = nullptr;
}

void HashWorkers::loop() {
    std::uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        start_.wait(lock, [&] { return stop_ || generation_ != seen; });
        if (stop_) return;
        seen = generation_;
        if (!task_) continue;  // that job has ended already
        const std::function<void(std::size_t)>& task = *task_;
        const std::size_t count = count_;
        ++busy_;
        lock.unlock();
        work(task, count);
        lock.lock();
        if (--busy_ == 0) done_.notify_all();
    }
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
