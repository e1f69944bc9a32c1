// One open archive: its volumes, the walk over its headers and the processing of each entry.
//
// The stand-in reads the block headers itself (names, flags, sizes, CRCs, encryption, where each
// part lies), copies stored data itself and hands packed data to libarchive to decode. Outside
// a solid stream, each packed entry gets a fresh libarchive reader over a stream of the volume's
// signature and main header followed by the volume from the entry's own header on; the stream
// moves on to the next volume only when the entry continues there, so a missing volume is asked
// for when it is needed, and an entry libarchive cannot read leaves the others readable.
#include "Session.h"

#include "Blake2sp.h"
#include "Crc32.h"
#include "EntryPath.h"
#include "TextCodec.h"
#include "VolumeNames.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

namespace standin {

namespace {

constexpr std::size_t kIoBlock = 1 << 20;  // read, check and write while it is still in cache
// BLAKE2sp is much slower than reading and writing: large blocks are hashed on a few threads.
const unsigned kHashThreads = std::min(4u, std::max(1u, std::thread::hardware_concurrency()));
constexpr int kMaxSameAnswer = 3;

bool writeAll(int fd, const void* data, std::size_t n) {
    auto* p = static_cast<const char*>(data);
    while (n) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= std::size_t(w);
    }
    return true;
}

std::string parentOf(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A hidden name beside the target for what is made there until it is complete.
std::string temporaryName(const std::string& base) {
    static std::atomic<unsigned> counter{0};
    std::string tag = ".unrar-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".tmp";
    return base.size() + tag.size() + 1 <= 255 ? "." + base + tag : tag;
}

// Makes something under a fresh temporary name with `make` (0 or an errno value), trying other
// names while the name is taken.
template <typename Make>
int makeTemporary(const std::string& base, std::string& tmpName, Make make) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        tmpName = temporaryName(base);
        int r = make(tmpName);
        if (r != EEXIST) return r;
    }
    return EEXIST;
}

int createTemporary(int dirFd, const std::string& base, mode_t mode, std::string& tmpName) {
    int fd = -1;
    int r = makeTemporary(base, tmpName, [&](const std::string& name) {
        fd = ::openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        return fd >= 0 ? 0 : errno;
    });
    return r == 0 ? fd : -1;
}

// Puts what was made under tmpName in the place of `base` when rc is a success, else removes it.
int replaceWithTemporary(int dirFd, const std::string& tmpName, const std::string& base, int rc) {
    if (rc == ERAR_SUCCESS && ::renameat(dirFd, tmpName.c_str(), dirFd, base.c_str()) != 0) rc = ERAR_ECREATE;
    if (rc != ERAR_SUCCESS) ::unlinkat(dirFd, tmpName.c_str(), 0);
    return rc;
}

mode_t fileMode(const FileHeader& h) {
    if (h.hostOS == 3) return mode_t(h.attributes & 0777);
    return (h.attributes & 0x01) ? 0444 : 0644;
}

}  // namespace

// The bytes libarchive reads for one entry (or, for a solid archive, for the whole set).
struct EntryStream {
    Session* session = nullptr;
    bool wholeSet = false;  // solid: every volume in turn; else the parts of the current entry
    std::string prefix;
    std::size_t prefixPos = 0;
    std::size_t partIndex = 0;
    std::size_t volume = 0;
    std::uint64_t pos = 0;
    std::uint64_t end = 0;
    int error = ERAR_SUCCESS;

    bool advance() {
        auto& vols = session->volumes_;
        if (wholeSet) {
            if (volume + 1 >= vols.size()) {
                if (!vols[volume].main.volume) return false;
                int rc = session->ensureVolume(volume + 1);
                if (rc != ERAR_SUCCESS) {
                    error = rc;
                    return false;
                }
            }
            ++volume;
        } else {
            const Part& part = session->chain_[partIndex];
            if (!part.header.splitAfter) return false;
            if (partIndex + 1 >= session->chain_.size()) {
                int rc = session->loadNextPart();
                if (rc != ERAR_SUCCESS) {
                    error = rc;
                    return false;
                }
            }
            ++partIndex;
            volume = session->chain_[partIndex].volume;
        }
        pos = vols[volume].main.sigOffset;
        end = vols[volume].size;
        return true;
    }

