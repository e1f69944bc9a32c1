#include "ArchiveStaging.h"

#include "LastError.h"
#include "Machine.h"
#include "SetupState.h"
#include "Staging.h"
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
