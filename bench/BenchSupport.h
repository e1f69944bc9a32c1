// What the benchmarks share: a file of random bytes, wall time of a call, the median of runs.
#pragma once
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <vector>

namespace bench {

inline bool MakeFile(const std::filesystem::path& file, std::uint64_t size, std::uint64_t seed = 20240601)
{
    FILE* out = std::fopen(file.c_str(), "wb");
    if (!out)
        return false;
    std::vector<std::uint64_t> block(1 << 19);  // 4 MiB
    std::mt19937_64 gen(seed);
    bool ok = true;
    for (std::uint64_t done = 0; ok && done < size;) {
        for (auto& w : block)
            w = gen();
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size - done, block.size() * 8));
        ok = std::fwrite(block.data(), 1, n, out) == n;
        done += n;
    }
    return std::fclose(out) == 0 && ok;
}

template <typename F>
double Seconds(F&& f)
{
    auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

inline double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace bench
