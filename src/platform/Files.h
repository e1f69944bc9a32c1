// Files, folders, attributes and drives of the emulated machine, by Windows path.
#pragma once
#include <cstdint>
#include <limits>
#include <string>

#include "WinTypes.h"

namespace win {

// Attributes as Windows reports them: directory from the file type; reparse point for a
// symbolic link (the directory bit then follows its target); read-only when the owner may
// not write; hidden for a name beginning with "." or by the user.DOSATTRIB extended
// attribute, which also carries system and archive. INVALID_FILE_ATTRIBUTES with the last
// error set (2, 3, 123, 5 ...) when the path cannot be read.
DWORD GetFileAttributes(const std::string& path);

// Opens the path for reading with backup semantics (folders too), following links, and
// closes it again: true when that open succeeded.
bool CanOpenFollowingLinks(const std::string& path);

// True for an existing file that is not a folder (links followed).
bool FileExists(const std::string& path);
// True for an existing folder (links followed).
bool DirectoryExists(const std::string& path);

// Drive type of a root ("C:\"); DRIVE_NO_ROOT_DIR for a drive whose folder is missing,
// except a CD-ROM drive, which is there with or without its disc.
unsigned GetDriveType(const std::string& rootPath);
// Volume label of a root; false (ERROR_NOT_READY) for a drive without its medium.
bool GetVolumeLabel(const std::string& rootPath, std::string& label);
// Switches the system's critical-error dialogs; nothing pops up here, so only the mode is kept.
unsigned SetErrorMode(unsigned mode);

// What tells one state of a file from another, as a handle's file information does: the
// volume and file index, the size and the last write and change times (in nanoseconds). Any
// write to the file changes it.
struct FileIdentity {
    std::uint64_t volume = 0, index = 0, size = 0;
    std::int64_t writeTime = 0, changeTime = 0;
    bool operator==(const FileIdentity&) const = default;
};
// The identity of an existing file (links followed, but not at the path's end below a pinned
// folder). False with the last error set.
bool GetFileIdentity(const std::string& path, FileIdentity& identity);
// The identity of the file open at the descriptor.
bool GetFileIdentity(int fd, FileIdentity& identity);

// Whether the path names a plain file of its own: no link, one name only (no hard link to a
// file elsewhere), owned by the user the program runs as or by the system. Another user of the
// machine cannot have made such a file.
bool IsOwnPlainFile(const std::string& path);

// Reads a whole file as bytes. False with the last error set when it cannot be read, and with
// ERROR_FILE_TOO_LARGE (and nothing in data) when it holds more than limit bytes.
bool ReadWholeFile(const std::string& path, std::string& data,
                   std::size_t limit = std::numeric_limits<std::size_t>::max() - 1);
// Reads at most limit bytes from the start of a file (fewer when it is shorter) and its size.
// Only plain files are read: a folder, a pipe or a device (also through a link) gives false
// with ERROR_ACCESS_DENIED, without waiting for a writer.
bool ReadFileHead(const std::string& path, std::size_t limit, std::string& data, std::uint64_t& size);
// Writes a whole file: into a temporary file beside it, flushed, then renamed over the old
// one and the folder synced, so a failure leaves the old file as it was and a write that
// returned survives a power cut (ReplaceFileAtomic). A folder, pipe or device at the path is
// refused (ERROR_ACCESS_DENIED); a link there is replaced. False with the last error set.
bool WriteFileAtomic(const std::string& path, const std::string& data);

// The size of a plain file (links followed, but not at the path's end below a pinned folder).
// False with the last error set for anything else: missing, a folder, a pipe, a device, a link
// below a pin (ERROR_ACCESS_DENIED).
bool GetFileSize(const std::string& path, std::uint64_t& size);
// Opens a plain file for reading without waiting for a writer: a pipe or a device gives -1 with
// ERROR_ACCESS_DENIED, and so does a link at the path below a pinned folder, which is not
// followed (elsewhere the host resolves the path). The descriptor, or -1 with the last error set.
int OpenFileForReading(const std::string& path);
// Why no plain file can be read at the path, in words for a message: "it is missing", "it is a
// pipe (FIFO), not a plain file" (a folder, a device, a socket, a link below a pin likewise), or
// the system's error text; empty when a plain file is there.
std::string NotPlainFileReason(const std::string& path);
// A new file without a name in the folder (a Windows path), mode 0600, open for reading and
// writing: nobody can open it by a name, and it is gone once its last descriptor closes. The
// descriptor, or -1 with the last error set (a file system that keeps no such files among the
// reasons).
int OpenUnnamedFile(const std::string& windowsFolder);

// A file written piece by piece (a download). Only a plain file or nothing is opened: a pipe,
// a device or a folder at the path is refused at once with ERROR_ACCESS_DENIED, never waited
// on; below a pin a link at the path is refused in the same way, never followed. Every write
// goes through the layer's data writer (SetFileDataWriter), so a full disk is ERROR_DISK_FULL.
class WritableFile {
public:
    enum class Disposition {
        CreateAlways,  // made when missing, emptied when there
        OpenExisting,  // must be there; kept as it is
    };
    WritableFile() = default;
    ~WritableFile();
    WritableFile(const WritableFile&) = delete;
    WritableFile& operator=(const WritableFile&) = delete;

    // False with the last error set.
    bool Open(const std::string& path, Disposition disposition);
    bool IsOpen() const { return fd_ >= 0; }
    int Handle() const { return fd_; }
    // Moves the write position. False with the last error set.
    bool Seek(std::int64_t position);
    // Cuts or extends the file to size bytes; the position stays. False with the last error set.
    bool Resize(std::int64_t size);
    // Writes all n bytes at the position. False with the last error set: what the system
    // accepted before the failure stays in the file.
    bool Write(const char* data, std::size_t n);
    // False with the last error set when the system reports a failure on closing.
    bool Close();

private:
    int fd_ = -1;
};

bool CreateDirectory(const std::string& path);
// Creates the folder and every missing folder above it.
bool ForceDirectories(const std::string& path);
bool DeleteFile(const std::string& path);
bool RemoveDirectory(const std::string& path);
bool CopyFile(const std::string& from, const std::string& to, bool failIfExists);

// The folder and drive parts of a Windows path.
std::string ExtractFilePath(const std::string& path);  // with the trailing "\"
std::string ExtractFileName(const std::string& path);
std::string ExtractFileDrive(const std::string& path);  // "C:" or "\\server\share"
std::string IncludeTrailingBackslash(const std::string& path);
std::string ExcludeTrailingBackslash(const std::string& path);

}  // namespace win
