// Where the stand-in library puts the fields of its header record (its own declaration).
#pragma once
#include <cstddef>
#include <vector>

namespace standinlayout {
std::size_t HeaderSize();
// Offsets of ArcName, FileName, Flags ... FileAttr, CmtBuf, CmtBufSize, CmtSize, CmtState.
std::vector<std::size_t> HeaderOffsets();
std::size_t OpenDataSize();
// Offsets of ArcName, OpenMode, OpenResult, CmtBuf, CmtBufSize, CmtSize, CmtState.
std::vector<std::size_t> OpenDataOffsets();
std::size_t VolumeNameBufferSize();
}  // namespace standinlayout
