#include "Machine.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "HostFile.h"
#include "LastError.h"
#include "WinText.h"
#include "RegistryStore.h"

namespace fs = std::filesystem;

namespace win {

namespace {

const char* const kDrivesHeader =
    "# Drives of this machine, one a line: letter, type, label in double quotes, host folder.\n"
    "# Types: fixed, removable, cdrom, remote, ramdisk (or the Windows number 2 to 6).\n"
    "# A relative host folder lies inside the machine root. A CD-ROM drive whose folder is\n"
    "# missing has no disc.\n";

std::string TypeName(unsigned type)
{
    switch (type) {
    case DRIVE_REMOVABLE: return "removable";
    case DRIVE_CDROM: return "cdrom";
    case DRIVE_REMOTE: return "remote";
    case DRIVE_RAMDISK: return "ramdisk";
    default: return "fixed";
    }
}

std::optional<unsigned> ParseType(const std::string& word)
{
    static const std::map<std::string, unsigned> names = {
        {"fixed", DRIVE_FIXED},   {"removable", DRIVE_REMOVABLE}, {"cdrom", DRIVE_CDROM},
        {"remote", DRIVE_REMOTE}, {"ramdisk", DRIVE_RAMDISK},
    };
    auto it = names.find(word);
    if (it != names.end())
        return it->second;
    if (word.size() == 1 && word[0] >= '2' && word[0] <= '6')
        return static_cast<unsigned>(word[0] - '0');
    return std::nullopt;
}

std::string DrivesText(const std::vector<DriveInfo>& drives, const fs::path& root)
{
    std::ostringstream out;
    out << kDrivesHeader;
    for (const auto& d : drives) {
        fs::path host = d.hostRoot;
        std::error_code ec;
        fs::path rel = fs::relative(host, root, ec);
        std::string shown = (!ec && !rel.empty() && *rel.begin() != "..") ? rel.string() : host.string();
        out << d.letter << ": " << TypeName(d.type) << " \"" << d.label << "\" " << shown << "\n";
    }
    return out.str();
}

std::vector<DriveInfo> ParseDrives(const std::string& text, const fs::path& root)
{
    std::vector<DriveInfo> drives;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::size_t i = line.find_first_not_of(" \t");
        if (i == std::string::npos || line[i] == '#')
            continue;
        // "X: type "label" folder"
        if (i + 1 >= line.size() || line[i + 1] != ':')
            continue;
        char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(line[i])));
        if (letter < 'A' || letter > 'Z')
            continue;
        std::size_t p = line.find_first_not_of(" \t", i + 2);
        if (p == std::string::npos)
            continue;
        std::size_t e = line.find_first_of(" \t", p);
        if (e == std::string::npos)
            continue;
        auto type = ParseType(line.substr(p, e - p));
        if (!type)
            continue;
        p = line.find_first_not_of(" \t", e);
        if (p == std::string::npos || line[p] != '"')
            continue;
        e = line.find('"', p + 1);
        if (e == std::string::npos)
            continue;
        std::string label = line.substr(p + 1, e - p - 1);
        p = line.find_first_not_of(" \t", e + 1);
        if (p == std::string::npos)
            continue;
        std::string folder = line.substr(p);
        while (!folder.empty() && (folder.back() == ' ' || folder.back() == '\t'))
            folder.pop_back();
        fs::path host = fs::path(folder).is_absolute() ? fs::path(folder) : root / folder;
        DriveInfo d;
        d.letter = letter;
        d.hostRoot = host.lexically_normal();
        d.type = *type;
        d.label = label;
        // A later line for the same letter replaces the earlier one.
        std::erase_if(drives, [&](const DriveInfo& o) { return o.letter == letter; });
        drives.push_back(d);
    }
    std::sort(drives.begin(), drives.end(), [](const DriveInfo& a, const DriveInfo& b) { return a.letter < b.letter; });
    return drives;
}

std::mutex& MachineLock()
{
    static std::mutex m;
    return m;
}

struct DrivesCache {
    fs::path root;
    fs::file_time_type stamp;
    std::uintmax_t size = 0;
    std::vector<DriveInfo> drives;
    bool valid = false;
};

