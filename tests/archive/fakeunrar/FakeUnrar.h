// A scripted stand-in for the UnRAR library: the tests say what each call answers and read
// back what the component asked.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fakeunrar {

// A callback the fake makes while a call runs.
struct Callback {
    unsigned msg = 0;            // UCM_CHANGEVOLUME 0, UCM_PROCESSDATA 1, UCM_NEEDPASSWORD 2
    long mode = 0;               // UCM_CHANGEVOLUME: RAR_VOL_ASK 0 / RAR_VOL_NOTIFY 1
    std::string preset;          // the buffer's text before the call
    std::size_t bufferSize = 260;  // P1's room; UCM_NEEDPASSWORD hands it as P2
    long sizeArgument = -1;      // UCM_NEEDPASSWORD: P2 to hand instead of the room (-1: the room)
    // Filled in by the fake.
    bool made = false;
    int answer = 0;
    std::string written;         // the buffer's text after the call
    bool overflow = false;       // the component wrote past the room
};

struct Entry {
    int headerCode = 0;          // RARReadHeader's result
    std::string arcName = "/vol/archive.rar";
    std::string fileName;
    std::wstring fileNameW;      // the extended record's wide name; empty: fileName's bytes widened
    std::uint32_t unpSizeHigh = 0;
    std::uint32_t flags = 0, packSize = 0, unpSize = 0, hostOS = 2, fileCRC = 0, fileTime = 0;
    std::uint32_t unpVer = 29, method = 0x30, fileAttr = 0x20;
    std::vector<Callback> onRead;     // made inside RARReadHeader
    std::vector<Callback> onProcess;  // made inside RARProcessFile
    int processResult = 0;
};

struct State {
    // The script.
    int dllVersion = 8;
    bool openGivesNoHandle = false;
    std::uint32_t openResult = 0;
    std::uint32_t cmtState = 0;
    std::string comment;
    std::uint32_t archiveFlags = 0;  // the extended open's Flags
    std::vector<Entry> entries;
    int closeResult = 0;

    // What happened, one line per call (the extended open and header read log as the plain
    // ones): "open <name> mode=<m> result=<r> cmtbufsize=<n>
    // cmtsize=<n> cmtstate=<n>", "callback user=<n>", "password <pw>", "read <i> -> <code>",
    // "process <op> <dest|null> <name|null>", "cb <msg> mode=<m> -> <answer> [<written>]",
    // "close", "version".
    std::vector<std::string> log;
    std::vector<Entry> played;   // the entries with their callbacks' answers, as read
    int openArchives = 0;        // handles not closed yet

    void Reset() { *this = State(); }
};

}  // namespace fakeunrar

// The one extra entry point: the fake's state, which the test scripts and reads.
extern "C" fakeunrar::State* FakeUnrarState();
