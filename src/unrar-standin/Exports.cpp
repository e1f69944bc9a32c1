// The library's C entry points: records in, records out, every call guarded against exceptions.
#include "RarInterface.h"
#include "Session.h"
#include "TextCodec.h"

#include <cstring>
#include <new>

using standin::FileHeader;
using standin::Session;

namespace {

// Every handle returned by the open calls is a Session pointer, and each entry point gets it back
// through this cast.
Session* session(void* h) { return static_cast<Session*>(h); }

// Builds the Flags field that both header records share. Only these five properties are reported,
// so every other RHDF_* bit stays clear.
unsigned entryFlags(const FileHeader& h) {
    unsigned f = 0;
    if (h.splitBefore) f |= RHDF_SPLITBEFORE;
    if (h.splitAfter) f |= RHDF_SPLITAFTER;
    if (h.encrypted) f |= RHDF_ENCRYPTED;
    if (h.solid) f |= RHDF_SOLID;
    if (h.directory) f |= RHDF_DIRECTORY_OLD;
    return f;
}

// Turns Unix seconds plus nanoseconds into a FILETIME count of 100 ns units since 1601, split into
// 32-bit halves. 11644473600 is the number of seconds from 1601 to 1970. For example, Unix time 0
// with 0 ns gives 116444736000000000, which splits into high 27111902 and low 3577643008.
// Nanoseconds below 100 are dropped.
void splitFiletime(std::int64_t unixTime, std::uint32_t nsec, unsigned& low, unsigned& high) {
    std::uint64_t ft = std::uint64_t(unixTime + 11644473600LL) * 10000000ULL + nsec / 100;
    low = unsigned(ft & 0xFFFFFFFFu);
    high = unsigned(ft >> 32);
}

// Keeps exceptions from crossing the C boundary. Allocation failure becomes ERAR_NO_MEMORY and
// anything else becomes ERAR_UNKNOWN. The code is written to the caller's OpenResult field whether
// or not a session came back.
Session* openArchive(const std::string& path, unsigned mode, unsigned& result) {
    int rc = ERAR_SUCCESS;
    Session* s = nullptr;
    try {
        s = Session::open(path, mode, rc);
    } catch (const std::bad_alloc&) {
        rc = ERAR_NO_MEMORY;
    } catch (...) {
        rc = ERAR_UNKNOWN;
    }
    result = unsigned(rc);
    return s;
}

// A null handle is refused before it is dereferenced. The path and name pointers stay null when
// the caller gave none, so Session can tell an absent argument from an empty one.
int processFile(void* h, int operation, const std::string* path, const std::string* name) {
    if (!h) return ERAR_UNKNOWN;
    try {
        return session(h)->processFile(operation, path, name);
    } catch (const std::bad_alloc&) {
        return ERAR_NO_MEMORY;
    } catch (...) {
        return ERAR_UNKNOWN;
    }
}

// Both header calls use this. The caller may look at session(h)->header() only after it returns
// ERAR_SUCCESS.
int readHeader(void* h) {
    if (!h) return ERAR_UNKNOWN;
    try {
        return session(h)->readHeader();
    } catch (const std::bad_alloc&) {
        return ERAR_NO_MEMORY;
    } catch (...) {
        return ERAR_UNKNOWN;
    }
}

}  // namespace

