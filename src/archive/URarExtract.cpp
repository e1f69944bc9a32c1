#include "URarExtract.h"

#include <QScopeGuard>
#include <memory>
#include <optional>
#include <unistd.h>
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

// Where a link to a volume is named in the staging folder: the volume's name after this prefix.
const std::string kVolumePrefix = ".setup-volume:";

// The links in the staging folder through which the library reads checked descriptors, and
// the descriptors; the links go before anything moves in.
class VolumeLinks {
public:
    VolumeLinks(const win::StagingFolder& staging, const TCheckedFile& first, std::string folder)
        : staging_(staging), first_(first), folder_(std::move(folder))
    {
    }
    ~VolumeLinks() { Remove(); }
    // Links the volume's name to the descriptor; the link's name relative to the staging folder,
    // or empty when it cannot be made.
    std::string Link(const std::string& name, const TCheckedFile& file)
    {
        const std::string link = kVolumePrefix + name;
        if (::symlink(file.PathHere().c_str(), (staging_.PathHere() + "/" + link).c_str()) != 0)
            return {};
        links_.push_back(link);
        return link;
    }
    std::string LinkFirst(const std::string& name) { return Link(name, first_); }
    // The library asks for the volume it derived from the last one's link name: opened beside the
    // archive and linked under that name; false when it cannot be.
    bool Supply(const std::string& asked)
    {
        if (asked.rfind(kVolumePrefix, 0) != 0)
            return false;
        const std::string name = asked.substr(kVolumePrefix.size());
        if (name.empty() || name.find_first_of("/\\") != std::string::npos || name == "." || name == "..")
            return false;
        auto volume = std::make_unique<TCheckedFile>();
        if (!volume->OpenUndescribed(folder_ + win::WindowsNameOf(name), InstallDir)) {
            refusal_ = "The volume " + name + " cannot be used: " + volume->Refusal() + ".";
            return false;
        }
        if (Link(name, *volume).empty())
            return false;
        volumes_.push_back(std::move(volume));
        return true;
    }
    void Remove()
    {
        for (const std::string& link : links_)
            ::unlink((staging_.PathHere() + "/" + link).c_str());
        links_.clear();
    }
    const std::string& Refusal() const { return refusal_; }

private:
    const win::StagingFolder& staging_;
    const TCheckedFile& first_;
    std::string folder_;
    std::vector<std::string> links_;
    std::vector<std::unique_ptr<TCheckedFile>> volumes_;
    std::string refusal_;
};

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
        std::optional<VolumeLinks> links;
        TRarChangeVolEvent before = component.OnVolChange;
        auto reset = qScopeGuard([&] {
            component.HostDirectory.clear();
            component.HostFileName.clear();
            component.OnVolChange = before;
        });
        if (first) {
            links.emplace(staging, *first, win::ExtractFilePath(archive));
            const auto host = win::ToHostPath(archive);
            component.HostFileName = links->LinkFirst(host ? host->filename().string() : "archive.rar");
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