DrivesCache& Cache()
{
    static DrivesCache cache;
    return cache;
}

// The drives file decides which host folders the program may write to: only its owner may
// change it, whatever the umask.
bool WriteDrivesFile(const fs::path& root, const std::vector<DriveInfo>& drives)
{
    return ReplaceFileAtomic(root / "drives", DrivesText(drives, root), 0600, ".tmp");
}

void EnsureMachine(const fs::path& root)
{
    std::error_code ec;
    // The machine folder is its user's alone; so are the folders above it that we make.
    MakeFolders(root, 0700);
    fs::path drives = root / "drives";
    if (!fs::exists(drives, ec)) {
        // A folder that was there before (made by hand or by a test) loses only the write
        // rights of others.
        struct stat st {};
        if (::stat(root.c_str(), &st) == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)))
            ::chmod(root.c_str(), st.st_mode & 07755);
        MakeFolders(root / "drive_c", 0755);
        std::vector<DriveInfo> def = {
            {'C', root / "drive_c", DRIVE_FIXED, ""},
            {'Z', "/", DRIVE_FIXED, ""},
        };
        WriteDrivesFile(root, def);
    }
    SeedRegistry(root);
}

}  // namespace

fs::path MachineRoot()
{
    fs::path root;
    if (const char* m = std::getenv("SETUP_MACHINE"); m && *m) {
        root = m;
    } else if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x) {
        root = fs::path(x) / "setup-machine";
    } else {
        const char* home = std::getenv("HOME");
        root = fs::path(home && *home ? home : "/tmp") / ".local/share/setup-machine";
    }
    std::error_code ec;
    fs::path abs = fs::absolute(root, ec);
    if (!ec)
        root = abs.lexically_normal();
    std::lock_guard lock(MachineLock());
    static fs::path ensured;
    if (ensured != root || !fs::exists(root / "drives", ec)) {
        EnsureMachine(root);
        ensured = root;
    }
    return root;
}

void ProvideUtf8Names()
{
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value)
            return;
    }
    ::setenv("LC_CTYPE", "C.UTF-8", 1);
}

