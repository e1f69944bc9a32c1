/*
 * Starts a thread that waits up to wait_ for Stop. If the wait runs out, the thread sets came_,
 * opens the pipe for reading and drains it until Stop, sleeping a millisecond whenever nothing is
 * read. Stop sets the flag under the mutex, wakes the wait and joins the thread.
 */
#include "LatePipeReader.h"

#include <fcntl.h>
#include <unistd.h>

LatePipeReader::LatePipeReader(std::filesystem::path pipe, std::chrono::milliseconds wait)
    : pipe_(std::move(pipe)), wait_(wait), thread_([this] { Run(); })
{
}

LatePipeReader::~LatePipeReader() { Stop(); }

void LatePipeReader::Stop()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    stopped_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void LatePipeReader::Run()
{
    {
        std::unique_lock lock(mutex_);
        if (stopped_.wait_for(lock, wait_, [this] { return stop_; }))
            return;
    }
    came_ = true;
    // O_NONBLOCK keeps both the open and the reads from blocking, so the loop keeps checking
    // stop_.
    int fd = ::open(pipe_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    char buffer[65536];
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stop_)
                break;
        }
        if (::read(fd, buffer, sizeof buffer) <= 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::close(fd);
}
