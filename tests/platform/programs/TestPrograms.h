// Helpers shared by the platform tests and the small child programs they start.
#pragma once
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace testprog {

// Waits until the file exists; false when the time ran out.
inline bool WaitForFile(const std::filesystem::path& file, std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::error_code ec;
    while (!std::filesystem::exists(file, ec)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Writes a file whole (temporary name, then rename), so a waiting reader never sees half.
inline void WriteFileWhole(const std::filesystem::path& file, const std::string& text)
{
    std::filesystem::path tmp = file;
    tmp += ".part";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text;
    }
    std::filesystem::rename(tmp, file);
}

inline std::string ReadFileText(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

#ifdef TEST_PROGRAMS_DIR
// Host path of a child program built for the tests.
inline std::filesystem::path Program(const std::string& name) { return std::filesystem::path(TEST_PROGRAMS_DIR) / name; }
#endif

}  // namespace testprog
