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
    ExtractResult extracted{false, {}};
    ExtractResult result = ExtractThroughStaging([&](const win::StagingFolder& staging) {
        component.HostDirectory = ".";
        auto reset = qScopeGuard([&] { component.HostDirectory.clear(); });
        if (staging.RunInside([&] { component.Extract(); }))
            extracted = component.LastExtractResult();
        else
            extracted.reason.assign("The staging folder could not be entered.");
        return extracted.whole;
    });
    // The component's reason comes first: what it could not extract is why the archive is not whole.
    if (!extracted.whole && !extracted.reason.empty())
        result.reason = result.reason.empty() ? extracted.reason : extracted.reason + " " + result.reason;
    return result;
}