    static la_ssize_t read(struct archive* a, void* self, const void** out) {
        auto* s = static_cast<EntryStream*>(self);
        if (s->prefixPos < s->prefix.size()) {
            *out = s->prefix.data() + s->prefixPos;
            la_ssize_t n = la_ssize_t(s->prefix.size() - s->prefixPos);
            s->prefixPos = s->prefix.size();
            return n;
        }
        for (;;) {
            if (s->pos < s->end) {
                auto& buf = s->session->ioBuffer_;
                std::size_t want = std::size_t(std::min<std::uint64_t>(buf.size(), s->end - s->pos));
                ssize_t n = ::pread(s->session->volumes_[s->volume].fd, buf.data(), want, off_t(s->pos));
                if (n < 0) {
                    s->error = ERAR_EREAD;
                    archive_set_error(a, EIO, "read error");
                    return -1;
                }
                if (n == 0) {
                    s->end = s->pos;
                    continue;
                }
                s->pos += std::uint64_t(n);
                *out = buf.data();
                return n;
            }
            if (!s->advance()) {
                if (s->error != ERAR_SUCCESS) {
                    archive_set_error(a, EIO, "volume not available");
                    return -1;
                }
                return 0;
            }
        }
    }
};

Session* Session::open(const std::string& path, unsigned mode, int& result) {
    std::unique_ptr<Session> s(new Session);
    s->mode_ = mode;
    Volume v;
    result = s->openVolumeFile(path, v);
    if (result != ERAR_SUCCESS) return nullptr;
    s->volumes_.push_back(std::move(v));
    s->walkPos_ = s->volumes_[0].main.firstBlock;
    s->ioBuffer_.resize(kIoBlock);
    return s.release();
}

Session::~Session() {
    if (solidReader_) archive_read_free(solidReader_);
    for (Volume& v : volumes_)
        if (v.fd >= 0) ::close(v.fd);
}

int Session::openVolumeFile(const std::string& path, Volume& out) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return ERAR_EOPEN;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return ERAR_EOPEN;
    }
    out.path = path;
    out.fd = fd;
    out.size = std::uint64_t(st.st_size);
    out.device = std::uint64_t(st.st_dev);
    out.inode = std::uint64_t(st.st_ino);
    int rc = readMainHeader(fd, out.size, out.main);
    if (rc != ERAR_SUCCESS) {
        ::close(fd);
        out.fd = -1;
    }
    return rc;
}

int Session::askVolume(std::string& name, int mode) {
    if (callback_) {
        std::vector<wchar_t> wide(RAR_VOLNAME_BUFSIZE, L'\0');
        copyWide(wide.data(), wide.size(), name);
        int r = callback_(UCM_CHANGEVOLUMEW, userData_, RAR_LPARAM(wide.data()), mode);
        if (r == -1) return -1;
        if (r > 0) {
            wide.back() = L'\0';
            name = utf8FromWide(wide.data());
            return r;
        }
        // Zero: the callback does not handle the wide message; ask with 8-bit text.
        std::vector<char> narrow(RAR_VOLNAME_BUFSIZE, '\0');
        copyUtf8(narrow.data(), narrow.size(), name);
        r = callback_(UCM_CHANGEVOLUME, userData_, RAR_LPARAM(narrow.data()), mode);
        if (r == -1) return -1;
        narrow.back() = '\0';
        name = narrow.data();
        return 0;
    }
    if (changeVolProc_) {
        std::vector<char> narrow(RAR_VOLNAME_BUFSIZE, '\0');
        copyUtf8(narrow.data(), narrow.size(), name);
        int r = changeVolProc_(narrow.data(), mode);
        if (r == 0 || r == -1) return -1;
        narrow.back() = '\0';
        name = narrow.data();
        return r;
    }
    return mode == RAR_VOL_ASK ? -1 : 0;
}

