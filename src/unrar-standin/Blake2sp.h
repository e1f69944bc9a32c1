// BLAKE2sp of extracted data, as RAR 5 stores it, from libb2's BLAKE2s.
//
// libb2's own blake2sp_update starts an OpenMP team of eight threads for every call; on a busy
// machine each call then waits for eight threads to be scheduled, and extraction slows down by
// an order of magnitude. The tree (eight BLAKE2s leaves over interleaved 64-byte blocks, one
// root over their digests) is built here from libb2's BLAKE2s instead; the result is the same.
// Large updates hash the leaves on a few worker threads that the caller keeps for its run.
#pragma once
#include <blake2.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace standin {

// Threads that share the tasks of one job with the calling thread, kept between jobs so that
// each block does not pay for starting threads. A task goes to whichever thread takes it first,
// the caller included: a worker the system does not schedule in time delays nothing.
class HashWorkers {
public:
    explicit HashWorkers(unsigned extraThreads);
    ~HashWorkers();
    HashWorkers(const HashWorkers&) = delete;
    HashWorkers& operator=(const HashWorkers&) = delete;

    // Threads a job can have, the calling one included.
    unsigned size() const { return unsigned(threads_.size()) + 1; }
    // Runs task(0) ... task(count - 1), each once; returns when all have ended.
    void run(std::size_t count, const std::function<void(std::size_t)>& task);

private:
    void loop();
    void work(const std::function<void(std::size_t)>& task, std::size_t count);
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable start_, done_;
    const std::function<void(std::size_t)>* task_ = nullptr;  // the running job's, else null
    std::size_t count_ = 0;
    std::atomic<std::size_t> next_{0};
    std::size_t finished_ = 0;  // tasks ended, under the mutex
    unsigned busy_ = 0;         // workers inside the running job
    std::uint64_t generation_ = 0;
    bool stop_ = false;
};

class Blake2sp {
public:
    static constexpr std::size_t kDigestSize = BLAKE2S_OUTBYTES;

    Blake2sp();
    void update(const void* data, std::size_t n);
    // Workers for large updates (null: the calling thread only).
    void setWorkers(HashWorkers* workers) { workers_ = workers; }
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
    HashWorkers* workers_ = nullptr;
    void hashGroups(const std::uint8_t* in, std::size_t groups);
};

}  // namespace standin
