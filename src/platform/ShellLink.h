// Shell links: ".lnk" files in the Shell Link binary format, in the manner of the shell's
// link object (its properties set one by one, then saved to a file).
#pragma once
#include <cstdint>
#include <string>

#include "WinTypes.h"

namespace win {

class ShellLink {
public:
    // The target also fixes what the file records about it: its attributes, times and size
    // when it exists, and the drive it lies on.
    void SetPath(const std::string& target);
    void SetArguments(const std::string& arguments) { arguments_ = arguments; }
    void SetDescription(const std::string& description) { description_ = description; }
    void SetWorkingDirectory(const std::string& folder) { workingDir_ = folder; }
    void SetIconLocation(const std::string& iconFile, int index)
    {
        iconFile_ = iconFile;
        iconIndex_ = index;
    }
    void SetShowCommand(int show) { showCommand_ = show; }

    const std::string& Path() const { return target_; }

    // The bytes of the link file. A target on a drive ("C:\x\y.exe") goes into the link-info
    // structure as the local base path with its volume; any other target is kept as the
    // relative path. Texts are 8-bit: UTF-8 when valid, else Windows-1252.
    std::string Serialize() const;
    // Writes the link file; false with the last error set (a missing folder gives
    // ERROR_PATH_NOT_FOUND).
    bool Save(const std::string& linkPath) const;

private:
    std::string target_;
    std::string arguments_;
    std::string description_;
    std::string workingDir_;
    std::string iconFile_;
    int iconIndex_ = 0;
    int showCommand_ = 1;  // SW_SHOWNORMAL

    // What the target was when it was set.
    DWORD targetAttributes_ = 0;
    std::uint64_t creationTime_ = 0, accessTime_ = 0, writeTime_ = 0;  // FILETIME
    std::uint32_t targetSize_ = 0;
    unsigned driveType_ = DRIVE_UNKNOWN;
    std::string volumeLabel_;
};

}  // namespace win
