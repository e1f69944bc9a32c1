#include "ArchiveStaging.h"

#include "SetupState.h"
#include "Staging.h"
#include "URelativeName.h"

ExtractResult ExtractThroughStaging(const std::function<bool(const win::StagingFolder&)>& extract)
{
    // Everyone may change the install folder: the extractor writes where nobody else can, and
    // nothing it made reaches the install folder before it has been judged.
    win::StagingFolder staging(InstallDir);
    if (!staging.Ready())
        return {false, {}};
    bool extracted = extract(staging);
    // What came out moves in even after a failure, as it would have stayed without staging.
    bool moved = staging.MoveIn(IsSafeRelativeName);
    return {extracted && moved, {}};
}
