// Extraction of an install archive through a staging folder inside the install folder.
#pragma once
#include <functional>

#include "ExtractResult.h"

namespace win {
class StagingFolder;
}

// Makes a private staging folder inside InstallDir (InstallDir is made when missing), lets the
// extractor fill it through the staging folder's paths, then moves into InstallDir what passes
// the name rule (IsSafeRelativeName on each entry's Windows name) and the link rules of
// win::StagingFolder::MoveIn. True only when the extractor said it succeeded and every entry
// moved in; false without running the extractor when no staging folder could be made. The
// staging folder is gone afterwards, also when the extractor throws.
ExtractResult ExtractThroughStaging(const std::function<bool(const win::StagingFolder&)>& extract);
