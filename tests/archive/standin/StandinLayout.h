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
// Every field's offset in an extended header record R, in declaration order, for either side's
// declaration of it.
#define RAR_HEADER_EX_OFFSETS(R)                                                                                   \
    offsetof(R, ArcName), offsetof(R, ArcNameW), offsetof(R, FileName), offsetof(R, FileNameW), offsetof(R, Flags), \
        offsetof(R, PackSize), offsetof(R, PackSizeHigh), offsetof(R, UnpSize), offsetof(R, UnpSizeHigh),          \
        offsetof(R, HostOS), offsetof(R, FileCRC), offsetof(R, FileTime), offsetof(R, UnpVer), offsetof(R, Method), \
        offsetof(R, FileAttr), offsetof(R, CmtBuf), offsetof(R, CmtBufSize), offsetof(R, CmtSize),                 \
        offsetof(R, CmtState), offsetof(R, DictSize), offsetof(R, HashType), offsetof(R, Hash),                    \
        offsetof(R, RedirType), offsetof(R, RedirName), offsetof(R, RedirNameSize), offsetof(R, DirTarget),        \
        offsetof(R, MtimeLow), offsetof(R, MtimeHigh), offsetof(R, CtimeLow), offsetof(R, CtimeHigh),              \
        offsetof(R, AtimeLow), offsetof(R, AtimeHigh), offsetof(R, Reserved)

// The extended records: every field's offset in declaration order, and the size.
std::size_t HeaderExSize();
std::vector<std::size_t> HeaderExOffsets();
std::size_t OpenDataExSize();
std::vector<std::size_t> OpenDataExOffsets();
std::size_t VolumeNameBufferSize();
}  // namespace standinlayout
