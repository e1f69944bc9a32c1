// Test fixture: a reader for a named pipe that comes only after a while. Should the code under
// test wait on the pipe for a reader, it is let go after that while and what it writes is
// drained, so a regression fails its checks instead of hanging the suite.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

class LatePipeReader {
public:
    explicit LatePipeReader(std::filesystem::path pipe,
                            std::chrono::milliseconds wait = std::chrono::milliseconds(2000));
    ~LatePipeReader();
    LatePipeReader(const LatePipeReader&) = delete;
    LatePipeReader& operator=(const LatePipeReader&) = delete;

    // Ends the wait, or the draining once the reader came.
    void Stop();
    // Whether the wait ran out before Stop, so that the reader had to come.
    bool Came() const { return came_; }

private:
    void Run();
    std::filesystem::path pipe_;
    std::chrono::milliseconds wait_;
    std::mutex mutex_;
    std::condition_variable stopped_;
    bool stop_ = false;
    std::atomic<bool> came_{false};
    std::thread thread_;  // last: it starts once everything above is ready
};
