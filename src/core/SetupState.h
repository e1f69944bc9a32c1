// The global setup state that start-up fills and every page reads.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "WinTypes.h"

class TVersionIni;

extern std::string ExeDir;               // setup folder, with trailing "\"
extern std::string DataDir;              // ExeDir + "data\"
extern std::string SetupCfgName;         // "setup.cfg"
extern std::string ArchiveExt;           // "xvp"
extern std::string RegValueBaseDir;      // "baseDir"
extern win::HKEY RegRootKey;             // HKEY_LOCAL_MACHINE
extern int PageTop;
extern int PageLeft;
extern int PageResult;
extern std::string VendorName;
extern std::string ProductShortName;
extern std::string ProductName;
extern std::string MainExePath;
extern std::string IconExePath;
extern std::string BinExeName;
extern std::string InstalledManifestName;
extern std::string DownloadedManifestName;
extern std::string OnlineManifestName;
extern std::string SetupTitle;
extern std::vector<std::string> ServerList;
extern std::string ServerUrl;
extern std::string ServerHost;
extern std::string ServerPath;
extern std::string InstallDir;           // no trailing "\"
extern std::string RegistryInstallDir;
extern bool ExistingInstall;
extern TVersionIni* InstalledManifest;   // the installed-updates manifest, or none
// Checked sections that the last run of the install engine could not install (an item of
// theirs failed); the completion page says so. 0 before a run and after one without failures.
extern int SectionsNotInstalled;
// The last run of the install engine was a fresh install that installed no section: nothing of
// the product is there, so no shortcut is made to it and it is not offered to start.
extern bool NothingInstalled;

// Pins the data folder for the rest of the run, as the host resolves DataDir now (links of the
// user's own layout followed at this moment, never again): from then on every read, write and
// delete of a file in it starts from the folder's descriptor and follows no link below it, so
// a data folder swapped for a link, or a file in it swapped for one, leads nowhere else. A pin
// held before is let go first. False with the last error set when the folder cannot be opened.
bool PinDataFolder();
// Whether the data folder is pinned.
bool DataFolderPinned();

// The named mutex that keeps a second instance from running.
extern const char* const SetupMutexName;

// Replaces InstalledManifest with the file InstallDir\InstalledManifestName read afresh (a
// missing file gives one without sections); the manifest it held before is freed. A file that
// cannot be loaded throws and leaves the old manifest in place.
void ReloadInstalledManifest();

// Puts every value back to its state before start-up (tests run start-up many times).
void ResetSetupState();
