// RAR extraction of an install archive into the install folder with the RAR component.
#pragma once
#include <string>

class TDFUnRar;

// Sets the component up for the wizard (stored password, the archive, overwrite always,
// InstallDir, extract mode) and extracts. True only when the run read the whole archive and
// made no error report; a missing library, a wrong password or a damaged archive give false.
// Shows nothing; a handler already on OnError still hears every report.
bool ExtractRarWith(TDFUnRar& component, const std::string& archive);
