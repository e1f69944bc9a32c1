#include "UinstallFolder.h"

#include <QDir>
#include <algorithm>
#include <filesystem>
#include <vector>

#include "Files.h"
#include "Machine.h"
#include "SetupState.h"
#include "StartupHelpers.h"
#include "URelativeName.h"
#include "UShortcut.h"

namespace fs = std::filesystem;

namespace {

// A host path with its links resolved as far as it exists, without a trailing separator.
fs::path Resolved(const fs::path& host)
{
    std::error_code ec;
    fs::path p = fs::weakly_canonical(host, ec);
    if (ec)
        p = host;
    p = p.lexically_normal();
    if (!p.has_filename() && p != p.root_path())
        p = p.parent_path();
    return p;
}

// True when folder is p or one of the folders above it.
bool SameOrAbove(const fs::path& folder, const fs::path& p)
{
    auto pi = p.begin();
    for (auto fi = folder.begin(); fi != folder.end(); ++fi, ++pi)
        if (pi == p.end() || *fi != *pi)
            return false;
    return true;
}

bool StrictlyBelow(const fs::path& p, const fs::path& folder) { return p != folder && SameOrAbove(folder, p); }

// Why the text is not "X:\name\name...", with names that Windows keeps as they are written.
std::string PlainFullPathRefusal(const std::string& path)
{
    const std::string general = "it is not a plain full path on a drive";
    if (!std::isalpha(static_cast<unsigned char>(path[0])) || path[1] != ':' || path[2] != '\\')
        return general;
    const std::string rest = path.substr(3);
    for (std::size_t start = 0; start <= rest.size();) {
        std::size_t end = std::min(rest.find_first_of("\\/", start), rest.size());
        if (end < rest.size() && rest[end] == '/')
            return general + " (it holds a \"/\")";
        const std::string name = rest.substr(start, end - start);
        if (name.empty())
            return general + " (it holds an empty folder name)";
        // Windows drops trailing dots and blanks: "Orbis." would be the folder "Orbis".
        if (name.back() == '.' || name.back() == ' ')
            return general + " (the folder name \"" + name + "\" ends with a dot or a blank)";
        start = end + 1;
    }
    if (!IsSafeRelativeName(rest))
        return general + " (it holds a character or a device name that Windows does not allow in a folder name)";
    return {};
}

struct Protected {
    fs::path host;
    std::string reason;
};

// The folders that neither an install nor a removal may be, or be above, read as they are now.
std::vector<Protected> ProtectedFolders()
{
    std::vector<Protected> list;
    auto add = [&list](const fs::path& host, const std::string& reason) {
        if (!host.empty())
            list.push_back({Resolved(host), reason});
    };
    auto addWindows = [&add](const std::string& path, const std::string& reason) {
        if (path.empty())
            return;
        if (auto host = win::ToHostPath(path))
            add(*host, reason);
    };
    add("/", "it is the root folder of the whole system");
    for (const auto& drive : win::Drives())
        add(drive.hostRoot, "it is a drive's root folder or a folder above one");
    add(win::MachineRoot(), "it is the machine folder (the drives and the registry) or a folder above it");
    add(QDir::homePath().toStdString(), "it is the user's home folder or a folder above it");
    std::string programFiles;
    if (!ReadProgramFilesDir(programFiles))
        programFiles = DefaultProgramFilesDir();
    addWindows(programFiles, "it is the Program Files folder or a folder above it");
    const std::pair<ShortcutKind, const char*> shellFolders[] = {
        {0, "desktop"},      {1, "quick launch"},   {2, "send-to"},        {3, "start menu"},
        {5, "programs"},     {6, "common desktop"}, {7, "common programs"},
    };
    for (const auto& [kind, name] : shellFolders)
        addWindows(ShellFolderOrEmpty(kind), std::string("it is the ") + name + " folder or a folder above it");
    // Setup's own files: the program and the data folder it reads and writes while it runs.
    addWindows(win::ExcludeTrailingBackslash(ExeDir), "it is Setup's own folder or a folder above it");
    return list;
}

// The host's own folders, which the operating system and its packages own: none of them, and
// nothing in them, is an install folder ("/lib" stands for every top-level name that begins
// with "lib": lib32, lib64, libx32).
const char* const kSystemFolders[] = {"bin", "boot", "dev", "etc", "proc", "root", "run", "sbin", "sys", "usr", "var"};
// The folders that hold the places of the host's users: never an install folder themselves, but
// a folder below them is one like any other. /dev/shm is every user's memory-backed /tmp.
const char* const kPlaceHolders[] = {"/home", "/mnt", "/media", "/opt", "/srv", "/tmp", "/dev/shm"};

// Why a resolved host path is none of the host's own folders; empty when it is none.
std::string HostSystemFolderRefusal(const fs::path& resolved)
{
    for (const char* holder : kPlaceHolders) {
        // Links resolved on both sides: a holder that is a link is judged where it leads.
        for (const fs::path& h : {fs::path(holder), Resolved(holder)}) {
            if (resolved == h)
                return "it is " + std::string(holder) + ", which holds the folders of other users";
            if (StrictlyBelow(resolved, h))
                return {};
        }
    }
    auto level = resolved.begin();
    if (!resolved.is_absolute() || level == resolved.end() || ++level == resolved.end())
        return {};
    const std::string top = level->string();
    const bool system = top.rfind("lib", 0) == 0 ||
                        std::find(std::begin(kSystemFolders), std::end(kSystemFolders), top) != std::end(kSystemFolders);
    if (system)
        return "it is part of /" + top + ", which belongs to the operating system and its packages";
    return {};
}

// Inside the machine folder only the drives' own folders hold what a user may install to.
bool InMachineFilesOutsideDrives(const fs::path& resolved)
{
    const fs::path machine = Resolved(win::MachineRoot());
    if (!StrictlyBelow(resolved, machine))
        return false;
    for (const auto& drive : win::Drives()) {
        fs::path root = Resolved(drive.hostRoot);
        if (StrictlyBelow(root, machine) && StrictlyBelow(resolved, root))
            return false;
    }
    return true;
}

}  // namespace