// Opens `path` as the volume at `index` when it is the next volume of this set: a volume of the
// same format, not one opened before, with the expected number where the format records one,
// going on with the entry that is split into it.
Session::NextVolume Session::openNextVolume(const std::string& path, std::size_t index, Volume& out) {
    Volume v;
    if (openVolumeFile(path, v) != ERAR_SUCCESS) return NextVolume::NotNext;
    struct Closer {
        Volume& v;
        bool keep = false;
        ~Closer() {
            if (!keep && v.fd >= 0) ::close(v.fd);
        }
    } closer{v};
    for (const Volume& seen : volumes_)
        if (seen.device == v.device && seen.inode == v.inode) return NextVolume::SeenBefore;
    const MainInfo& first = volumes_.front().main;
    if (!v.main.volume || v.main.format != first.format) return NextVolume::NotNext;
    if (v.main.format == ArcFormat::Rar5) {
        const std::uint64_t expected = (first.hasVolumeNumber ? first.volumeNumber : 0) + index;
        if (!v.main.hasVolumeNumber || v.main.volumeNumber != expected) return NextVolume::NotNext;
    } else if (v.main.firstVolume) {
        return NextVolume::NotNext;
    }
    // A part that goes on is always the last of its volume, so it is known here even while a
    // solid reader reads ahead of the walk over the headers.
    const Part* open = !chain_.empty() && chain_.back().volume + 1 == index && chain_.back().header.splitAfter
                           ? &chain_.back()
                           : nullptr;
    if (open && !v.main.encryptedHeaders) {
        std::uint64_t pos = v.main.firstBlock;
        FileHeader fh;
        BlockKind kind = BlockKind::End;
        bool more = false;
        // A volume whose first header cannot be read is taken; reading it reports the damage.
        if (readNextFile(v.fd, v.size, v.main, pos, fh, kind, more) == ERAR_SUCCESS &&
            (kind != BlockKind::File || !fh.splitBefore || fh.name != open->header.name))
            return NextVolume::NotNext;
    }
    closer.keep = true;
    out = std::move(v);
    return NextVolume::Accepted;
}

int Session::ensureVolume(std::size_t index) {
    if (index < volumes_.size()) return ERAR_SUCCESS;
    if (index != volumes_.size() || volumeRefused_) return ERAR_EOPEN;
    volumeRefused_ = true;  // until the volume is there
    const Volume& last = volumes_.back();
    std::vector<std::string> candidates = nextVolumeCandidates(last.path, last.main.newNumbering);
    // After a volume that was given under another name, the set may go on under the old names.
    if (!last.expectedPath.empty())
        for (const std::string& c : nextVolumeCandidates(last.expectedPath, last.main.newNumbering))
            if (std::find(candidates.begin(), candidates.end(), c) == candidates.end()) candidates.push_back(c);
    Volume v;
    NextVolume found = NextVolume::NotNext;
    for (const std::string& c : candidates) {
        if (::access(c.c_str(), F_OK) != 0) continue;
        found = openNextVolume(c, index, v);
        // A name sequence that comes back to a volume already read would never end.
        if (found == NextVolume::SeenBefore) return ERAR_EOPEN;
        if (found == NextVolume::Accepted) break;
    }
    if (found != NextVolume::Accepted) {
        // Not found under either scheme, or what is there is not the next volume: ask, until a
        // name gives the next volume, the answer is to stop, names a volume already read, or the
        // same wrong name comes back too often.
        std::string name = candidates.empty() ? last.path : candidates.front();
        const std::string expected = name;
        std::string previous;
        int same = 0;
        for (;;) {
            if (askVolume(name, RAR_VOL_ASK) == -1 || name.empty()) return ERAR_EOPEN;
            found = openNextVolume(name, index, v);
            if (found == NextVolume::SeenBefore) return ERAR_EOPEN;
            if (found == NextVolume::Accepted) {
                v.expectedPath = expected;
                break;
            }
            same = name == previous ? same + 1 : 1;
            if (same >= kMaxSameAnswer) return ERAR_EOPEN;
            previous = name;
        }
    }
    volumeRefused_ = false;
    std::string notified = v.path;
    volumes_.push_back(std::move(v));
    if (askVolume(notified, RAR_VOL_NOTIFY) == -1) return ERAR_EOPEN;
    return ERAR_SUCCESS;
}

