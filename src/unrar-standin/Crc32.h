// CRC32 (the zlib polynomial) of the extracted data, with carry-less multiplication where the
// processor has it: the stand-in checks every byte it writes, so this runs at disk speed.
#pragma once
#include <cstddef>
#include <cstdint>

namespace standin {

// Continues `crc` (0 to start) over `n` bytes, as zlib's crc32() does.
std::uint32_t crc32Update(std::uint32_t crc, const void* data, std::size_t n);

}  // namespace standin
