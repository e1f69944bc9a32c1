// RAR extraction of an install archive into the install folder with the RAR component.
#pragma once
#include <string>

#include "ExtractResult.h"

class TDFUnRar;

// Sets the component up for the wizard (stored password, the archive, overwrite always,
// InstallDir, extract mode) and extracts. Whole only when the run read the whole archive and
// made no error report about it (LastExtractComplete); a missing library, a wrong password or
// a damaged archive are not, with the component's reason (LastExtractResult); a comment that
// does not fit the buffer is. Shows nothing; a handler already on OnError hears every report.
ExtractResult ExtractRarWith(TDFUnRar& component, const std::string& archive);