int Session::passwordResult() {
    if (password_.empty() && callback_) {
        std::vector<wchar_t> wide(RAR_PASSWORD_BUFSIZE, L'\0');
        int r = callback_(UCM_NEEDPASSWORDW, userData_, RAR_LPARAM(wide.data()), RAR_LPARAM(wide.size()));
        if (r == -1) return ERAR_MISSING_PASSWORD;
        if (r > 0) {
            wide.back() = L'\0';
            password_ = utf8FromWide(wide.data());
        } else {
            std::vector<char> narrow(RAR_PASSWORD_BUFSIZE, '\0');
            r = callback_(UCM_NEEDPASSWORD, userData_, RAR_LPARAM(narrow.data()), RAR_LPARAM(narrow.size()));
            if (r == -1) return ERAR_MISSING_PASSWORD;
            narrow.back() = '\0';
            password_ = narrow.data();
        }
    }
    // With a password the entry still cannot be read: libarchive does not decrypt RAR.
    return password_.empty() ? ERAR_MISSING_PASSWORD : ERAR_UNKNOWN_FORMAT;
}

int Session::readHeader() {
    if (haveEntry_) processFile(RAR_SKIP, nullptr, nullptr);
    if (finished_) return ERAR_END_ARCHIVE;
    for (;;) {
        Volume& v = volumes_[walkVolume_];
        FileHeader fh;
        BlockKind kind = BlockKind::End;
        bool more = false;
        int rc = readNextFile(v.fd, v.size, v.main, walkPos_, fh, kind, more);
        if (rc == ERAR_MISSING_PASSWORD) {
            finished_ = true;
            return passwordResult();
        }
        if (rc != ERAR_SUCCESS) {
            finished_ = true;
            return rc;
        }
        if (kind == BlockKind::End) {
            // Without an end block, a part that goes on says that a next volume follows.
            if (!more && !(v.main.volume && lastSplitAfter_)) {
                finished_ = true;
                return ERAR_END_ARCHIVE;
            }
            rc = ensureVolume(walkVolume_ + 1);
            if (rc != ERAR_SUCCESS) {
                finished_ = true;
                return rc;
            }
            ++walkVolume_;
            walkPos_ = volumes_[walkVolume_].main.firstBlock;
            lastSplitAfter_ = false;
            continue;
        }
        lastSplitAfter_ = fh.splitAfter;
        chain_.clear();
        chain_.push_back(Part{walkVolume_, std::move(fh)});
        haveEntry_ = true;
        ++ordinal_;
        return ERAR_SUCCESS;
    }
}

int Session::loadNextPart() {
    const Part& last = chain_.back();
    if (!last.header.splitAfter) return ERAR_SUCCESS;
    const std::size_t next = last.volume + 1;
    int rc = ensureVolume(next);
    if (rc != ERAR_SUCCESS) return rc;
    Volume& v = volumes_[next];
    std::uint64_t pos = v.main.firstBlock;
    FileHeader fh;
    BlockKind kind = BlockKind::End;
    bool more = false;
    rc = readNextFile(v.fd, v.size, v.main, pos, fh, kind, more);
    if (rc != ERAR_SUCCESS) return rc;
    if (kind != BlockKind::File || !fh.splitBefore || fh.name != chain_.front().header.name)
        return ERAR_BAD_DATA;
    walkVolume_ = next;
    walkPos_ = pos;
    lastSplitAfter_ = fh.splitAfter;
    chain_.push_back(Part{next, std::move(fh)});
    return ERAR_SUCCESS;
}

int Session::finishChain() {
    if (mode_ == RAR_OM_LIST_INCSPLIT) return ERAR_SUCCESS;
    while (chain_.back().header.splitAfter) {
        int rc = loadNextPart();
        if (rc != ERAR_SUCCESS) return rc;
    }
    return ERAR_SUCCESS;
}

