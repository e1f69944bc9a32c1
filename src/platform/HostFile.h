// Host-file steps the layer's writers share: the one place where file bytes are written, the
// open for writing that never waits, the atomic replace of a whole file and folders made with a
// fixed mode.
#pragma once
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace win {

// Writes up to n bytes at the descriptor's position as write(2) does: the count written, or -1
// with errno set. Every file write of the layer goes through it.
using FileDataWriter = std::function<long(int fd, const char* data, std::size_t n)>;
// The seam where a test puts a writer that fails as a full disk does; nullptr puts write(2) back.
void SetFileDataWriter(FileDataWriter writer);
// Writes all of data at the descriptor's position. A write that makes no progress counts as a
// full disk (ENOSPC). False with errno set.
bool WriteAllData(int fd, std::string_view data);

// Opens name in an open folder (AT_FDCWD: name is a path) for writing, without emptying it and
// without ever waiting: a pipe with no reader, a device or a folder is refused rather than
// opened, and so is anything else but a plain file. create: made with mode when missing.
// noFollow: a link at name is refused, not followed. The descriptor, or -1 with the last error
// set: ERROR_ACCESS_DENIED for what is no plain file (a link too, with noFollow),
// ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND for what is missing.
int OpenFileForWriting(int folder, const std::string& name, bool create, bool noFollow, mode_t mode = 0644);
// The second half of an open that must not wait (made with O_NONBLOCK): keeps the descriptor
// when it holds a plain file, and then lets it block again; else closes it. The descriptor, or
// -1 with the last error set (ERROR_ACCESS_DENIED for what is no plain file).
int KeepIfPlainFile(int fd);

// Replaces file with data: writes the temporary file file + tag + this process's id (mode,
// narrowed only by the umask), syncs it, renames it over file and syncs the folder, so that
// once this returns true the new content survives a power cut. On failure the temporary file
// is removed and file is as it was, except that a folder which cannot be synced after the
// rename fails the call with the new content already in place. False with the last error set.
bool ReplaceFileAtomic(const std::filesystem::path& file, std::string_view data, mode_t mode, std::string_view tag);
// The same for the entry name of an open folder (AT_FDCWD: name is a path): the temporary file,
// the rename and the sync all go through the folder's descriptor.
bool ReplaceFileAtomicAt(int folder, const std::string& name, std::string_view data, mode_t mode, std::string_view tag);

// Removes the temporary files that writers of the file killed in the middle of a write left
// behind: name + tag + the id of a process that no longer runs, plain files only, in the folder
// (AT_FDCWD: the folder of the path name). A live writer's file stays.
void RemoveStaleTemporaries(int folder, const std::string& name, std::string_view tag);

// Makes dir and every missing folder above it with mode (narrowed only by the umask); an
// existing folder keeps its mode. False with errno set.
bool MakeFolders(const std::filesystem::path& dir, mode_t mode);

}  // namespace win
