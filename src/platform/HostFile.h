// Host-file steps the layer's writers share: the atomic replace of a whole file and folders
// made with a fixed mode.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace win {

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