int Session::processFile(int operation, const std::string* destPath, const std::string* destName) {
    if (!haveEntry_) return ERAR_UNKNOWN;
    haveEntry_ = false;
    const FileHeader& h = chain_.front().header;
    int rc = ERAR_SUCCESS;
    if (operation != RAR_TEST && operation != RAR_EXTRACT) operation = RAR_SKIP;
    if (operation == RAR_SKIP || mode_ != RAR_OM_EXTRACT) {
        rc = finishChain();
    } else if (h.splitBefore) {
        // Starts in a volume before the one opened: its beginning is not there.
        finishChain();
        rc = ERAR_EOPEN;
    } else if (h.encrypted) {
        rc = passwordResult();
        finishChain();
    } else {
        rc = extractEntry(operation, destPath, destName);
    }
    if (rc == ERAR_EOPEN) finished_ = true;
    return rc;
}

int Session::dataCallback(const void* data, std::size_t size) {
    if (callback_ &&
        callback_(UCM_PROCESSDATA, userData_, RAR_LPARAM(data), RAR_LPARAM(size)) == -1)
        return -1;
    if (processDataProc_) {
        int r = processDataProc_(static_cast<unsigned char*>(const_cast<void*>(data)), int(size));
        if (r == 0 || r == -1) return -1;
    }
    return 0;
}

struct archive* Session::openReader(std::unique_ptr<EntryStream>& stream) {
    struct archive* a = archive_read_new();
    if (!a) return nullptr;
    if (mainInfo().format == ArcFormat::Rar4)
        archive_read_support_format_rar(a);
    else
        archive_read_support_format_rar5(a);
    if (archive_read_open(a, stream.get(), nullptr, &EntryStream::read, nullptr) != ARCHIVE_OK) {
        archive_read_free(a);
        return nullptr;
    }
    return a;
}

// Hands each block of the current entry's data to the callbacks and writes it to outFd (or into
// `collect`), checks its CRC32 or BLAKE2sp and its size. Stored data is copied from the volumes
// as it lies there; anything else is decoded by libarchive, which also gives the target of a
// packed link in `linkTarget` when asked for.
int Session::runData(int outFd, std::string* collect, std::string* linkTarget) {
    const FileHeader& head = chain_.front().header;
    // RAR 5 gives a BLAKE2sp hash instead of the CRC32 when it was asked to.
    const bool blake2 = head.hasBlake2;
    std::unique_ptr<Blake2sp> b2(blake2 ? new Blake2sp : nullptr);
    if (b2) {
        if (!hashWorkers_ && kHashThreads > 1) hashWorkers_.reset(new HashWorkers(kHashThreads - 1));
        b2->setWorkers(hashWorkers_.get());
    }
    std::uint32_t crc = 0;
    std::uint64_t total = 0;
    const BlockSink sink = [&](const void* buf, std::size_t size) {
        if (blake2)
            b2->update(buf, size);
        else
            crc = crc32Update(crc, buf, size);
        total += size;
        if (dataCallback(buf, size) == -1) {
            finished_ = true;
            return ERAR_UNKNOWN;  // stopped by the caller
        }
        if (outFd >= 0 && !writeAll(outFd, buf, size)) return ERAR_EWRITE;
        if (collect) collect->append(static_cast<const char*>(buf), size);
        return ERAR_SUCCESS;
    };
    int rc = head.method == 0x30 && !linkTarget ? copyStored(sink) : decodeData(sink, linkTarget);
    if (rc != ERAR_SUCCESS) return rc;

    rc = finishChain();
    if (rc != ERAR_SUCCESS) return rc;
    const FileHeader& last = chain_.back().header;
    if (blake2) {
        unsigned char digest[Blake2sp::kDigestSize];
        b2->final(digest);
        if (!last.hasBlake2 || std::memcmp(digest, last.blake2, sizeof digest) != 0) return ERAR_BAD_DATA;
    } else if (last.hasCrc && crc != last.crc) {
        return ERAR_BAD_DATA;
    }
    if (chain_.front().header.unpSizeKnown && total != chain_.front().header.unpSize &&
        chain_.front().header.redirType == REDIR_NONE)
        return ERAR_BAD_DATA;
    return ERAR_SUCCESS;
}

