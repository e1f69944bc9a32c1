#include "URarExtract.h"

#include <QScopeGuard>

#include "ArchivePassword.h"
#include "ArchiveStaging.h"
#include "DFUnRar.h"
#include "SetupState.h"
#include "Staging.h"
#include "TextCipher.h"

ExtractResult ExtractRarWith(TDFUnRar& component, const std::string& archive)
{
    component.Password = DecipherString(EncipheredArchivePassword);
    component.FileName = archive;
    component.OverrideEvent = OR_ALWAYS;
    component.Directory = InstallDir;
    component.SetMode(DFRAR_EXTRACT);
    // The library fills a staging folder that only this program can enter, as the current
    // folder, which a rename above it cannot change.
    return ExtractThroughStaging([&](win::StagingFolder& staging) {
        component.HostDirectory = ".";
        auto reset = qScopeGuard([&] { component.HostDirectory.clear(); });
        return ExtractResult{staging.RunInside([&] { component.Extract(); }) && component.LastExtractComplete(), {}};
    });
}
