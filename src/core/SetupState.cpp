/*
 * Defines the global setup values declared in the header, each with its value before start-up, and
 * keeps the data-folder pin in a file-local holder. PinDataFolder replaces that pin,
 * ResetSetupState puts every global back to these values, and ReloadInstalledManifest swaps the
 * installed manifest for a freshly loaded one.
 */
#include "SetupState.h"

#include <memory>

#include "Pinned.h"
#include "Uversionini.h"

std::string ExeDir;
std::string DataDir;
std::string SetupCfgName;
std::string ArchiveExt;
std::string RegValueBaseDir;
win::HKEY RegRootKey = win::HKEY_LOCAL_MACHINE;
int PageTop = 0;
int PageLeft = 0;
int PageResult = 0;
std::string VendorName;
std::string ProductShortName;
std::string ProductName;
std::string MainExePath;
std::string IconExePath;
std::string BinExeName;
std::string InstalledManifestName;
std::string DownloadedManifestName;
std::string OnlineManifestName;
std::string SetupTitle;
std::vector<std::string> ServerList;
std::string ServerUrl;
std::string ServerHost;
std::string ServerPath;
std::string InstallDir;
std::string RegistryInstallDir;
bool ExistingInstall = false;
TVersionIni* InstalledManifest = nullptr;
int SectionsNotInstalled = 0;
bool NothingInstalled = false;

namespace {
std::unique_ptr<win::FolderPin>& DataFolderPin()
{
    // Owns the pin for the rest of the run; DataFolderPinned only tests whether it is non-null.
    static std::unique_ptr<win::FolderPin> pin;
    return pin;
}
}  // namespace

bool PinDataFolder()
{
    // The old pin is let go before the new one is opened, so a folder that cannot be pinned leaves
    // no pin held and DataFolderPinned returns false.
    DataFolderPin().reset();
    auto pin = std::make_unique<win::FolderPin>(DataDir, win::FolderPin::Reach::ResolvedNow);
    if (!pin->Pinned())
        return false;
    DataFolderPin() = std::move(pin);
    return true;
}

bool DataFolderPinned() { return DataFolderPin() != nullptr; }

const char* const SetupMutexName = "TALVOR_KVX_SETUP_FBA27ED2-ECEE-4D95-9F77-A1E9AC99D68E";

void ResetSetupState()
{
    // The pin goes first, before DataDir is cleared.
    DataFolderPin().reset();
    ExeDir.clear();
    DataDir.clear();
    SetupCfgName.clear();
    ArchiveExt.clear();
    RegValueBaseDir.clear();
    RegRootKey = win::HKEY_LOCAL_MACHINE;
    PageTop = PageLeft = PageResult = 0;
    VendorName.clear();
    ProductShortName.clear();
    ProductName.clear();
    MainExePath.clear();
    IconExePath.clear();
    BinExeName.clear();
    InstalledManifestName.clear();
    DownloadedManifestName.clear();
    OnlineManifestName.clear();
    SetupTitle.clear();
    ServerList.clear();
    ServerUrl.clear();
    ServerHost.clear();
    ServerPath.clear();
    InstallDir.clear();
    RegistryInstallDir.clear();
    ExistingInstall = false;
    InstalledManifest = nullptr;
    SectionsNotInstalled = 0;
    NothingInstalled = false;
}

void ReloadInstalledManifest()
{
    // Loaded before it replaces the old one, so a failed load (it throws) leaves the old
    // manifest alone and nothing behind.
    auto fresh = std::make_unique<TVersionIni>(InstallDir + "\\" + InstalledManifestName);
    fresh->LoadToMem(true);
    // Deleting a null pointer does nothing, so the first reload, made with no manifest yet, takes
    // the same path.
    delete InstalledManifest;
    // Ownership passes to the raw global; the next reload deletes it.
    InstalledManifest = fresh.release();
}
