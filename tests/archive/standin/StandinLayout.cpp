/*
 * Reports the size and the offset of each field of the library's record types as RarInterface.h
 * declares them, one vector per record in declaration order. The sizes show trailing padding that
 * no offset reveals. The extended header's offsets come from the RAR_HEADER_EX_OFFSETS macro, so
 * the same list can be taken from another declaration of that record and compared entry by entry.
 */
#include "StandinLayout.h"

#include <cstddef>

#include "RarInterface.h"

namespace standinlayout {

std::size_t HeaderSize() { return sizeof(RARHeaderData); }

std::vector<std::size_t> HeaderOffsets()
{
    // The order must match the header's documented list, since the lists are compared position by
    // position.
    return {offsetof(RARHeaderData, ArcName),  offsetof(RARHeaderData, FileName),   offsetof(RARHeaderData, Flags),
            offsetof(RARHeaderData, PackSize), offsetof(RARHeaderData, UnpSize),    offsetof(RARHeaderData, HostOS),
            offsetof(RARHeaderData, FileCRC),  offsetof(RARHeaderData, FileTime),   offsetof(RARHeaderData, UnpVer),
            offsetof(RARHeaderData, Method),   offsetof(RARHeaderData, FileAttr),   offsetof(RARHeaderData, CmtBuf),
            offsetof(RARHeaderData, CmtBufSize), offsetof(RARHeaderData, CmtSize), offsetof(RARHeaderData, CmtState)};
}

std::size_t OpenDataSize() { return sizeof(RAROpenArchiveData); }

std::vector<std::size_t> OpenDataOffsets()
{
    return {offsetof(RAROpenArchiveData, ArcName),    offsetof(RAROpenArchiveData, OpenMode),
            offsetof(RAROpenArchiveData, OpenResult), offsetof(RAROpenArchiveData, CmtBuf),
            offsetof(RAROpenArchiveData, CmtBufSize), offsetof(RAROpenArchiveData, CmtSize),
            offsetof(RAROpenArchiveData, CmtState)};
}

std::size_t HeaderExSize() { return sizeof(RARHeaderDataEx); }

// The macro expands to the offsets in declaration order, ending with Reserved.
std::vector<std::size_t> HeaderExOffsets() { return {RAR_HEADER_EX_OFFSETS(RARHeaderDataEx)}; }

std::size_t OpenDataExSize() { return sizeof(RAROpenArchiveDataEx); }

std::vector<std::size_t> OpenDataExOffsets()
{
    using R = RAROpenArchiveDataEx;
    return {offsetof(R, ArcName),    offsetof(R, ArcNameW), offsetof(R, OpenMode), offsetof(R, OpenResult),
            offsetof(R, CmtBuf),     offsetof(R, CmtBufSize), offsetof(R, CmtSize), offsetof(R, CmtState),
            offsetof(R, Flags),      offsetof(R, Callback), offsetof(R, UserData), offsetof(R, OpFlags),
            offsetof(R, CmtBufW),    offsetof(R, Reserved)};
}

// The room of the volume-name buffer, as RarInterface.h defines it.
std::size_t VolumeNameBufferSize() { return RAR_VOLNAME_BUFSIZE; }

}  // namespace standinlayout
