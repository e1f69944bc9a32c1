/*
 * Does what the updates page's Next and Back do, without a window: exec looks at the previous page
 * and either goes back, or copies the downloaded manifest's new sections into InstalledManifest
 * and goes on.
 */
#include "UpdatesStandin.h"

#include "PageChain.h"
#include "SetupState.h"
#include "USectionCopy.h"
#include "Uversionini.h"

void HandOverDownloadedUpdates(const TVersionIni& downloaded)
{
    for (const TIniSection& s : downloaded.data.section)
        if (!InstalledManifest->SectionExists(s.name))
            AddSectionCopy(downloaded, s.name, *InstalledManifest);
}

TUpdatesStandin::TUpdatesStandin()
{
    setObjectName("frmWnd4");
    ReloadInstalledManifest();
}

int TUpdatesStandin::exec()
{
    if (PreviousPage() == PageId::Wnd8) {
        PageResult = ExistingInstall ? 3 : 1;
    } else {
        TVersionIni downloaded(DataDir + DownloadedManifestName);
        downloaded.LoadToMem(true);
        HandOverDownloadedUpdates(downloaded);
        PageResult = 2;
    }
    FormClose();
    return PageResult;
}