// Stored data needs no decoding: each part's data goes from its volume to the sink, in blocks
// of the session's buffer.
int Session::copyStored(const BlockSink& sink) {
    for (std::size_t index = 0;; ++index) {
        if (index >= chain_.size()) {
            int rc = loadNextPart();
            if (rc != ERAR_SUCCESS) return rc;
        }
        const Part& part = chain_[index];
        const int fd = volumes_[part.volume].fd;
        std::uint64_t pos = part.header.dataOffset;
        const std::uint64_t end = pos + part.header.packSize;
        while (pos < end) {
            std::size_t want = std::size_t(std::min<std::uint64_t>(ioBuffer_.size(), end - pos));
            ssize_t n = ::pread(fd, ioBuffer_.data(), want, off_t(pos));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return ERAR_EREAD;
            if (n == 0) return ERAR_BAD_DATA;  // the volume ends inside the data
            pos += std::uint64_t(n);
            int rc = sink(ioBuffer_.data(), std::size_t(n));
            if (rc != ERAR_SUCCESS) return rc;
        }
        if (!part.header.splitAfter) return ERAR_SUCCESS;
    }
}

// Packed data: decoded by libarchive from a reader of the entry's own or the solid stream.
int Session::decodeData(const BlockSink& sink, std::string* linkTarget) {
    std::unique_ptr<EntryStream> local;
    struct archive* a = nullptr;
    struct archive_entry* entry = nullptr;
    EntryStream* stream = nullptr;
    int r = ARCHIVE_OK;

    const FileHeader& head = chain_.front().header;
    // Packed data that goes on from the entry before needs the whole solid stream decoded in
    // order; anything else is read on its own, whatever the archive's solid flag says.
    if (head.solid && head.method != 0x30) {
        if (mainInfo().format == ArcFormat::Rar4) return ERAR_UNKNOWN_FORMAT;  // libarchive cannot
        if (solidBroken_) return ERAR_BAD_DATA;
        if (!solidReader_) {
            solidStream_.reset(new EntryStream);
            solidStream_->session = this;
            solidStream_->wholeSet = true;
            solidStream_->pos = volumes_[0].main.sigOffset;
            solidStream_->end = volumes_[0].size;
            solidReader_ = openReader(solidStream_);
            if (!solidReader_) return ERAR_NO_MEMORY;
        }
        while (solidOrdinal_ < ordinal_) {
            r = archive_read_next_header(solidReader_, &entry);
            if (r < ARCHIVE_WARN) {
                solidBroken_ = true;
                return solidStream_->error != ERAR_SUCCESS ? solidStream_->error : ERAR_BAD_DATA;
            }
            ++solidOrdinal_;
        }
        a = solidReader_;
        stream = solidStream_.get();
    } else {
        // The stream: signature, main header and this entry's header (solid marks cleared),
        // then the volume from the entry's data on.
        const Part& first = chain_.front();
        const Volume& v = volumes_[first.volume];
        local.reset(new EntryStream);
        local->session = this;
        local->volume = first.volume;
        const std::size_t sigLen = v.main.format == ArcFormat::Rar4 ? 7 : 8;
        std::string mainBlock(std::size_t(v.main.firstBlock - v.main.sigOffset - sigLen), '\0');
        std::string fileBlock(std::size_t(head.dataOffset - head.headerOffset), '\0');
        std::string sig(sigLen, '\0');
        if (!readAt(v.fd, v.main.sigOffset, sig.data(), sig.size()) ||
            !readAt(v.fd, v.main.sigOffset + sigLen, mainBlock.data(), mainBlock.size()) ||
            !readAt(v.fd, head.headerOffset, fileBlock.data(), fileBlock.size()))
            return ERAR_EREAD;
        if (v.main.solid) clearSolidMarks(v.main.format, mainBlock, true);
        if (head.solid) clearSolidMarks(v.main.format, fileBlock, false);
        local->prefix = sig + mainBlock + fileBlock;
        local->pos = head.dataOffset;
        local->end = v.size;
        a = openReader(local);
        if (!a) return ERAR_NO_MEMORY;
        r = archive_read_next_header(a, &entry);
        stream = local.get();
        if (r < ARCHIVE_WARN) {
            int rc = stream->error != ERAR_SUCCESS ? stream->error : ERAR_BAD_DATA;
            archive_read_free(a);
            return rc;
        }
    }
    struct Closer {
        struct archive* a;
        bool owned;
        ~Closer() {
            if (owned) archive_read_free(a);
        }
    } closer{a, local != nullptr};

    if (linkTarget && entry && archive_entry_symlink(entry)) *linkTarget = archive_entry_symlink(entry);
    // An empty file has no data to decode: libarchive would read the next header as a block of
    // it in a solid stream.
    if (head.unpSizeKnown && head.unpSize == 0 && !linkTarget) return ERAR_SUCCESS;

    for (;;) {
        const void* buf = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        r = archive_read_data_block(a, &buf, &size, &offset);
        if (r == ARCHIVE_EOF) return ERAR_SUCCESS;
        if (r != ARCHIVE_OK) {
            if (r < ARCHIVE_WARN && a == solidReader_) solidBroken_ = true;
            return stream->error != ERAR_SUCCESS ? stream->error : ERAR_BAD_DATA;
        }
        if (size == 0) continue;
        int rc = sink(buf, size);
        if (rc != ERAR_SUCCESS) return rc;
    }
}