extern "C" {

// The comment fields are zeroed first so they are defined even when the open fails. A null record
// gets a null handle and nothing is written.
void* RAROpenArchive(struct RAROpenArchiveData* d) {
    if (!d) return nullptr;
    d->CmtSize = 0;
    d->CmtState = 0;  // archive comments are not read
    // A missing name is reported as ERAR_EOPEN without trying to open anything.
    if (!d->ArcName) {
        d->OpenResult = ERAR_EOPEN;
        return nullptr;
    }
    return openArchive(d->ArcName, d->OpenMode, d->OpenResult);
}

void* RAROpenArchiveEx(struct RAROpenArchiveDataEx* d) {
    if (!d) return nullptr;
    d->CmtSize = 0;
    d->CmtState = 0;
    d->Flags = 0;
    // The wide name, converted to UTF-8, wins over the narrow one. If both are null, the empty
    // result is refused just below.
    std::string path = d->ArcNameW ? standin::utf8FromWide(d->ArcNameW) : d->ArcName ? d->ArcName : "";
    if (path.empty()) {
        d->OpenResult = ERAR_EOPEN;
        return nullptr;
    }
    Session* s = openArchive(path, d->OpenMode, d->OpenResult);
    if (!s) return nullptr;
    // The archive flags come from the main header read during the open. ROADF_FIRSTVOLUME is set
    // only inside a volume set, so a single archive reports neither volume bit.
    const standin::MainInfo& m = s->mainInfo();
    unsigned f = 0;
    if (m.volume) f |= ROADF_VOLUME;
    if (m.comment) f |= ROADF_COMMENT;
    if (m.locked) f |= ROADF_LOCK;
    if (m.solid) f |= ROADF_SOLID;
    if (m.newNumbering) f |= ROADF_NEWNUMBERING;
    if (m.signedArchive) f |= ROADF_SIGNED;
    if (m.recovery) f |= ROADF_RECOVERY;
    if (m.encryptedHeaders) f |= ROADF_ENCHEADERS;
    if (m.volume && m.firstVolume) f |= ROADF_FIRSTVOLUME;
    d->Flags = f;
    // The callback is attached only after a successful open, so it cannot be called during the
    // open itself.
    if (d->Callback) s->setCallback(d->Callback, d->UserData);
    return s;
}

// Deleting a null handle does nothing, so closing always reports success.
int RARCloseArchive(void* h) {
    delete session(h);
    return ERAR_SUCCESS;
}

// This record has 32-bit size fields, so sizes above 4 GiB keep only their low 32 bits here.
// RARReadHeaderEx also carries the high halves.
int RARReadHeader(void* h, struct RARHeaderData* d) {
    if (!d) return ERAR_UNKNOWN;
    int rc = readHeader(h);
    if (rc != ERAR_SUCCESS) return rc;
    const FileHeader& e = session(h)->header();
    // copyUtf8 is given each fixed buffer's size as its limit.
    standin::copyUtf8(d->ArcName, sizeof d->ArcName, session(h)->headerVolume());
    standin::copyUtf8(d->FileName, sizeof d->FileName, e.name);
    d->Flags = entryFlags(e);
    d->PackSize = unsigned(e.packSize);
    d->UnpSize = unsigned(e.unpSize);
    d->HostOS = e.hostOS;
    d->FileCRC = e.crc;
    d->FileTime = e.dosTime;
    d->UnpVer = e.unpVer;
    d->Method = e.method;
    d->FileAttr = e.attributes;
    d->CmtSize = 0;
    d->CmtState = 0;
    return ERAR_SUCCESS;
}

int RARReadHeaderEx(void* h, struct RARHeaderDataEx* d) {
    if (!d) return ERAR_UNKNOWN;
    int rc = readHeader(h);
    if (rc != ERAR_SUCCESS) return rc;
    const FileHeader& e = session(h)->header();
    const std::string& arc = session(h)->headerVolume();
    standin::copyUtf8(d->ArcName, sizeof d->ArcName, arc);
    standin::copyWide(d->ArcNameW, sizeof d->ArcNameW / sizeof(wchar_t), arc);
    standin::copyUtf8(d->FileName, sizeof d->FileName, e.name);
    standin::copyWide(d->FileNameW, sizeof d->FileNameW / sizeof(wchar_t), e.name);
    d->Flags = entryFlags(e);
    // Each 64-bit size is split into halves. For example, packSize 0x100000005 gives PackSize 5
    // and PackSizeHigh 1.
    d->PackSize = unsigned(e.packSize & 0xFFFFFFFFu);
    d->PackSizeHigh = unsigned(e.packSize >> 32);
    d->UnpSize = unsigned(e.unpSize & 0xFFFFFFFFu);
    d->UnpSizeHigh = unsigned(e.unpSize >> 32);
    d->HostOS = e.hostOS;
    d->FileCRC = e.crc;
    d->FileTime = e.dosTime;
    d->UnpVer = e.unpVer;
    d->Method = e.method;
    d->FileAttr = e.attributes;
    d->CmtSize = 0;
    d->CmtState = 0;
    d->DictSize = e.dictKB;
    // Hash is zeroed first so a CRC32-only or hashless entry leaves no old bytes in it. Only
    // BLAKE2 fills it.
    std::memset(d->Hash, 0, sizeof d->Hash);
    if (e.hasBlake2) {
        d->HashType = RAR_HASH_BLAKE2;
        std::memcpy(d->Hash, e.blake2, sizeof d->Hash);
    } else {
        d->HashType = e.hasCrc ? RAR_HASH_CRC32 : RAR_HASH_NONE;
    }
    d->RedirType = e.redirType;
    // RedirName is the caller's buffer. The target is copied only when both the pointer and its
    // size are given.
    if (d->RedirName && d->RedirNameSize) standin::copyWide(d->RedirName, d->RedirNameSize, e.redirTarget);
    d->DirTarget = e.dirTarget ? 1 : 0;
    // Modification time is always filled. Creation and access times stay zero unless the header
    // carried them, and they never get a sub-second part.
    splitFiletime(e.mtime, e.mtimeNsec, d->MtimeLow, d->MtimeHigh);
    d->CtimeLow = d->CtimeHigh = d->AtimeLow = d->AtimeHigh = 0;
    if (e.hasCtime) splitFiletime(e.ctime, 0, d->CtimeLow, d->CtimeHigh);
    if (e.hasAtime) splitFiletime(e.atime, 0, d->AtimeLow, d->AtimeHigh);
    return ERAR_SUCCESS;
}

// A null destPath or destName is passed on as null, not as an empty string, so the two cases stay
// apart.
int RARProcessFile(void* h, int operation, char* destPath, char* destName) {
    std::string path = destPath ? destPath : "";
    std::string name = destName ? destName : "";
    return processFile(h, operation, destPath ? &path : nullptr, destName ? &name : nullptr);
}

int RARProcessFileW(void* h, int operation, wchar_t* destPath, wchar_t* destName) {
    std::string path = standin::utf8FromWide(destPath);
    std::string name = standin::utf8FromWide(destName);
    // The converted text is passed on only for arguments that were not null.
    return processFile(h, operation, destPath ? &path : nullptr, destName ? &name : nullptr);
}

// This setter and the three after it do nothing for a null handle.
void RARSetCallback(void* h, UNRARCALLBACK callback, RAR_LPARAM userData) {
    if (h) session(h)->setCallback(callback, userData);
}

void RARSetChangeVolProc(void* h, CHANGEVOLPROC proc) {
    if (h) session(h)->setChangeVolProc(proc);
}

void RARSetProcessDataProc(void* h, PROCESSDATAPROC proc) {
    if (h) session(h)->setProcessDataProc(proc);
}

void RARSetPassword(void* h, char* password) {
    if (h) session(h)->setPassword(password);
}

int RARGetDllVersion(void) { return RAR_DLL_VERSION; }

}  // extern "C"
