#include "ArchiveStaging.h"

#include <cstdio>

#include "Files.h"
#include "LastError.h"
#include "Machine.h"
#include "SetupState.h"
#include "Staging.h"
#include "UCheckedFile.h"
#include "URelativeName.h"

namespace {

// An entry's name as the user knows it: Windows names of its levels (a control character as its
// stand-in), not too long.
std::string ShownName(const std::string& host)
{
    std::string shown;
    for (std::size_t start = 0; start <= host.size();) {
        std::size_t end = host.find('/', start);
        if (end == std::string::npos)
            end = host.size();
        shown += (shown.empty() ? "" : "\\") + win::WindowsNameOf(host.substr(start, end - start));
        start = end + 1;
    }
    // Cut on a character's first byte.
    constexpr std::size_t kShown = 120;
    if (shown.size() > kShown) {
        std::size_t cut = kShown;
        while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80)
            --cut;
        shown = shown.substr(0, cut) + "...";
    }
    return shown;
}

}  // namespace

std::string MoveInFailureReason(win::DWORD error, const std::vector<std::string>& refused)
{
    if (error == win::ERROR_DISK_FULL)
        return win::SystemErrorText(win::ERROR_DISK_FULL);
    if (error != 0)
        return "Not all of its files could be moved into the install folder: " +
               win::SystemErrorText(error);
    if (refused.empty())
        return {};
    const std::string first = ShownName(refused.front());
    if (refused.size() == 1)
        return "It holds an entry that may not be installed: " + first + ". Nothing of it was installed.";
    return "It holds " + std::to_string(refused.size()) + " entries that may not be installed, the first " + first +
           ". Nothing of it was installed.";
}

ExtractResult ExtractThroughStaging(const std::function<ExtractResult(win::StagingFolder&)>& extract)
{
    // Everyone may change the install folder: the extractor writes where nobody else can, and
    // nothing it made reaches the install folder before it has been judged.
    win::StagingFolder staging(InstallDir);
    if (!staging.Ready())
        return {false, win::SystemErrorText(win::GetLastError())};
    ExtractResult extracted = extract(staging);
    // What came out of an archive that did not come out whole is removed with the staging
    // folder: a half-written file must not replace one of the product's.
    if (!extracted.whole)
        return extracted;
    if (staging.MoveIn(IsSafeRelativeName))
        return {true, {}};
    return {false, MoveInFailureReason(staging.MoveError(), staging.Refused())};
}

namespace {
// Where a link to a volume is named in the staging folder: the volume's name after this prefix.
const std::string kVolumePrefix = ".setup-volume:";

// Nothing of that name is there (a link, a pipe or a folder is something).
bool Missing(const std::string& path)
{
    if (win::GetFileAttributes(path) != win::INVALID_FILE_ATTRIBUTES)
        return false;
    const win::DWORD error = win::GetLastError();
    return error == win::ERROR_FILE_NOT_FOUND || error == win::ERROR_PATH_NOT_FOUND;
}
}  // namespace

StagedVolumes::StagedVolumes(const win::StagingFolder& staging, std::string folder)
    : staging_(staging), folder_(std::move(folder))
{
}

StagedVolumes::~StagedVolumes() { Remove(); }

std::string StagedVolumes::Link(const std::string& name, const TCheckedFile& file)
{
    const std::string link = kVolumePrefix + name;
    // The descriptor's path by this program's process id, so that a child reaches it too.
    if (!staging_.MakeLink(link, file.PathForChild()))
        return {};
    links_.push_back(link);
    return link;
}

int StagedVolumes::OpenAndLink(const std::string& name)
{
    if (name.empty() || name.find_first_of("/\\") != std::string::npos || name == "." || name == "..")
        return -1;
    const std::string path = folder_ + win::WindowsNameOf(name);
    auto volume = std::make_unique<TCheckedFile>();
    if (!volume->OpenUndescribed(path, InstallDir)) {
        if (Missing(path))
            return 1;
        refusal_ = "The volume " + name + " cannot be used: " + volume->Refusal() + ".";
        return -1;
    }
    if (Link(name, *volume).empty())
        return -1;
    volumes_.push_back(std::move(volume));
    return 0;
}

bool StagedVolumes::Supply(const std::string& asked)
{
    if (asked.rfind(kVolumePrefix, 0) != 0)
        return false;
    return OpenAndLink(asked.substr(kVolumePrefix.size())) == 0;
}

bool StagedVolumes::LinkSplitSet(const std::string& firstName)
{
    if (firstName.size() < 4 || firstName.compare(firstName.size() - 4, 4, ".001") != 0)
        return true;
    const std::string base = firstName.substr(0, firstName.size() - 3);
    for (int n = 2; n < 1000; ++n) {
        char number[8];
        std::snprintf(number, sizeof number, "%03d", n);
        const int linked = OpenAndLink(base + number);
        if (linked != 0)
            return linked > 0;
    }
    return true;
}

void StagedVolumes::Remove()
{
    for (const std::string& link : links_)
        staging_.RemoveLink(link);
    links_.clear();
}
