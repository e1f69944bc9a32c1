// Extraction of an install archive through a staging folder inside the install folder.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "ExtractResult.h"
#include "WinTypes.h"

namespace win {
class StagingFolder;
}

// Makes a private staging folder inside InstallDir (InstallDir is made when missing), lets the
// extractor fill it through the staging folder's paths, then moves into InstallDir what it
// made, whole or not at all: nothing when the extractor says the archive did not come out
// whole (its result comes back as it is), nothing when an entry fails the name rule
// (IsSafeRelativeName on each entry's Windows name) or the link rules of
// win::StagingFolder::MoveIn. The files already in InstallDir then stay as they were. Whole
// only when everything moved in; the reason says why not. No extractor runs when no staging
// folder could be made. The staging folder is gone afterwards, also when the extractor throws.
ExtractResult ExtractThroughStaging(const std::function<ExtractResult(win::StagingFolder&)>& extract);

// Why a move-in did not bring everything in, as a sentence: a full disk, the entries refused
// (host names relative to the staging folder, as StagingFolder::Refused gives them), or the
// system's reason for a move or read that failed (error 0: none).
std::string MoveInFailureReason(win::DWORD error, const std::vector<std::string>& refused);
