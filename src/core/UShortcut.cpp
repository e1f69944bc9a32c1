/*
 * Reads the shell's special folders from the registry and saves shortcut files into them.
 * CreateShortcut fills a ShellLink first, then asks GetShellFolder for the destination.
 * ShellFolderOrEmpty wraps that same lookup and turns a registry error into an empty path.
 */
#include "UShortcut.h"

#include "Files.h"
#include "Registry.h"
#include "ShellLink.h"

namespace {
const char* const ShellFoldersKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
const char* const MapGroupsKey = "Software\\Microsoft\\Windows\\CurrentVersion\\GrpConv\\MapGroups";
}  // namespace

void GetShellFolder(ShortcutKind kind, std::string& path)
{
    win::Registry reg(win::KEY_ALL_ACCESS);
    // Quick launch is the only kind read from the MapGroups key.
    if (kind == 1) {
        reg.RootKey = win::HKEY_CURRENT_USER;
        reg.OpenKey(MapGroupsKey, false);
        path = reg.ReadString("Quick Launch");
        return;
    }
    // Kinds 0, 2, 3 and 5 read the current user's values; every other kind opens the machine key.
    // For 4 or an unknown kind, the switch then reads nothing and path keeps its value.
    bool user = kind == 0 || kind == 2 || kind == 3 || kind == 5;
    reg.RootKey = user ? win::HKEY_CURRENT_USER : win::HKEY_LOCAL_MACHINE;
    reg.OpenKey(ShellFoldersKey, false);
    switch (kind) {
    case 0: path = reg.ReadString("Desktop"); break;
    case 2: path = reg.ReadString("SendTo"); break;
    case 3: path = reg.ReadString("Start Menu"); break;
    case 5: path = reg.ReadString("Programs"); break;
    case 6: path = reg.ReadString("Common Desktop"); break;
    case 7: path = reg.ReadString("Common Programs"); break;
    default: break;
    }
    reg.CloseKey();
}

std::string ShellFolderOrEmpty(ShortcutKind kind)
{
    std::string path;
    try {
        GetShellFolder(kind, path);
    } catch (const std::exception&) {
        path.clear();
    }
    return path;
}

void CreateShortcut(const std::string& target, const std::string& name, ShortcutKind kind,
                    const std::string& subfolder, const std::string& workingFolder, const std::string& arguments,
                    const std::string& description, const std::string& icon, std::string& linkPath)
{
    // The link is filled before the folder is known; when no folder is found, it is dropped
    // unsaved.
    win::ShellLink link;
    link.SetIconLocation(icon, 0);
    link.SetPath(target);
    link.SetArguments(arguments);
    link.SetDescription(description);

    std::string fileName = name + ".lnk";
    std::string folder;
    GetShellFolder(kind, folder);
    if (folder.empty())
        return;
    // With folder "C:\Desk", subfolder "Tools" and name "App", the path is
    // "C:\Desk\Tools\App.lnk".
    std::string path = !subfolder.empty() && kind != 4 ? folder + "\\" + subfolder + "\\" + fileName
                                                       : folder + "\\" + fileName;
    link.SetWorkingDirectory(workingFolder.empty() ? win::ExtractFilePath(target) : workingFolder);
    // A save that fails (a missing folder) is not reported.
    link.Save(path);
    linkPath = path;
}
