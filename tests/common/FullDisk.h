// Test fixture: while it lives, the host layer's file writes take so many more bytes at the
// most and then fail as on a full disk (ENOSPC), through the layer's data-writer seam.
#pragma once
#include <atomic>
#include <cstddef>

class FullDisk {
public:
    explicit FullDisk(std::size_t room);
    ~FullDisk();
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;
    void SetRoom(std::size_t room) { room_ = room; }

private:
    std::atomic<std::size_t> room_;
};