int Session::extractLink(bool write, int parentFd, const std::string& base,
                         const std::vector<std::string>& parts, int rootFd) {
    const FileHeader& h = chain_.front().header;
    std::string target = h.redirTarget;
    int rc = ERAR_SUCCESS;
    if (h.redirType == REDIR_UNIXSYMLINK && h.hostOS == 3 && !h.redirTargetKnown) {
        // A packed link target: libarchive decodes it.
        rc = runData(-1, nullptr, &target);
    } else {
        rc = finishChain();
        if (rc == ERAR_SUCCESS && h.hasCrc && mainInfo().format == ArcFormat::Rar4 &&
            std::uint32_t(::crc32(0L, reinterpret_cast<const Bytef*>(target.data()), uInt(target.size()))) != h.crc)
            rc = ERAR_BAD_DATA;
    }
    if (rc != ERAR_SUCCESS) return rc;
    if (target.empty()) return ERAR_BAD_DATA;

    if (h.redirType == REDIR_HARDLINK || h.redirType == REDIR_FILECOPY) {
        // The target is another entry of the archive, already extracted below the destination.
        std::vector<std::string> src;
        if (!safeEntryComponents(target, src)) return ERAR_ECREATE;
        if (!write) return ERAR_SUCCESS;
        if (rootFd < 0) return ERAR_ECREATE;
        int srcDir = openFolderBelow(rootFd, src, src.size() - 1, false);
        if (srcDir < 0) return ERAR_ECREATE;
        // Made under a temporary name: a missing target leaves a file of that name as it was.
        std::string tmpName;
        if (h.redirType == REDIR_HARDLINK) {
            int e = makeTemporary(base, tmpName, [&](const std::string& name) {
                return ::linkat(srcDir, src.back().c_str(), parentFd, name.c_str(), 0) == 0 ? 0 : errno;
            });
            rc = e == 0 ? ERAR_SUCCESS : ERAR_ECREATE;
            if (e != 0) tmpName.clear();
        } else {
            int in = ::openat(srcDir, src.back().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            int out = in < 0 ? -1 : createTemporary(parentFd, base, 0644, tmpName);
            if (out < 0) tmpName.clear();
            rc = out < 0 ? ERAR_ECREATE : ERAR_SUCCESS;
            while (rc == ERAR_SUCCESS) {
                ssize_t n = ::read(in, ioBuffer_.data(), ioBuffer_.size());
                if (n < 0) rc = ERAR_EREAD;
                if (n <= 0) break;
                if (!writeAll(out, ioBuffer_.data(), std::size_t(n))) rc = ERAR_EWRITE;
            }
            if (out >= 0 && ::close(out) != 0 && rc == ERAR_SUCCESS) rc = ERAR_ECLOSE;
            if (in >= 0) ::close(in);
        }
        ::close(srcDir);
        return tmpName.empty() ? rc : replaceWithTemporary(parentFd, tmpName, base, rc);
    }

    // Symbolic links and junctions: only a relative target that stays inside the destination.
    std::replace(target.begin(), target.end(), '\\', '/');
    if (!safeLinkTarget(parts, target)) return ERAR_ECREATE;
    if (!write) return ERAR_SUCCESS;
    std::string tmpName;
    int e = makeTemporary(base, tmpName, [&](const std::string& name) {
        return ::symlinkat(target.c_str(), parentFd, name.c_str()) == 0 ? 0 : errno;
    });
    return e == 0 ? replaceWithTemporary(parentFd, tmpName, base, ERAR_SUCCESS) : ERAR_ECREATE;
}

int Session::extractEntry(int operation, const std::string* destPath, const std::string* destName) {
    const FileHeader& h = chain_.front().header;
    const bool write = operation == RAR_EXTRACT;

    // Where the entry goes: the folder that will hold it and the name inside that folder.
    std::vector<std::string> parts;
    std::string rootPath;
    int rootFd = -1;
    int parentFd = -1;
    std::string base;
    struct Fds {
        int* a;
        int* b;
        ~Fds() {
            if (*a >= 0) ::close(*a);
            if (*b >= 0 && *b != *a) ::close(*b);
        }
    } fds{&rootFd, &parentFd};

    if (destName && !destName->empty()) {
        if (h.directory) {
            int rc = finishChain();
            if (rc != ERAR_SUCCESS) return rc;
            return !write || makeFolders(*destName) ? ERAR_SUCCESS : ERAR_ECREATE;
        }
        std::string parent = parentOf(*destName);
        base = baseOf(*destName);
        parts = {base};
        if (write) {
            if (!makeFolders(parent)) return finishChain(), ERAR_ECREATE;
            parentFd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (parentFd < 0 || base.empty()) return finishChain(), ERAR_ECREATE;
        }
    } else {
        if (!safeEntryComponents(h.name, parts)) return finishChain(), ERAR_ECREATE;
        rootPath = destPath && !destPath->empty() ? *destPath : ".";
        if (write) {
            if (!makeFolders(rootPath)) return finishChain(), ERAR_ECREATE;
            rootFd = ::open(rootPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (rootFd < 0) return finishChain(), ERAR_ECREATE;
        }
        if (h.directory) {
            int rc = finishChain();
            if (rc != ERAR_SUCCESS || !write) return rc;
            int fd = openFolderBelow(rootFd, parts, parts.size(), true);
            if (fd < 0) return ERAR_ECREATE;
            ::close(fd);
            return ERAR_SUCCESS;
        }
        base = parts.back();
        if (write) {
            parentFd = openFolderBelow(rootFd, parts, parts.size() - 1, true);
            if (parentFd < 0) return finishChain(), ERAR_ECREATE;
        }
    }

    if (h.redirType != REDIR_NONE) return extractLink(write, parentFd, base, parts, rootFd);

    if (!write) {
        int rc = runData(-1, nullptr, nullptr);
        if (rc != ERAR_SUCCESS && !finished_) finishChain();
        return rc;
    }

    std::string tmpName;
    int out = createTemporary(parentFd, base, fileMode(h), tmpName);
    if (out < 0) return finishChain(), ERAR_ECREATE;
    int rc = runData(out, nullptr, nullptr);
    if (rc == ERAR_SUCCESS) {
        struct timespec times[2];
        times[0].tv_sec = 0;
        times[0].tv_nsec = UTIME_OMIT;
        times[1].tv_sec = time_t(h.mtime);
        times[1].tv_nsec = long(h.mtimeNsec);
        ::futimens(out, times);
    }
    if (::close(out) != 0 && rc == ERAR_SUCCESS) rc = ERAR_ECLOSE;
    // Nothing half-written stays behind; a file of that name from before is left as it was.
    rc = replaceWithTemporary(parentFd, tmpName, base, rc);
    if (rc != ERAR_SUCCESS && !finished_) finishChain();
    return rc;
}

}  // namespace standin
