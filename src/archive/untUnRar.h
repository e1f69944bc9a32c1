// RAR library binding: loads the UnRAR library at run time and declares the records it exchanges.
#pragma once
#include <cstddef>
#include <cstdint>

#include "Library.h"

// The library's records, byte-packed as the library declares them; texts are 8-bit and
// zero-terminated.
#pragma pack(push, 1)
struct TRAROpenArchiveData {
    char* ArcName;
    std::uint32_t OpenMode;
    std::uint32_t OpenResult;
    char* CmtBuf;
    std::uint32_t CmtBufSize;
    std::uint32_t CmtSize;
    std::uint32_t CmtState;
};

struct TRARHeaderData {
    char ArcName[260];
    char FileName[260];
    std::uint32_t Flags;
    std::uint32_t PackSize;
    std::uint32_t UnpSize;
    std::uint32_t HostOS;
    std::uint32_t FileCRC;
    std::uint32_t FileTime;
    std::uint32_t UnpVer;
    std::uint32_t Method;
    std::uint32_t FileAttr;
    char* CmtBuf;
    std::uint32_t CmtBufSize;
    std::uint32_t CmtSize;
    std::uint32_t CmtState;
};

using RARHANDLE = void*;
// The library's callback: message, user data, two message parameters; the answer goes back.
using UNRARCALLBACK = int (*)(unsigned int msg, long UserData, long P1, long P2);

// The extended records: the open gives the archive's flags, a header gives the name whole (up to
// 1023 characters, in the library's 8-bit form and as wide text) and 64-bit sizes.
struct TRAROpenArchiveDataEx {
    char* ArcName;
    wchar_t* ArcNameW;
    std::uint32_t OpenMode;
    std::uint32_t OpenResult;
    char* CmtBuf;
    std::uint32_t CmtBufSize;
    std::uint32_t CmtSize;
    std::uint32_t CmtState;
    std::uint32_t Flags;
    UNRARCALLBACK Callback;
    long UserData;
    std::uint32_t OpFlags;
    wchar_t* CmtBufW;
    std::uint32_t Reserved[25];
};

struct TRARHeaderDataEx {
    char ArcName[1024];
    wchar_t ArcNameW[1024];
    char FileName[1024];
    wchar_t FileNameW[1024];
    std::uint32_t Flags;
    std::uint32_t PackSize;
    std::uint32_t PackSizeHigh;
    std::uint32_t UnpSize;
    std::uint32_t UnpSizeHigh;
    std::uint32_t HostOS;
    std::uint32_t FileCRC;
    std::uint32_t FileTime;
    std::uint32_t UnpVer;
    std::uint32_t Method;
    std::uint32_t FileAttr;
    char* CmtBuf;
    std::uint32_t CmtBufSize;
    std::uint32_t CmtSize;
    std::uint32_t CmtState;
    std::uint32_t DictSize;
    std::uint32_t HashType;
    char Hash[32];
    std::uint32_t RedirType;
    wchar_t* RedirName;
    std::uint32_t RedirNameSize;
    std::uint32_t DirTarget;
    std::uint32_t MtimeLow;
    std::uint32_t MtimeHigh;
    std::uint32_t CtimeLow;
    std::uint32_t CtimeHigh;
    std::uint32_t AtimeLow;
    std::uint32_t AtimeHigh;
    std::uint32_t Reserved[988];
};
#pragma pack(pop)

static_assert(offsetof(TRARHeaderData, CmtBuf) == 556 && sizeof(TRARHeaderData) == 576);
static_assert(offsetof(TRAROpenArchiveData, CmtBuf) == 16 && sizeof(TRAROpenArchiveData) == 36);

// Open modes.
constexpr std::uint32_t RAR_OM_LIST = 0;
constexpr std::uint32_t RAR_OM_EXTRACT = 1;
// Operations on the entry just read.
constexpr int RAR_SKIP = 0;
constexpr int RAR_TEST = 1;
constexpr int RAR_EXTRACT = 2;
// Callback messages.
constexpr unsigned UCM_CHANGEVOLUME = 0;
constexpr unsigned UCM_PROCESSDATA = 1;
constexpr unsigned UCM_NEEDPASSWORD = 2;
// Modes of a volume change.
constexpr long RAR_VOL_ASK = 0;
constexpr long RAR_VOL_NOTIFY = 1;
// Results.
constexpr int ERAR_SUCCESS = 0;
constexpr int ERAR_END_ARCHIVE = 10;
constexpr int ERAR_NO_MEMORY = 11;
constexpr int ERAR_BAD_DATA = 12;
constexpr int ERAR_BAD_ARCHIVE = 13;
constexpr int ERAR_UNKNOWN_FORMAT = 14;
constexpr int ERAR_EOPEN = 15;
constexpr int ERAR_ECREATE = 16;
constexpr int ERAR_ECLOSE = 17;
constexpr int ERAR_EREAD = 18;
constexpr int ERAR_EWRITE = 19;
constexpr int ERAR_SMALL_BUF = 20;
constexpr int ERAR_UNKNOWN = 21;
constexpr int ERAR_MISSING_PASSWORD = 22;
constexpr int ERAR_EREFERENCE = 23;
constexpr int ERAR_BAD_PASSWORD = 24;
// Header flags: the entry's data is encrypted; the open's archive flags: so are the headers.
constexpr std::uint32_t RHDF_ENCRYPTED = 0x04;
constexpr std::uint32_t ROADF_ENCHEADERS = 0x0080;

using TRAROpenArchive = RARHANDLE (*)(TRAROpenArchiveData* ArchiveData);
using TRAROpenArchiveEx = RARHANDLE (*)(TRAROpenArchiveDataEx* ArchiveData);
using TRARCloseArchive = int (*)(RARHANDLE hArcData);
using TRARReadHeader = int (*)(RARHANDLE hArcData, TRARHeaderData* HeaderData);
using TRARReadHeaderEx = int (*)(RARHANDLE hArcData, TRARHeaderDataEx* HeaderData);
using TRARProcessFile = int (*)(RARHANDLE hArcData, int Operation, char* DestPath, char* DestName);
using TRARSetCallback = void (*)(RARHANDLE hArcData, UNRARCALLBACK Callback, long UserData);
using TRARSetPassword = void (*)(RARHANDLE hArcData, char* Password);
using TRARGetDllVersion = int (*)();

// Process-wide state of the binding: one copy per process, touched from the UI thread only.
namespace untUnRar {
extern win::HMODULE hUnrarDll;
extern bool UnrarLoaded;

// Filled in this order by the load, cleared by the unload. The extended open and header read
// are used when the library has them (either may be missing); the two that the program never
// calls are kept as plain addresses.
extern TRAROpenArchive RAROpenArchive;
extern TRAROpenArchiveEx RAROpenArchiveEx;
extern TRARCloseArchive RARCloseArchive;
extern TRARReadHeader RARReadHeader;
extern TRARReadHeaderEx RARReadHeaderEx;
extern TRARProcessFile RARProcessFile;
extern TRARSetCallback RARSetCallback;
extern void* RARSetChangeVolProc;
extern void* RARSetProcessDataProc;
extern TRARSetPassword RARSetPassword;
extern TRARGetDllVersion RARGetDllVersion;
}  // namespace untUnRar

// Loads "unrar.dll" (the host layer maps the name to the library's Linux build, else to the
// project's stand-in). A library that lacks one of the entry points the program calls is let
// go again and counts as not loaded. A failed load changes nothing.
void LoadUnrarDll();
// Frees the library and clears the handle, the flag and the entry points; nothing without a handle.
void UnloadUnrarDll();
bool IsUnrarLoaded();
