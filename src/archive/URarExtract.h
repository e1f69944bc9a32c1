// RAR extraction of an install archive into the install folder with the RAR component.
#pragma once
#include <string>

#include "ExtractResult.h"

class TCheckedFile;
class TDFUnRar;

// Sets the component up for the wizard (stored password, the archive, overwrite always,
// InstallDir, extract mode) and extracts. Whole only when the run read the whole archive and
// made no error report about it (LastExtractComplete); a missing library, a wrong password or
// a damaged archive are not, with the component's reason (LastExtractResult); a comment that
// does not fit the buffer is. Shows nothing; a handler already on OnError hears every report.
ExtractResult ExtractRarWith(TDFUnRar& component, const std::string& archive);

// The same for the archive at archive (a Windows path) that first was opened and checked: the
// library reads that very descriptor, never the name. It reaches it by a link in the staging
// folder, named like the archive after a prefix with a colon (no archive entry can have such a
// name), so the names it derives for further volumes are those of the set. Each further volume
// it asks for is opened beside the archive as TCheckedFile::OpenUndescribed opens it (the
// manifest describes the first volume only) and handed over in the same way.
ExtractResult ExtractRarWith(TDFUnRar& component, const TCheckedFile& first, const std::string& archive);
