/*
 * Opens a file and checks it against the size and MD5 text a manifest gives, with a process-wide
 * cache of digests keyed by file identity so that a file already hashed need not be read again.
 * TCheckedFile::Open and OpenUndescribed go through Guarded, which turns any exception into a
 * refusal. OpenAndCheck keeps the original descriptor when there is no copy folder, when only the
 * owners could change the file, or when the manifest values themselves are refused. Otherwise it
 * copies the file into an unnamed file while hashing and keeps that copy. Refusals are lower-case
 * clauses without a full stop, ready to be set inside a longer message.
 */
#include "UCheckedFile.h"

#include <QCryptographicHash>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "Guard.h"
#include "HostFile.h"
#include "LastError.h"
#include "Trust.h"
#include "UMessageName.h"

namespace {

// One cached digest: the identity it was taken from, its upper-case MD5 text, and how it was
// obtained, which RememberedDigest can filter on.
struct Digest {
    win::FileIdentity identity;
    std::string md5Hex;
    DigestSource source;
};

std::mutex& DigestLock()
{
    static std::mutex lock;
    return lock;
}

// A manifest names a few hundred files at most; the oldest go first beyond this.
constexpr std::size_t kMostDigests = 4096;

// Kept oldest first, since RememberDigest appends and trims from the front.
std::vector<Digest>& Digests()
{
    static std::vector<Digest> digests;
    return digests;
}

std::vector<char>& Buffer()
{
    // Each thread has its own 1,048,576-byte buffer, so threads hashing at the same time never
    // share one; only the digest list needs the lock.
    static thread_local std::vector<char> buffer(1 << 20);
    return buffer;
}

[[noreturn]] void CannotRead(const std::string& name, int err)
{
    throw std::runtime_error("Cannot read file \"" + name + "\". " + win::SystemErrorText(win::ErrorFromErrno(err)));
}

// Whether nobody but Setup's user and the user who started it could change what the file holds.
bool OnlyOwnersCouldChange(int fd, const struct stat& st)
{
    // An empty list of other possible writers is what counts as only the owners.
    return win::WhoElseCouldChange(fd, st, win::TrustedOwners(true)).empty();
}

std::string Mismatch(std::uint64_t size, const std::string& md5Hex, std::int64_t expectedSize,
                     const std::string& expectedHash)
{
    // The size is compared first, so when both differ only the size is reported.
    if (static_cast<std::int64_t>(size) != expectedSize)
        return "it has " + std::to_string(size) + " bytes, but the manifest gives " + std::to_string(expectedSize);
    if (md5Hex != expectedHash)
        return "its MD5 hash is " + md5Hex + ", but the manifest gives " + expectedHash;
    return {};
}

// A sentence as a clause: no full stop, and a capital at its start made small.
std::string Clause(std::string text)
{
    if (!text.empty() && text.back() == '.')
        text.pop_back();
    // The first letter is lowered only when the second is not also a capital. "Access denied."
    // becomes "access denied", while "OK." stays "OK".
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && (text.size() < 2 || text[1] < 'A' || text[1] > 'Z'))
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

// Reads the whole file open at fd from its first byte, without moving its position, into the
// MD5 text and, with a sink, into the sink as well. Throws as DescriptorMD5Hex; false (errno
// set) when the sink fails.
bool ReadHashing(int fd, const std::string& name, std::string& md5Hex,
                 const std::function<bool(std::string_view)>& sink = {})
{
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    QCryptographicHash md5(QCryptographicHash::Md5);
    std::vector<char>& buffer = Buffer();
    for (off_t at = 0;;) {
        // pread takes an explicit offset, which leaves the descriptor's position alone; after
        // EINTR the same offset is read again.
        ssize_t n = ::pread(fd, buffer.data(), buffer.size(), at);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            CannotRead(name, errno);
        }
        if (n == 0)
            break;
        md5.addData(QByteArrayView(buffer.data(), n));
        // When the sink fails, the function returns before md5Hex is set.
        if (sink && !sink(std::string_view(buffer.data(), static_cast<std::size_t>(n))))
            return false;
        at += n;
    }
    md5Hex = md5.result().toHex().toUpper().toStdString();
    return true;
}

