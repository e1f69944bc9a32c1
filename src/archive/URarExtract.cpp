#include "URarExtract.h"

#include <QScopeGuard>
#include <memory>
#include <optional>
#include <vector>

#include "ArchivePassword.h"
#include "ArchiveStaging.h"
#include "DFUnRar.h"
#include "SetupState.h"
#include "Staging.h"
#include "TextCipher.h"
#include "UCheckedFile.h"
#include "Machine.h"
#include "Files.h"

namespace {

// Extracts the archive through a staging folder: by its name, or with first from that checked
// descriptor and the volumes beside it (VolumeLinks).
ExtractResult Extract(TDFUnRar& component, const std::string& archive, const TCheckedFile* first)
{
    component.Password = DecipherString(EncipheredArchivePassword);
    component.FileName = archive;
    component.OverrideEvent = OR_ALWAYS;
    component.Directory = InstallDir;
    component.SetMode(DFRAR_EXTRACT);
    // The library fills a staging folder that only this program can enter, as the current
    // folder, which a rename above it cannot change.
    return ExtractThroughStaging([&](win::StagingFolder& staging) {
        ExtractResult extracted{false, {}};
        std::optional<StagedVolumes> links;
        TRarChangeVolEvent before = component.OnVolChange;
        auto reset = qScopeGuard([&] {
            component.HostDirectory.clear();
            component.HostFileName.clear();
            component.OnVolChange = before;
        });
        if (first) {
            links.emplace(staging, win::ExtractFilePath(archive));
            const auto host = win::ToHostPath(archive);
            component.HostFileName = links->Link(host ? host->filename().string() : "archive.rar", *first);
            if (component.HostFileName.empty()) {
                extracted.reason.assign("The archive could not be handed to the library.");
                return extracted;
            }
            component.OnVolChange = [&links](TDFUnRar*, char* asked, int) {
                if (asked && !links->Supply(asked))
                    asked[0] = '\0';
            };
        }
        component.HostDirectory = ".";
        if (staging.RunInside([&] { component.Extract(); }))
            extracted = component.LastExtractResult();
        else
            extracted.reason.assign("The staging folder could not be entered.");
        if (links) {
            const std::string refusal = links->Refusal();
            // The links go before anything moves in: nothing of them reaches the install folder.
            links->Remove();
            if (!refusal.empty())
                extracted.reason = refusal + (extracted.reason.empty() ? "" : " " + extracted.reason);
        }
        return extracted;
    });
}

}  // namespace

ExtractResult ExtractRarWith(TDFUnRar& component, const TCheckedFile& first, const std::string& archive)
{
    return Extract(component, archive, &first);
}

ExtractResult ExtractRarWith(TDFUnRar& component, const std::string& archive)
{
    return Extract(component, archive, nullptr);
}
