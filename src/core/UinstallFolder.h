// The one rule for install folders: what the install location page offers, what the install
// engine installs into and what the uninstall removes.
#pragma once
#include <string>

// Why Setup may not install into, update or remove the folder (a Windows path without a
// trailing backslash); empty when it may. Refused are a path shorter than 4 characters; a path
// that is not a drive letter, ":\" and folder names that Windows keeps as written (no empty
// name, no name ending in a dot or a blank, no character Windows forbids, no device name); a
// folder that is itself a link or lies below one; the host's "/"; a drive's root folder or a folder above one;
// the machine folder, a folder above it, or a folder of the machine's own outside its drives;
// the user's home folder or a folder above it; a folder of the operating system and its
// packages (/bin, /boot, /dev, /etc, /lib*, /proc, /root, /run, /sbin, /sys, /usr, /var) or a
// folder in one; a folder that holds the host users' places (/home, /mnt, /media, /opt, /srv,
// /tmp, /dev/shm) itself, while a folder below it is judged like any other; the Program Files
// folder or a folder above it;
// a shell folder or a folder above one; Setup's own folder or a folder above it, and Setup's
// data folder or a folder in it. Links are resolved before the comparisons. Everything it
// compares with (drives, registry values, Setup's folders) is read afresh at each call, and
// nothing is shown.
std::string ProtectedFolderRefusal(const std::string& folder);

enum class InstallFolderUse {
    FreshInstall,      // a folder picked for a new install
    InstalledProduct,  // the registry's folder of an installed product, for an update or removal
};

// ProtectedFolderRefusal; for an installed product the folder must also carry the install's
// mark (CarriesInstallMark), since the registry value that names it may have been changed by
// anyone.
std::string InstallFolderRefusal(const std::string& folder, InstallFolderUse use);

// Whether the folder holds the setup.cfg copy or the installed-updates manifest that the
// install writes into it, as a plain file of its own that no other user can have made.
bool CarriesInstallMark(const std::string& folder);

// Names of the product's registry key: any text without a backslash, as a key name may be.
// The engine writes the key, start-up reads it and the uninstall deletes it only then.
bool ProductKeyNamesUsable(const std::string& vendorName, const std::string& productName);

// The message for a refused folder of an installed product: the action ("install into",
// "uninstall from"), the folder, the reason, that nothing was changed, and that removing the
// product's registry entry lets the product be installed again.
std::string InstalledFolderRefusedMessage(const std::string& action, const std::string& folder,
                                          const std::string& refusal);