void ProvideRuntimeDir()
{
    if (const char* r = std::getenv("XDG_RUNTIME_DIR"); r && *r)
        return;
    fs::path dir = MachineRoot() / "runtime";
    struct stat st {};
    if (!MakeFolders(dir, 0700) || ::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return;
    // Qt takes a runtime folder only when no one else may enter it.
    if ((st.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0)
        return;
    ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
}

std::vector<DriveInfo> Drives()
{
    fs::path root = MachineRoot();
    fs::path file = root / "drives";
    std::lock_guard lock(MachineLock());
    auto& cache = Cache();
    std::error_code ec;
    auto stamp = fs::last_write_time(file, ec);
    auto size = fs::file_size(file, ec);
    if (cache.valid && cache.root == root && cache.stamp == stamp && cache.size == size)
        return cache.drives;
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    cache.drives = ParseDrives(text.str(), root);
    cache.root = root;
    cache.stamp = stamp;
    cache.size = size;
    cache.valid = !ec;
    return cache.drives;
}

std::optional<DriveInfo> FindDrive(char letter)
{
    letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    for (const auto& d : Drives())
        if (d.letter == letter)
            return d;
    return std::nullopt;
}

bool WriteDrives(const std::vector<DriveInfo>& drives)
{
    fs::path root = MachineRoot();
    bool ok = WriteDrivesFile(root, drives);
    std::lock_guard lock(MachineLock());
    Cache().valid = false;
    return ok;
}

bool IsForbiddenNameChar(unsigned char c)
{
    return c < 32 || c == '<' || c == '>' || c == ':' || c == '"' || c == '|' || c == '?' || c == '*';
}

namespace {


// The entry of dir whose name matches name: exactly, else without regard to case.
std::string MatchComponent(const fs::path& dir, const std::string& name)
{
    std::error_code ec;
    if (fs::exists(fs::symlink_status(dir / name, ec)))
        return name;
    fs::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::string candidate = it->path().filename().string();
        if (EqualNoCase(candidate, name))
            return candidate;
    }
    return name;
}

}  // namespace

std::optional<fs::path> ToHostPath(const std::string& windowsPath)
{
    std::string p = windowsPath;
    for (char& c : p)
        if (c == '/')
            c = '\\';
    if (p.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return std::nullopt;
    }
    if (p.size() >= 2 && p[0] == '\\' && p[1] == '\\') {
        // Network paths have no place on the emulated machine.
        SetLastError(ERROR_PATH_NOT_FOUND);
        return std::nullopt;
    }
    fs::path base;
    std::string rest;
    if (p.size() >= 2 && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0]))) {
        auto drive = FindDrive(p[0]);
        if (!drive) {
            SetLastError(ERROR_PATH_NOT_FOUND);
            return std::nullopt;
        }
        base = drive->hostRoot;
        rest = p.substr(2);
    } else if (p[0] == '\\') {
        // Rooted without a drive: the drive of the current folder, or C:.
        std::string cwd = ToWindowsPath(fs::current_path());
        auto drive = FindDrive(cwd.empty() ? 'C' : cwd[0]);
        if (!drive) {
            SetLastError(ERROR_PATH_NOT_FOUND);
            return std::nullopt;
        }
        base = drive->hostRoot;
        rest = p;
    } else {
        base = fs::current_path();
        rest = p;
    }
    // Split into components; "." and ".." are resolved by name, as Windows does.
    std::vector<std::string> parts;
    std::size_t i = 0;
    while (i <= rest.size()) {
        std::size_t j = rest.find('\\', i);
        if (j == std::string::npos)
            j = rest.size();
        std::string comp = rest.substr(i, j - i);
        i = j + 1;
        if (comp.empty() || comp == ".")
            continue;
        if (comp == "..") {
            if (!parts.empty())
                parts.pop_back();
            continue;
        }
        // Windows drops trailing dots and blanks of a component.
        while (!comp.empty() && (comp.back() == '.' || comp.back() == ' '))
            comp.pop_back();
        if (comp.empty())
            continue;
        for (unsigned char c : comp)
            if (IsForbiddenNameChar(c)) {
                SetLastError(ERROR_INVALID_NAME);
                return std::nullopt;
            }
        parts.push_back(comp);
    }
    fs::path host = base;
    for (const auto& comp : parts)
        host /= comp;
    // A path that exists as written needs no matching, component by component.
    std::error_code ec;
    if (fs::exists(fs::symlink_status(host, ec)))
        return host.lexically_normal();
    host = base;
    for (const auto& comp : parts)
        host /= MatchComponent(host, comp);
    return host.lexically_normal();
}

std::string ToWindowsPath(const fs::path& hostPath)
{
    std::error_code ec;
    fs::path abs = fs::absolute(hostPath, ec).lexically_normal();
    if (ec)
        return {};
    const DriveInfo* best = nullptr;
    std::size_t bestLen = 0;
    auto drives = Drives();
    fs::path bestRest;
    for (const auto& d : drives) {
        fs::path rootp = d.hostRoot.lexically_normal();
        // Component-wise prefix test.
        auto a = abs.begin();
        auto b = rootp.begin();
        std::size_t len = 0;
        bool prefix = true;
        for (; b != rootp.end(); ++b) {
            if (b->empty())
                continue;  // trailing separator
            if (a == abs.end() || *a != *b) {
                prefix = false;
                break;
            }
            ++a;
            ++len;
        }
        if (!prefix)
            continue;
        if (!best || len > bestLen) {
            best = &d;
            bestLen = len;
            fs::path rest;
            for (; a != abs.end(); ++a)
                if (!a->empty())
                    rest /= *a;
            bestRest = rest;
        }
    }
    if (!best)
        return {};
    std::string out;
    out += best->letter;
    out += ":\\";
    bool first = true;
    for (const auto& comp : bestRest) {
        if (!first)
            out += '\\';
        out += comp.string();
        first = false;
    }
    return out;
}

fs::path HostModulePath()
{
    std::error_code ec;
    return fs::read_symlink("/proc/self/exe", ec);
}

std::string GetModuleFileName() { return ToWindowsPath(HostModulePath()); }

}  // namespace win
