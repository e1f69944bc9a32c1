#include "URarExtract.h"

#include "ArchivePassword.h"
#include "DFUnRar.h"
#include "SetupState.h"
#include "TextCipher.h"

bool ExtractRarWith(TDFUnRar& component, const std::string& archive)
{
    component.Password = DecipherString(EncipheredArchivePassword);
    component.FileName = archive;
    component.OverrideEvent = OR_ALWAYS;
    component.Directory = InstallDir;
    component.SetMode(DFRAR_EXTRACT);

    component.Extract();
    return component.LastExtractComplete();
}
