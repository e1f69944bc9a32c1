// Shortcut files (".lnk") and the shell's special folders from the registry.
#pragma once
#include <string>

// Selects a shell folder: 0 desktop, 1 quick launch, 2 send-to, 3 start menu, 5 programs (the
// user's); 6 common desktop, 7 common programs. 4 and every other value name no folder.
using ShortcutKind = int;

// Saves a shortcut to target as name + ".lnk" in the kind's folder (inside subfolder when one
// is given; the caller creates it). An empty working folder becomes the target's folder with
// its trailing backslash. When the kind gives no folder nothing is saved and linkPath keeps its
// value; otherwise linkPath is the shortcut file's path, whether the save worked or not.
void CreateShortcut(const std::string& target, const std::string& name, ShortcutKind kind,
                    const std::string& subfolder, const std::string& workingFolder, const std::string& arguments,
                    const std::string& description, const std::string& icon, std::string& linkPath);

// The kind's folder from the registry's shell-folder values (empty when the key or value is
// missing); path is left as it was for a kind that names no folder. A value that is no text
// raises the registry's error.
void GetShellFolder(ShortcutKind kind, std::string& path);

// GetShellFolder that never raises: a value that is no text names no folder (empty).
std::string ShellFolderOrEmpty(ShortcutKind kind);
