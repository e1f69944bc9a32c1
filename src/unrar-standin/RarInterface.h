/* The RAR library's C interface: records, constants and entry points, as the stand-in exports them.
   On Linux the library's calling convention is the ordinary C one; wchar_t holds UTF-32. */
#ifndef UNRAR_STANDIN_RAR_INTERFACE_H
#define UNRAR_STANDIN_RAR_INTERFACE_H

#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Results of the entry points. */
enum {
    ERAR_SUCCESS = 0,
    ERAR_END_ARCHIVE = 10,
    ERAR_NO_MEMORY = 11,
    ERAR_BAD_DATA = 12,
    ERAR_BAD_ARCHIVE = 13,
    ERAR_UNKNOWN_FORMAT = 14,
    ERAR_EOPEN = 15,
    ERAR_ECREATE = 16,
    ERAR_ECLOSE = 17,
    ERAR_EREAD = 18,
    ERAR_EWRITE = 19,
    ERAR_SMALL_BUF = 20,
    ERAR_UNKNOWN = 21,
    ERAR_MISSING_PASSWORD = 22,
    ERAR_EREFERENCE = 23,
    ERAR_BAD_PASSWORD = 24
};

/* Open modes. */
enum { RAR_OM_LIST = 0, RAR_OM_EXTRACT = 1, RAR_OM_LIST_INCSPLIT = 2 };

/* What RARProcessFile does with the entry just read. */
enum { RAR_SKIP = 0, RAR_TEST = 1, RAR_EXTRACT = 2 };

/* Modes of the volume-change message. */
enum { RAR_VOL_ASK = 0, RAR_VOL_NOTIFY = 1 };

/* Callback messages. */
enum {
    UCM_CHANGEVOLUME = 0,
    UCM_PROCESSDATA = 1,
    UCM_NEEDPASSWORD = 2,
    UCM_CHANGEVOLUMEW = 3,
    UCM_NEEDPASSWORDW = 4
};

#define RAR_DLL_VERSION 8

/* Hash kinds in RARHeaderDataEx. */
enum { RAR_HASH_NONE = 0, RAR_HASH_CRC32 = 1, RAR_HASH_BLAKE2 = 2 };

/* Link kinds in RARHeaderDataEx.RedirType. */
enum {
    REDIR_NONE = 0,
    REDIR_UNIXSYMLINK = 1,
    REDIR_WINSYMLINK = 2,
    REDIR_JUNCTION = 3,
    REDIR_HARDLINK = 4,
    REDIR_FILECOPY = 5
};

/* Entry flags in the header records. A folder sets 0x20 and also bits 0x40 and 0x80, so that
   readers of the older layout, where the three bits 0xE0 all set mean a folder, see one too. */
enum {
    RHDF_SPLITBEFORE = 0x01,
    RHDF_SPLITAFTER = 0x02,
    RHDF_ENCRYPTED = 0x04,
    RHDF_SOLID = 0x10,
    RHDF_DIRECTORY = 0x20,
    RHDF_DIRECTORY_OLD = 0xE0
};

/* Archive flags in RAROpenArchiveDataEx.Flags. */
enum {
    ROADF_VOLUME = 0x0001,
    ROADF_COMMENT = 0x0002,
    ROADF_LOCK = 0x0004,
    ROADF_SOLID = 0x0008,
    ROADF_NEWNUMBERING = 0x0010,
    ROADF_SIGNED = 0x0020,
    ROADF_RECOVERY = 0x0040,
    ROADF_ENCHEADERS = 0x0080,
    ROADF_FIRSTVOLUME = 0x0100
};

typedef long RAR_LPARAM;
typedef int (*UNRARCALLBACK)(unsigned int msg, RAR_LPARAM userData, RAR_LPARAM p1, RAR_LPARAM p2);
typedef int (*CHANGEVOLPROC)(char* arcName, int mode);
typedef int (*PROCESSDATAPROC)(unsigned char* addr, int size);

/* The records are byte-packed, as the library lays them out. */
#pragma pack(push, 1)

