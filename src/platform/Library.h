// Run-time loading of libraries by their Windows names.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace win {

using HMODULE = void*;

// Loads a library. A Windows name with a known host stand-in ("unrar.dll") is looked up
// through its candidates in order; any other name is handed to the system's loader as it is.
// nullptr with ERROR_MOD_NOT_FOUND when none loads. With the environment variable
// SETUP_DEBUG_LIBRARIES set, each call prints the file it loaded to standard error.
HMODULE LoadLibrary(const std::string& name);
void* GetProcAddress(HMODULE module, const char* symbol);
bool FreeLibrary(HMODULE module);

// The host candidates for a Windows library name, tried in order. For "unrar.dll":
// "libunrar.so.5", then "libunrar.so" through the system's search, then libunrar-standin.so
// beside the program.
std::vector<std::string> LibraryCandidates(const std::string& name);
// Replaces the candidates for a name (an empty list restores the default); used to load a
// test double in place of the real library.
void SetLibraryCandidates(const std::string& name, const std::vector<std::string>& candidates);

}  // namespace win
