// Stand-in for the updates page until it exists: no window, only what the page's Next and Back do.
#pragma once
#include "WizardPage.h"

class TVersionIni;

// Adds to InstalledManifest (in memory) every section of the downloaded-updates manifest in the
// data folder that it does not hold yet, with the keys the installer reads and location "HDD".
void HandOverDownloadedUpdates(const TVersionIni& downloaded);

class TUpdatesStandin : public WizardPage {
    Q_OBJECT
public:
    // Reloads InstalledManifest from its file, as every showing of the updates page does.
    TUpdatesStandin();

    // Never shows a window. Coming from any page but the overview it hands the downloaded
    // updates over and goes on (2); reached by the overview's Back it goes back (3 on an
    // installed system, else 1), so the wizard does not bounce forward again.
    int exec() override;
};
