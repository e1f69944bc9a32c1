#include "U7zExtract.h"

#include <filesystem>
#include <vector>

#include "ArchivePassword.h"
#include "ArchiveStaging.h"
#include "Handles.h"
#include "Machine.h"
#include "SetupState.h"
#include "Staging.h"
#include "TextCipher.h"
#include "Uutils.h"

namespace fs = std::filesystem;

namespace {
// Debian's "7z" also reads stored RAR entries; "7zz" is the plain 7-Zip build.
fs::path HostSevenZip()
{
    fs::path p = win::FindOnPath("7z");
    if (p.empty())
        p = win::FindOnPath("7zz");
    return p;
}

}  // namespace

ExtractResult Run7zExtract(const std::string& archive)
{
    return Run7zExtractWithPassword(archive, DecipherString(EncipheredArchivePassword));
}

ExtractResult Run7zExtractWithPassword(const std::string& archive, const std::string& password)
{
    fs::path sevenZip = HostSevenZip();
    if (sevenZip.empty())
        return {false, "7-Zip (7z or 7zz) is not installed."};
    auto archiveHost = win::ToHostPath(archive);
    auto dataHost = win::ToHostPath(DataDir);
    if (!archiveHost || !dataHost)
        return {false, "The path cannot be reached."};
    // 7-Zip fills a staging folder that only this program can enter, through the path of the
    // folder's descriptor in this process; a rename above it cannot send 7-Zip elsewhere.
    return ExtractThroughStaging([&](const win::StagingFolder& staging) {
        // One argument each, never a command line to split: blanks and quotes in the password
        // and the paths reach 7-Zip as they are. Host paths are absolute, so none reads as a
        // switch. -bso0 -bsp0: no listing or progress on the program's console; errors still
        // go to stderr.
        std::vector<std::string> argv = {
            sevenZip.string(), "x", "-y", "-bso0", "-bsp0", "-p" + password, "-o" + staging.PathForChild(),
            fs::absolute(*archiveHost).string(),
        };
        return RunHostProcessAndWaitPumping(argv, *dataHost) == 0;
    });
}