// Copies the whole file open at from into to, hashing on the way: its MD5 text. Throws as
// DescriptorMD5Hex; false (errno set) when the copy cannot be written.
bool CopyHashing(int from, int to, const std::string& name, std::string& md5Hex)
{
    // The copy is rewound to its first byte so that a later reader starts there; a failed seek
    // counts as a failed copy.
    return ReadHashing(from, name, md5Hex, [to](std::string_view piece) { return win::WriteAllData(to, piece); }) &&
           ::lseek(to, 0, SEEK_SET) == 0;
}

}  // namespace

void RememberDigest(const win::FileIdentity& identity, const std::string& md5Hex, DigestSource source)
{
    std::lock_guard lock(DigestLock());
    auto& digests = Digests();
    // Any entry for the same identity is replaced, and the new one goes to the back. Past 4096
    // entries the front one, the oldest, is dropped.
    std::erase_if(digests, [&](const Digest& d) { return d.identity == identity; });
    digests.push_back({identity, md5Hex, source});
    if (digests.size() > kMostDigests)
        digests.erase(digests.begin());
}

std::string RememberedDigest(const win::FileIdentity& identity, bool writtenOnly)
{
    std::lock_guard lock(DigestLock());
    for (const Digest& d : Digests())
        if (d.identity == identity && (!writtenOnly || d.source == DigestSource::Written))
            return d.md5Hex;
    // An empty string means that no digest is known; callers then hash the file.
    return {};
}

void ForgetDigest(const win::FileIdentity& identity)
{
    std::lock_guard lock(DigestLock());
    std::erase_if(Digests(), [&](const Digest& d) { return d.identity == identity; });
}

void ForgetDigests()
{
    std::lock_guard lock(DigestLock());
    Digests().clear();
}

std::string DescriptorMD5Hex(int fd, const std::string& name)
{
    win::FileIdentity before, after;
    // The identity is taken before and after the read. If it cannot be obtained or has changed,
    // the hash is still returned but is not cached.
    const bool known = win::GetFileIdentity(fd, before);
    std::string hash;
    ReadHashing(fd, name, hash);
    if (known && win::GetFileIdentity(fd, after) && after == before)
        RememberDigest(before, hash);
    return hash;
}

std::string ManifestDigestRefusal(const std::string& filename, const std::string& size, const std::string& hash)
{
    bool byteCount = false;
    try {
        // A size that StrToInt cannot convert throws EConvertError, which is caught here so that
        // it becomes a refusal and not an error.
        byteCount = StrToInt(size) >= 0;
    } catch (const EConvertError&) {
    }
    if (!byteCount)
        return "The size \"" + NameInMessage(size) + "\" of the file \"" + NameInMessage(filename) +
               "\" is refused: it is not a whole number from 0 to 2147483647.";
    // Only upper-case hex passes; this matches the upper-cased text ReadHashing produces, so the
    // two can be compared as strings.
    if (hash.size() != 32 || hash.find_first_not_of("0123456789ABCDEF") != std::string::npos)
        return "The hash \"" + NameInMessage(hash) + "\" of the file \"" + NameInMessage(filename) +
               "\" is refused: it is not 32 digits from 0 to 9 and A to F.";
    return {};
}

std::string OpenFileMismatch(int fd, const std::string& name, const std::string& size, const std::string& hash)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        CannotRead(name, errno);
    // Directories, devices and other non-regular files are refused before anything is read.
    if (!S_ISREG(st.st_mode))
        return "it is not a plain file";
    if (std::string why = ManifestDigestRefusal(name, size, hash); !why.empty())
        return Clause(why);
    const auto bytes = static_cast<std::uint64_t>(st.st_size);
    const std::int64_t expected = StrToInt(size);
    // A file of another size is refused without reading it.
    if (static_cast<std::int64_t>(bytes) != expected)
        return Mismatch(bytes, {}, expected, hash);
    std::string md5Hex;
    win::FileIdentity identity;
    // A cached digest is used only when nobody else could have changed the file; in every other
    // case the file is hashed again.
    if (OnlyOwnersCouldChange(fd, st) && win::GetFileIdentity(fd, identity))
        md5Hex = RememberedDigest(identity);
    if (md5Hex.empty())
        md5Hex = DescriptorMD5Hex(fd, name);
    return Mismatch(bytes, md5Hex, expected, hash);
}

