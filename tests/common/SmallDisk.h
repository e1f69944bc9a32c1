// Test helper: a small file system of its own, for a disk that fills up.
#pragma once
#include <cstddef>
#include <filesystem>

// A tmpfs of the given size (and at most so many inodes when not 0) mounted on a fresh folder,
// unmounted with the object. Mounted() is false where the test may not mount (no privilege,
// no tmpfs): tests then use another way or skip.
class SmallDisk {
public:
    SmallDisk(const std::filesystem::path& folder, std::size_t bytes, std::size_t inodes = 0);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool Mounted() const { return mounted_; }
    const std::filesystem::path& Folder() const { return folder_; }
    // Bytes free on it.
    std::size_t Free() const;

private:
    std::filesystem::path folder_;
    bool mounted_ = false;
};
