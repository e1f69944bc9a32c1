#include "StandinLayout.h"

#include <cstddef>

#include "RarInterface.h"

namespace standinlayout {

std::size_t HeaderSize() { return sizeof(RARHeaderData); }

std::vector<std::size_t> HeaderOffsets()
{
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

std::size_t VolumeNameBufferSize() { return RAR_VOLNAME_BUFSIZE; }

}  // namespace standinlayout
