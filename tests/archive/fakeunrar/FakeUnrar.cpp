// The fake library: every entry point the program looks up, answering from the script.
#include "FakeUnrar.h"

#include <cstring>
#include <iterator>

#include "untUnRar.h"

// Gives each entry point C linkage and default visibility, so the loader can find it by its plain
// name whatever visibility the build uses by default.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

using fakeunrar::Callback;
using fakeunrar::Entry;
using fakeunrar::State;

namespace {

// The one state of the whole library: every handle reads the same script and appends to the same
// log and played list, and FakeUnrarState returns its address.
State gState;

// The object behind each RARHANDLE: Open allocates it with new and RARCloseArchive deletes it, and
// nothing else checks that a handle is one of these.
struct Archive {
    std::size_t next = 0;      // the next entry to read
    // Stays -1 until the first successful header read on this handle, and RARProcessFile answers
    // ERAR_BAD_DATA while it does.
    long current = -1;         // the entry just read
    // Needed because a second open handle appends to the same played list, so this handle's entry
    // is not always the last one.
    std::size_t played = 0;    // where it is in the state's played entries
    UNRARCALLBACK callback = nullptr;
    long userData = 0;
};

// Cuts text to size - 1 bytes and always terminates it, for example size 4 and "abcdef" give
// "abc". Needs a size of at least 1.
void Copy(char* field, std::size_t size, const std::string& text)
{
    std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

// Makes the scripted callbacks in order and writes each one's answer, written text and overflow
// flag back into it, which is why it takes the played entry's vector and not the script's.
void Make(Archive& a, std::vector<Callback>& calls)
{
    // Each buffer gets 64 bytes past its room filled with 0xAB; a room of 260 gives a 324-byte
    // buffer whose bytes 260 to 323 must come back unchanged.
    constexpr std::size_t guard = 64;
    for (Callback& c : calls) {
        std::vector<char> buffer(c.bufferSize + guard, '\xAB');
        Copy(buffer.data(), c.bufferSize, c.preset);
        // With no callback set, the callback is only logged and keeps made == false.
        if (!a.callback) {
            gState.log.push_back("cb " + std::to_string(c.msg) + " not set");
            continue;
        }
        // P2 carries the mode, except for UCM_NEEDPASSWORD where it carries the room; sizeArgument
        // 10 with a room of 260 tells the component it has 10 bytes.
        long p2 = c.mode;
        if (c.msg == UCM_NEEDPASSWORD)
            p2 = c.sizeArgument >= 0 ? c.sizeArgument : static_cast<long>(c.bufferSize);
        // The buffer's address goes as a long because that is how UNRARCALLBACK takes P1.
        c.answer = a.callback(c.msg, a.userData, reinterpret_cast<long>(buffer.data()), p2);
        c.made = true;
        // strnlen is bounded by the room, so text the component left unterminated is read only up
        // to the room and not into the guard.
        c.written = std::string(buffer.data(), ::strnlen(buffer.data(), c.bufferSize));
        for (std::size_t i = c.bufferSize; i < buffer.size(); ++i)
            if (buffer[i] != '\xAB')
                c.overflow = true;
        gState.log.push_back("cb " + std::to_string(c.msg) + " mode=" + std::to_string(p2) + " -> " +
                             std::to_string(c.answer) + " [" + c.written + "]");
    }
}

// Logs "null" for a null pointer instead of building a string from it.
std::string OrNull(const char* s) { return s ? std::string(s) : std::string("null"); }

// The open of both records: the script's results into the record's fields.
template <typename Record>
RARHANDLE Open(Record* d)
{
    // Logs the record's fields as the component passed them in, before the results below overwrite
    // OpenResult, CmtState and CmtSize.
    gState.log.push_back("open " + OrNull(d->ArcName) + " mode=" + std::to_string(d->OpenMode) +
                         " result=" + std::to_string(d->OpenResult) + " cmtbufsize=" + std::to_string(d->CmtBufSize) +
                         " cmtsize=" + std::to_string(d->CmtSize) + " cmtstate=" + std::to_string(d->CmtState));
    d->OpenResult = gState.openResult;
    d->CmtState = gState.cmtState;
    // The comment is copied only when the script says state 1 and the component gave a buffer with
    // room. CmtSize counts the terminator, so "hi" in a 100-byte buffer gives 3, and a longer
    // comment is cut to CmtBufSize - 1 bytes.
    if (gState.cmtState == 1 && d->CmtBuf && d->CmtBufSize > 0) {
        Copy(d->CmtBuf, d->CmtBufSize, gState.comment);
        d->CmtSize = static_cast<std::uint32_t>(std::strlen(d->CmtBuf) + 1);
    }
    // The results are filled in even then, and no handle is counted in openArchives.
    if (gState.openGivesNoHandle)
        return nullptr;
    // A second handle on the archive while one is open adds to what the first one played.
    if (gState.openArchives++ == 0)
        gState.played.clear();
    // The caller must hand this to RARCloseArchive, which frees it and lowers the count.
    return new Archive;
}

// The next scripted entry, with its callbacks made; null at the end of the script.
Entry* Next(Archive& a)
{
    // a.next is not advanced, so every later read also ends. The callers then return
    // ERAR_END_ARCHIVE.
    if (a.next >= gState.entries.size()) {
        gState.log.push_back("read " + std::to_string(a.next) + " -> 10");
        return nullptr;
    }
    // Callbacks run on a copy in played, so the script stays as it was for other handles. The
    // returned pointer is good only until the next read appends again.
    gState.played.push_back(gState.entries[a.next]);
    Entry& e = gState.played.back();
    a.played = gState.played.size() - 1;
    // Set before next is advanced, so it names the entry just read, as the read log shows.
    a.current = static_cast<long>(a.next);
    ++a.next;
    // The onRead callbacks run inside the header read, before the callers fill the record.
    Make(a, e.onRead);
    return &e;
}

// The numeric fields both header records share. Names and the extended-only UnpSizeHigh are set by
// each caller.
template <typename Record>
void FillFields(Record* d, const Entry& e)
{
    d->Flags = e.flags;
    d->PackSize = e.packSize;
    d->UnpSize = e.unpSize;
    d->HostOS = e.hostOS;
    d->FileCRC = e.fileCRC;
    d->FileTime = e.fileTime;
    d->UnpVer = e.unpVer;
    d->Method = e.method;
    d->FileAttr = e.fileAttr;
}

#ifndef FAKE_UNRAR_WITHOUT_UNCALLED
// The library's copy into a wide field: cut to the field, with no terminator when it fills it.
void CopyWide(wchar_t* field, std::size_t size, const std::wstring& text)
{
    // Fills every slot, padding with zeros after the text; size 3 and L"abcd" give "abc".
    for (std::size_t i = 0; i < size; ++i)
        field[i] = i < text.size() ? text[i] : L'\0';
}
#endif

}  // namespace

// The only export beyond the library's own: the address of the shared state.
FAKE_EXPORT fakeunrar::State* FakeUnrarState() { return &gState; }

FAKE_EXPORT RARHANDLE RAROpenArchive(TRAROpenArchiveData* d) { return Open(d); }

#ifndef FAKE_UNRAR_WITHOUT_UNCALLED
FAKE_EXPORT RARHANDLE RAROpenArchiveEx(TRAROpenArchiveDataEx* d)
{
    RARHANDLE h = Open(d);
    // Set after Open returns, so it is set even when the script gives no handle.
    d->Flags = gState.archiveFlags;
    return h;
}

FAKE_EXPORT int RARReadHeaderEx(RARHANDLE h, TRARHeaderDataEx* d)
{
    auto& a = *static_cast<Archive*>(h);
    Entry* e = Next(a);
    if (!e)
        return ERAR_END_ARCHIVE;
    // Unlike the plain read, this record is not zeroed first, so the fields set here are the only
    // ones changed.
    Copy(d->ArcName, sizeof d->ArcName, e->arcName);
    Copy(d->FileName, sizeof d->FileName, e->fileName);
    // Each byte becomes one wchar_t with no decoding. The file name uses fileNameW when the script
    // gives one.
    CopyWide(d->ArcNameW, std::size(d->ArcNameW), std::wstring(e->arcName.begin(), e->arcName.end()));
    CopyWide(d->FileNameW, std::size(d->FileNameW),
             e->fileNameW.empty() ? std::wstring(e->fileName.begin(), e->fileName.end()) : e->fileNameW);
    FillFields(d, *e);
    d->UnpSizeHigh = e->unpSizeHigh;
    gState.log.push_back("read " + std::to_string(a.current) + " -> " + std::to_string(e->headerCode));
    return e->headerCode;
}

// These do nothing; they exist so the loader finds every entry point it looks up.
FAKE_EXPORT void RARSetChangeVolProc(RARHANDLE, void*) {}
FAKE_EXPORT void RARSetProcessDataProc(RARHANDLE, void*) {}
#endif

// Always logs, frees and lowers the count, then returns whatever closeResult the script gives.
FAKE_EXPORT int RARCloseArchive(RARHANDLE h)
{
    gState.log.push_back("close");
    delete static_cast<Archive*>(h);
    --gState.openArchives;
    return gState.closeResult;
}

FAKE_EXPORT int RARReadHeader(RARHANDLE h, TRARHeaderData* d)
{
    auto& a = *static_cast<Archive*>(h);
    Entry* e = Next(a);
    if (!e)
        return ERAR_END_ARCHIVE;
    // Zeroing first makes the comment fields, which the fake never sets, read back as zero and
    // null.
    std::memset(d, 0, sizeof *d);
    Copy(d->ArcName, sizeof d->ArcName, e->arcName);
    Copy(d->FileName, sizeof d->FileName, e->fileName);
    FillFields(d, *e);
    gState.log.push_back("read " + std::to_string(a.current) + " -> " + std::to_string(e->headerCode));
    return e->headerCode;
}

#ifndef FAKE_UNRAR_WITHOUT_PROCESSFILE
FAKE_EXPORT int RARProcessFile(RARHANDLE h, int operation, char* destPath, char* destName)
{
    auto& a = *static_cast<Archive*>(h);
    gState.log.push_back("process " + std::to_string(operation) + " " + OrNull(destPath) + " " + OrNull(destName));
    // This covers a handle that has read no header yet, or whose played index is no longer inside
    // played.
    if (a.current < 0 || a.played >= gState.played.size())
        return ERAR_BAD_DATA;
    // Uses this handle's own entry rather than played.back(), so interleaved handles process their
    // own. Processing does not advance, so a second call makes onProcess again.
    Entry& e = gState.played[a.played];
    Make(a, e.onProcess);
    return e.processResult;
}
#endif

// The callback is kept per handle; only callbacks made after this call reach it.
FAKE_EXPORT void RARSetCallback(RARHANDLE h, UNRARCALLBACK callback, long userData)
{
    auto& a = *static_cast<Archive*>(h);
    a.callback = callback;
    a.userData = userData;
    gState.log.push_back("callback user=" + std::to_string(userData));
}

// The password is only logged.
FAKE_EXPORT void RARSetPassword(RARHANDLE, char* password) { gState.log.push_back("password " + OrNull(password)); }

// Each call logs one "version" line, which lets a test count how often the version is read.
FAKE_EXPORT int RARGetDllVersion()
{
    gState.log.push_back("version");
    return gState.dllVersion;
}
