#include "URarExtract.h"

#include <QScopeGuard>

#include "ArchivePassword.h"
#include "ArchiveStaging.h"
#include "DFUnRar.h"
#include "SetupState.h"
#include "Staging.h"
#include "TextCipher.h"

bool ExtractRarWith(TDFUnRar& component, const std::string& archive)
{
    component.Password = DecipherString(EncipheredArchivePassword);
    component.FileName = archive;
    component.OverrideEvent = OR_ALWAYS;
    component.Directory = InstallDir;
    component.SetMode(DFRAR_EXTRACT);
    // The library fills a staging folder that only this program can enter, through the path
    // of the folder's descriptor; a rename above it cannot send the library elsewhere.
    return ExtractThroughStaging([&](const win::StagingFolder& staging) {
        component.HostDirectory = staging.PathHere();
        auto reset = qScopeGuard([&] { component.HostDirectory.clear(); });
        component.Extract();
        return component.LastExtractComplete();
    });
}
