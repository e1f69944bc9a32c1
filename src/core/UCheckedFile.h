// Files used as a manifest describes them: the size and MD5 hash it gives are checked on the very
// descriptor that is then handed on, right before use.
#pragma once
#include <cstdint>
#include <string>

#include "Files.h"
#include "Pinned.h"

// Digests this program took, each kept with the identity of the file it was taken of (device,
// inode, size, write and change times; nobody can set a change time back). While a file keeps
// that identity it holds what was hashed, unless someone who may write it changed it within the
// clock's last tick: a digest counts only for a file nobody else could change.
enum class DigestSource {
    Hashed,   // read and hashed by this program
    Written,  // written whole by a transfer of this program, hashed on the way
};
void RememberDigest(const win::FileIdentity& identity, const std::string& md5Hex,
                    DigestSource source = DigestSource::Hashed);
// The digest remembered for the identity, or empty; with writtenOnly only one a transfer gave.
std::string RememberedDigest(const win::FileIdentity& identity, bool writtenOnly = false);
// Forgets what was remembered of the file of that identity (one about to be written).
void ForgetDigest(const win::FileIdentity& identity);
// Forgets every digest (tests).
void ForgetDigests();

// The MD5 digest of the whole file open at fd as 32 upper-case hexadecimal digits, read from its
// first byte without moving the descriptor's position. When the file kept its identity through
// the read, the digest is remembered. Throws std::runtime_error naming name when it cannot be
// read.
std::string DescriptorMD5Hex(int fd, const std::string& name);

// Why a manifest's size and hash texts can never describe a file ("The size "..." of the file
// "..." is refused: ..."), or empty: the size a whole number of bytes from 0 to 2147483647, the
// hash 32 upper-case hexadecimal digits.
std::string ManifestDigestRefusal(const std::string& filename, const std::string& size, const std::string& hash);

// Why the file open at fd is not the one the manifest describes, as a clause ("it has 10 bytes,
// but the manifest gives 12", "its MD5 hash is ..., but the manifest gives ..."), or empty when
// it is. The size comes from the descriptor; the hash from the record of digests when nobody
// but Setup's user and the user who started Setup could change the file, else it is taken now,
// on this descriptor. Throws as DescriptorMD5Hex.
std::string OpenFileMismatch(int fd, const std::string& name, const std::string& size, const std::string& hash);

// A file of a manifest item, opened for its use and checked against the manifest right then.
class TCheckedFile {
public:
    // Opens the plain file at path (a pipe, a device or a folder is refused at once, and below a
    // pinned folder a link is not followed) and checks it as OpenFileMismatch does. Where a user
    // other than Setup's and the one who started Setup could still change what the file holds
    // and copyFolder names a folder, the file is first copied into a new file without a name
    // there (nobody can open it), hashed on the way, and the copy is what is checked and used.
    // False with Refusal() set when the file is missing, no plain file, cannot be copied or does
    // not match.
    bool Open(const std::string& path, const std::string& size, const std::string& hash,
              const std::string& copyFolder = {});
    // The same for a file the manifest gives no size and hash for (a further volume of an
    // archive whose first volume it describes): a plain file, no link followed below a pinned
    // folder, copied first where someone else could change it; nothing more is checked.
    bool OpenUndescribed(const std::string& path, const std::string& copyFolder);
    int Descriptor() const { return fd_.Get(); }
    // The path a process started by this one opens the checked file by: its descriptor's path
    // in this process ("/proc/<pid>/fd/N"), valid while the object lives.
    std::string PathForChild() const;
    // Its descriptor's path in this process ("/proc/self/fd/N").
    std::string PathHere() const { return win::DescriptorPath(fd_.Get()); }
    // Why Open failed, as a clause ("it is a pipe (FIFO), not a plain file").
    const std::string& Refusal() const { return refusal_; }
    // Whether what is used is a private copy.
    bool Copied() const { return copied_; }

private:
    // described: size and hash are the manifest's, to be checked.
    bool OpenAndCheck(const std::string& path, const std::string& size, const std::string& hash,
                      const std::string& copyFolder, bool described);
    bool Guarded(const std::string& path, const std::string& size, const std::string& hash,
                 const std::string& copyFolder, bool described);
    win::UniqueFd fd_;
    std::string refusal_;
    bool copied_ = false;
};
