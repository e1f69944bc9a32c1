// Test fixture: a fresh machine root in a temporary folder, with helpers to lay out files.
#pragma once
#include <filesystem>
#include <set>
#include <string>

#include "Machine.h"

class TempMachine {
public:
    // Makes a temporary machine root and points SETUP_MACHINE at it.
    TempMachine();
    ~TempMachine();
    TempMachine(const TempMachine&) = delete;
    TempMachine& operator=(const TempMachine&) = delete;

    std::filesystem::path root;
    // Host folder of drive C:.
    std::filesystem::path DriveC() const { return root / "drive_c"; }
    // Writes a host file with the given bytes, creating its folders.
    static void WriteHostFile(const std::filesystem::path& file, const std::string& bytes);
    static std::string ReadHostFile(const std::filesystem::path& file);
    // The Windows path of a host path.
    static std::string Win(const std::filesystem::path& host);

private:
    std::string oldMachine_;
    bool hadMachine_ = false;
};
