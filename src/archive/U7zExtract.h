// 7z extraction of an install archive into the install folder with the host's 7-Zip.
#pragma once
#include <cstdint>
#include <string>

#include "ExtractResult.h"

class TCheckedFile;

// Extracts the archive (a Windows path) into InstallDir with the stored archive password,
// overwriting existing files, and returns when 7-Zip has ended. Whole only when 7-Zip ended
// with exit code 0 and everything moved in; otherwise nothing of the archive is installed and
// the reason says why (SevenZipFailureReason for 7-Zip's own failures). Shows nothing.
ExtractResult Run7zExtract(const std::string& archive);

// The same with the plain password given.
ExtractResult Run7zExtractWithPassword(const std::string& archive, const std::string& password);

// The same for an archive that was opened and checked already: 7-Zip reads that very file (and,
// for the first volume of a split set "name.001", the volumes beside it, each opened once
// without following a link), never a name that could be swapped in the meantime. `archive` is
// its Windows path, for the volumes and the messages.
ExtractResult Run7zExtractChecked(const TCheckedFile& checked, const std::string& archive);
ExtractResult Run7zExtractChecked(const TCheckedFile& checked, const std::string& archive, const std::string& password);

// Why 7-Zip did not extract an archive, as a sentence, from its exit code and what it wrote:
// a full disk, too little memory, a wrong password, a missing volume, a damaged archive, a
// stop, else 7-Zip's own first error line. `archiveName` is the archive's file name, whose
// mentions say nothing; `lastVolumeFull` tells a split archive whose volumes end with a full
// one (SplitSetEndsWithAFullVolume), so that an unexpected end means a missing volume.
std::string SevenZipFailureReason(std::int32_t exitCode, const std::string& output, const std::string& archiveName,
                                  bool lastVolumeFull);

// For a volume of a split archive ("name.001", a Windows path): whether the volumes from
// "name.001" on, up to the first gap, end with one as large as the first, so that a next one
// is missing. False for any other archive.
bool SplitSetEndsWithAFullVolume(const std::string& archive);