bool TCheckedFile::Open(const std::string& path, const std::string& size, const std::string& hash,
                        const std::string& copyFolder)
{
    return Guarded(path, size, hash, copyFolder, true);
}

bool TCheckedFile::OpenUndescribed(const std::string& path, const std::string& copyFolder)
{
    return Guarded(path, {}, {}, copyFolder, false);
}

bool TCheckedFile::Guarded(const std::string& path, const std::string& size, const std::string& hash,
                           const std::string& copyFolder, bool described)
{
    try {
        return OpenAndCheck(path, size, hash, copyFolder, described);
    } catch (const std::exception& e) {
        // After an exception no descriptor is kept, so a failed Open never leaves a half-checked
        // file in use.
        fd_.Reset();
        copied_ = false;
        refusal_ = std::string("it cannot be read: ") + e.what();
        return false;
    }
}

bool TCheckedFile::OpenAndCheck(const std::string& path, const std::string& size, const std::string& hash,
                                const std::string& copyFolder, bool described)
{
    // Each call starts from a clear state, so reusing the object drops the file opened before.
    fd_.Reset();
    refusal_.clear();
    copied_ = false;
    win::UniqueFd file(win::OpenFileForReading(path));
    if (!file.Valid()) {
        // The error is saved first, because NotPlainFileReason may overwrite the last error.
        const win::DWORD err = win::GetLastError();
        refusal_ = win::NotPlainFileReason(path);
        if (refusal_.empty())
            refusal_ = "it cannot be opened (" + Clause(win::SystemErrorText(err)) + ")";
        return false;
    }
    struct stat st {};
    if (::fstat(file.Get(), &st) != 0)
        CannotRead(path, errno);
    const std::string name = win::ExtractFileName(path);
    // An undescribed file that is kept gets an empty refusal. A described file whose manifest
    // values are refused takes this branch as well, so OpenFileMismatch can report the refusal
    // without any copy being made.
    if (copyFolder.empty() || OnlyOwnersCouldChange(file.Get(), st) ||
        (described && !ManifestDigestRefusal(name, size, hash).empty())) {
        refusal_ = described ? OpenFileMismatch(file.Get(), name, size, hash) : std::string();
        if (!refusal_.empty())
            return false;
        fd_ = std::move(file);
        return true;
    }
    // Someone else could change the bytes while they are used: what is used is a copy nobody
    // else can reach, checked as it is made, in one pass.
    win::UniqueFd copy(win::OpenUnnamedFile(copyFolder));
    std::string md5Hex;
    if (!copy.Valid() || !CopyHashing(file.Get(), copy.Get(), path, md5Hex)) {
        // With a valid copy the failure came from CopyHashing through errno; otherwise it came
        // from OpenUnnamedFile through the last error.
        const win::DWORD err = copy.Valid() ? win::ErrorFromErrno(errno) : win::GetLastError();
        refusal_ = "another user could change it, and no private copy of it could be made (" +
                   Clause(win::SystemErrorText(err)) + ")";
        return false;
    }
    struct stat copied {};
    if (::fstat(copy.Get(), &copied) != 0)
        CannotRead(path, errno);
    // The size is taken from the copy and the hash from the bytes as they were copied, so the
    // check covers exactly what is kept.
    if (described)
        refusal_ = Mismatch(static_cast<std::uint64_t>(copied.st_size), md5Hex, StrToInt(size), hash);
    if (!refusal_.empty())
        return false;
    fd_ = std::move(copy);
    copied_ = true;
    return true;
}

std::string TCheckedFile::PathForChild() const
{
    // A child process can open this procfs path to reach the same open file, even when it is the
    // unnamed copy.
    return "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd_.Get());
}