struct RARHeaderData {
    char ArcName[260];
    char FileName[260];
    unsigned int Flags;
    unsigned int PackSize;
    unsigned int UnpSize;
    unsigned int HostOS;
    unsigned int FileCRC;
    unsigned int FileTime;
    unsigned int UnpVer;
    unsigned int Method;
    unsigned int FileAttr;
    char* CmtBuf;
    unsigned int CmtBufSize;
    unsigned int CmtSize;
    unsigned int CmtState;
};

struct RARHeaderDataEx {
    char ArcName[1024];
    wchar_t ArcNameW[1024];
    char FileName[1024];
    wchar_t FileNameW[1024];
    unsigned int Flags;
    unsigned int PackSize;
    unsigned int PackSizeHigh;
    unsigned int UnpSize;
    unsigned int UnpSizeHigh;
    unsigned int HostOS;
    unsigned int FileCRC;
    unsigned int FileTime;
    unsigned int UnpVer;
    unsigned int Method;
    unsigned int FileAttr;
    char* CmtBuf;
    unsigned int CmtBufSize;
    unsigned int CmtSize;
    unsigned int CmtState;
    unsigned int DictSize; /* kilobytes */
    unsigned int HashType;
    char Hash[32];
    unsigned int RedirType;
    wchar_t* RedirName; /* caller's buffer, RedirNameSize characters; may be null */
    unsigned int RedirNameSize;
    unsigned int DirTarget;
    unsigned int MtimeLow; /* FILETIME: 100 ns units since 1601 */
    unsigned int MtimeHigh;
    unsigned int CtimeLow;
    unsigned int CtimeHigh;
    unsigned int AtimeLow;
    unsigned int AtimeHigh;
    unsigned int Reserved[988];
};

struct RAROpenArchiveData {
    char* ArcName;
    unsigned int OpenMode;
    unsigned int OpenResult;
    char* CmtBuf;
    unsigned int CmtBufSize;
    unsigned int CmtSize;
    unsigned int CmtState;
};

struct RAROpenArchiveDataEx {
    char* ArcName;
    wchar_t* ArcNameW;
    unsigned int OpenMode;
    unsigned int OpenResult;
    char* CmtBuf;
    unsigned int CmtBufSize;
    unsigned int CmtSize;
    unsigned int CmtState;
    unsigned int Flags;
    UNRARCALLBACK Callback;
    RAR_LPARAM UserData;
    unsigned int OpFlags;
    wchar_t* CmtBufW;
    unsigned int Reserved[25];
};

#pragma pack(pop)

/* Size of the name buffers handed to UCM_CHANGEVOLUME(W), in characters. */
#define RAR_VOLNAME_BUFSIZE 1024
/* Size of the password buffers handed to UCM_NEEDPASSWORD(W), in characters. */
#define RAR_PASSWORD_BUFSIZE 128

#if defined(__GNUC__)
#define RAR_EXPORT __attribute__((visibility("default")))
#else
#define RAR_EXPORT
#endif

RAR_EXPORT void* RAROpenArchive(struct RAROpenArchiveData* archiveData);
RAR_EXPORT void* RAROpenArchiveEx(struct RAROpenArchiveDataEx* archiveData);
RAR_EXPORT int RARCloseArchive(void* hArcData);
RAR_EXPORT int RARReadHeader(void* hArcData, struct RARHeaderData* headerData);
RAR_EXPORT int RARReadHeaderEx(void* hArcData, struct RARHeaderDataEx* headerData);
RAR_EXPORT int RARProcessFile(void* hArcData, int operation, char* destPath, char* destName);
RAR_EXPORT int RARProcessFileW(void* hArcData, int operation, wchar_t* destPath, wchar_t* destName);
RAR_EXPORT void RARSetCallback(void* hArcData, UNRARCALLBACK callback, RAR_LPARAM userData);
RAR_EXPORT void RARSetChangeVolProc(void* hArcData, CHANGEVOLPROC changeVolProc);
RAR_EXPORT void RARSetProcessDataProc(void* hArcData, PROCESSDATAPROC processDataProc);
RAR_EXPORT void RARSetPassword(void* hArcData, char* password);
RAR_EXPORT int RARGetDllVersion(void);

#ifdef __cplusplus
}
#endif

#endif