std::string ProtectedFolderRefusal(const std::string& folder)
{
    if (folder.size() < 4)
        return "the path is shorter than 4 characters";
    if (std::string refusal = PlainFullPathRefusal(folder); !refusal.empty())
        return refusal;
    auto host = win::ToHostPath(folder);
    if (!host)
        return "it names no folder on this computer";
    // A link on the way could be turned elsewhere between two steps of the work below it.
    if (PassesThroughLink(folder.substr(0, 2), folder.substr(3), false))
        return "it lies below a link to another folder";
    if (PassesThroughLink(folder.substr(0, 2), folder.substr(3), true))
        return "it is a link to another folder";
    const fs::path resolved = Resolved(*host);
    for (const auto& p : ProtectedFolders())
        if (SameOrAbove(resolved, p.host))
            return p.reason;
    if (std::string refusal = HostSystemFolderRefusal(resolved); !refusal.empty())
        return refusal;
    if (InMachineFilesOutsideDrives(resolved))
        return "it is in the machine folder, outside the drives";
    if (!DataDir.empty())
        if (auto data = win::ToHostPath(win::ExcludeTrailingBackslash(DataDir)))
            if (SameOrAbove(Resolved(*data), resolved))
                return "it is in Setup's data folder";
    return {};
}

bool CarriesInstallMark(const std::string& folder)
{
    const std::string dir = win::IncludeTrailingBackslash(folder);
    if (!SetupCfgName.empty() && IsSafeSingleName(SetupCfgName) && win::IsOwnPlainFile(dir + SetupCfgName))
        return true;
    return !InstalledManifestName.empty() && IsSafeRelativeName(InstalledManifestName) &&
           win::IsOwnPlainFile(dir + InstalledManifestName);
}

std::string InstallFolderRefusal(const std::string& folder, InstallFolderUse use)
{
    std::string refusal = ProtectedFolderRefusal(folder);
    if (refusal.empty() && use == InstallFolderUse::InstalledProduct && !CarriesInstallMark(folder)) {
        if (!win::DirectoryExists(folder))
            return "the folder does not exist";
        return "it holds no " + SetupCfgName + " or " + InstalledManifestName + " that Setup wrote there";
    }
    return refusal;
}

bool ProductKeyNamesUsable(const std::string& vendorName, const std::string& productName)
{
    return !vendorName.empty() && !productName.empty() && vendorName.find('\\') == std::string::npos &&
           productName.find('\\') == std::string::npos;
}

std::string InstalledFolderRefusedMessage(const std::string& action, const std::string& folder,
                                          const std::string& refusal)
{
    return "Setup will not " + action + " " + folder + ", because " + refusal + ". Nothing has been changed. " +
           "Remove the registry entry (HKLM\\SOFTWARE\\" + VendorName + "\\" + ProductName +
           ") to be able to install the product again.";
}
