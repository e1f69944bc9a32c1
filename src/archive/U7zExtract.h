// 7z extraction of an install archive into the install folder with the host's 7-Zip.
#pragma once
#include <string>

#include "ExtractResult.h"

// Extracts the archive (a Windows path) into InstallDir with the stored archive password,
// overwriting existing files, and returns when 7-Zip has ended. True only when 7-Zip ended
// with exit code 0; a missing 7-Zip, a wrong password or a damaged archive give false.
// Shows nothing.
ExtractResult Run7zExtract(const std::string& archive);

// The same with the plain password given.
ExtractResult Run7zExtractWithPassword(const std::string& archive, const std::string& password);
