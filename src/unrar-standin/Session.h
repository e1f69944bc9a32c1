// One open archive: its volumes, the walk over its headers and the processing of each entry.
#pragma once
#include "RarHeaders.h"
#include "RarInterface.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <deque>
#include <vector>

struct archive;

namespace standin {

struct EntryStream;
class HashWorkers;

struct Volume {
    std::string path;
    std::string expectedPath;  // the name it was looked for under, when another was given
    int fd = -1;
    std::uint64_t size = 0;
    std::uint64_t device = 0, inode = 0;  // which file it is, whatever name it was opened by
    MainInfo main;
};

// One part of the current entry and the volume it lies in.
struct Part {
    std::size_t volume = 0;
    FileHeader header;
};

class Session {
public:
    // Opens the first volume given. Returns null and sets `result` on failure.
    static Session* open(const std::string& path, unsigned mode, int& result);
    ~Session();

    const MainInfo& mainInfo() const { return volumes_.front().main; }

    void setCallback(UNRARCALLBACK cb, RAR_LPARAM userData) {
        callback_ = cb;
        userData_ = userData;
    }
    void setChangeVolProc(CHANGEVOLPROC p) { changeVolProc_ = p; }
    void setProcessDataProc(PROCESSDATAPROC p) { processDataProc_ = p; }
    void setPassword(const char* pw) { password_ = pw ? pw : ""; }

    // Reads the next entry's header. Returns an ERAR_* result.
    int readHeader();
    // The entry just read: its first part, and the volume that part lies in.
    const FileHeader& header() const { return chain_.front().header; }
    const std::string& headerVolume() const { return volumes_[chain_.front().volume].path; }

    // Skips, tests or extracts the entry just read. destPath: the folder (null: the current
    // one); destName: the full path to write to instead (null: the entry's name).
    int processFile(int operation, const std::string* destPath, const std::string* destName);

private:
    friend struct EntryStream;

    Session() = default;
    int ensureVolume(std::size_t index);
    int openVolumeFile(const std::string& path, Volume& out);
    enum class NextVolume { Accepted, NotNext, SeenBefore };
    NextVolume openNextVolume(const std::string& path, std::size_t index, Volume& out);
    int askVolume(std::string& name, int mode);
    int loadNextPart();
    int finishChain();
    int passwordResult();
    int dataCallback(const void* data, std::size_t size);

    int extractEntry(int operation, const std::string* destPath, const std::string* destName);
    int extractLink(bool write, int parentFd, const std::string& base, const std::vector<std::string>& parts,
                    int rootFd);
    int runData(int outFd, std::string* collect, std::string* linkTarget);
    // Takes one block of an entry's data; answers an ERAR_* result.
    using BlockSink = std::function<int(const void*, std::size_t)>;
    int copyStored(const BlockSink& sink);
    int decodeData(const BlockSink& sink, std::string* linkTarget);
    struct archive* openReader(std::unique_ptr<EntryStream>& stream);

    std::vector<Volume> volumes_;
    unsigned mode_ = RAR_OM_LIST;
    std::size_t walkVolume_ = 0;
    std::uint64_t walkPos_ = 0;
    bool lastSplitAfter_ = false;  // the last part the walk read in this volume goes on
    bool finished_ = false;
    bool volumeRefused_ = false;  // a next volume was missing or wrong: no more volumes are looked for
    bool haveEntry_ = false;
    // A deque: moving into the next volume appends parts while references to the first
    // part's header are in use.
    std::deque<Part> chain_;
    std::size_t ordinal_ = 0;  // entries read so far

    UNRARCALLBACK callback_ = nullptr;
    RAR_LPARAM userData_ = 0;
    CHANGEVOLPROC changeVolProc_ = nullptr;
    PROCESSDATAPROC processDataProc_ = nullptr;
    std::string password_;
    std::vector<unsigned char> ioBuffer_;
    std::unique_ptr<HashWorkers> hashWorkers_;  // for BLAKE2sp, started with the first such entry

    // Solid archives are decoded in one pass from the start: one reader for the whole session.
    struct archive* solidReader_ = nullptr;
    std::unique_ptr<EntryStream> solidStream_;
    std::size_t solidOrdinal_ = 0;  // entries the solid reader has passed
    bool solidBroken_ = false;
};

}  // namespace standin
