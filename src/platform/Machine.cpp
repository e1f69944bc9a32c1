#include "Machine.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string_view>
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

// The parsed drives file, kept while the file stays as it was: same file, size and times. A
// file whose times lie so close to the moment it was read that a rewrite within the same
// clock tick would leave them unchanged is compared by its text until it is old enough.
struct DrivesCache {
    fs::path root;
    struct stat st {};
    std::string text;
    std::shared_ptr<const std::vector<DriveInfo>> drives;
    bool valid = false;
    bool settled = false;
};

DrivesCache& Cache()
{
    static DrivesCache cache;
    return cache;
}

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// File times come from a clock that may lag by a tick, and some file systems keep whole or
// even seconds: two seconds before the read leave no doubt.
bool SettledBefore(const struct stat& st, const timespec& readAt)
{
    return std::max(st.st_mtim.tv_sec, st.st_ctim.tv_sec) + 2 < readAt.tv_sec;
}

bool ReadText(const fs::path& file, std::string& text)
{
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    text.clear();
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof(buf))) != 0) {
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ::close(fd);
            return false;
        }
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return true;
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

// The root the environment names, made absolute. The last answer is kept for an unchanged
// absolute name, as the current folder does not enter into it. Call with the machine lock
// held; the answer lasts until the next call.
const fs::path& RootFromEnvironment()
{
    static std::string named;
    named.clear();
    if (const char* m = std::getenv("SETUP_MACHINE"); m && *m) {
        named = m;
    } else if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x) {
        named = (fs::path(x) / "setup-machine").string();
    } else {
        const char* home = std::getenv("HOME");
        named = (fs::path(home && *home ? home : "/tmp") / ".local/share/setup-machine").string();
    }
    static std::string lastNamed;
    static fs::path root;
    if (!named.empty() && named[0] == '/' && named == lastNamed)
        return root;
    root = named;
    std::error_code ec;
    fs::path abs = fs::absolute(root, ec);
    if (!ec)
        root = abs.lexically_normal();
    lastNamed = named;
    return root;
}

// The machine root, made when missing, and the status of its drives file (false: none).
// Call with the machine lock held; the answer lasts until the next call.
const fs::path& LockedMachineRoot(struct stat& drivesStatus, bool& drivesPresent)
{
    static fs::path ensured;
    static std::string drivesFile;
    const fs::path& root = RootFromEnvironment();
    bool fresh = ensured.native() != root.native();
    if (fresh)
        drivesFile = (root / "drives").native();
    drivesPresent = ::stat(drivesFile.c_str(), &drivesStatus) == 0;
    if (fresh || !drivesPresent) {
        EnsureMachine(root);
        ensured = root;
        drivesPresent = ::stat(drivesFile.c_str(), &drivesStatus) == 0;
    }
    return root;
}

// The drives as the file holds them now.
std::shared_ptr<const std::vector<DriveInfo>> CurrentDrives()
{
    std::lock_guard lock(MachineLock());
    struct stat st {};
    bool present = false;
    const fs::path& root = LockedMachineRoot(st, present);
    auto& cache = Cache();
    bool same = cache.valid && present && cache.root.native() == root.native() && SameFile(cache.st, st);
    if (same && cache.settled)
        return cache.drives;
    timespec readAt {};
    ::clock_gettime(CLOCK_REALTIME, &readAt);
    std::string text;
    bool read = present && ReadText(root / "drives", text);
    if (same && read && text == cache.text) {
        cache.settled = SettledBefore(st, readAt);
        return cache.drives;
    }
    cache.drives = std::make_shared<const std::vector<DriveInfo>>(ParseDrives(text, root));
    cache.root = root;
    cache.st = st;
    cache.text = std::move(text);
    cache.valid = read;
    cache.settled = read && SettledBefore(st, readAt);
    return cache.drives;
}

}  // namespace

fs::path MachineRoot()
{
    std::lock_guard lock(MachineLock());
    struct stat st {};
    bool present = false;
    return LockedMachineRoot(st, present);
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

std::vector<DriveInfo> Drives() { return *CurrentDrives(); }

std::optional<DriveInfo> FindDrive(char letter)
{
    letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    for (const auto& d : *CurrentDrives())
        if (d.letter == letter)
            return d;
    return std::nullopt;
}

std::optional<DriveInfo> DriveOfRootPath(const std::string& rootPath)
{
    if (rootPath.size() < 2 || rootPath[1] != ':') {
        SetLastError(ERROR_INVALID_NAME);
        return std::nullopt;
    }
    auto drive = FindDrive(rootPath[0]);
    if (!drive)
        SetLastError(ERROR_PATH_NOT_FOUND);
    return drive;
}

bool IsDriveFolder(const fs::path& host)
{
    auto withoutTrailingSlash = [](std::string_view s) {
        while (s.size() > 1 && s.back() == '/')
            s.remove_suffix(1);
        return s;
    };
    // Both sides are normal, so equal paths are equal texts.
    const std::string h = host.lexically_normal().native();
    for (const auto& d : *CurrentDrives())
        if (withoutTrailingSlash(d.hostRoot.native()) == withoutTrailingSlash(h))
            return true;
    return false;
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
    std::string host;
    struct stat status {};
    bool found = false;
    if (!MapToHost(windowsPath, host, status, found))
        return std::nullopt;
    return fs::path(std::move(host));
}

namespace {

// Characters of host names that a Windows name cannot hold anywhere.
bool NeedsStandIn(unsigned char c) { return c == '\\' || IsForbiddenNameChar(c); }

constexpr unsigned char kStandInLead = 0xEF;  // U+F000 to U+F07F: EF 80 80 to EF 81 BF

void AppendStandIn(std::string& out, unsigned char c)
{
    out += static_cast<char>(kStandInLead);
    out += static_cast<char>(0x80 + (c >> 6));
    out += static_cast<char>(0x80 + (c & 0x3F));
}

}  // namespace

std::string WindowsNameOf(const std::string& hostName)
{
    std::size_t keep = hostName.size();
    while (keep > 0 && (hostName[keep - 1] == '.' || hostName[keep - 1] == ' '))
        --keep;
    if (hostName == "." || hostName == "..")
        keep = hostName.size();
    bool plain = keep == hostName.size();
    for (std::size_t i = 0; plain && i < keep; ++i)
        plain = !NeedsStandIn(static_cast<unsigned char>(hostName[i]));
    if (plain)
        return hostName;
    std::string out;
    for (std::size_t i = 0; i < hostName.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(hostName[i]);
        if (i >= keep || NeedsStandIn(c))
            AppendStandIn(out, c);
        else
            out += static_cast<char>(c);
    }
    return out;
}

std::string HostNameOf(const std::string& windowsName)
{
    if (windowsName.find(static_cast<char>(kStandInLead)) == std::string::npos)
        return windowsName;
    std::string out;
    for (std::size_t i = 0; i < windowsName.size(); ++i) {
        auto at = [&](std::size_t k) { return static_cast<unsigned char>(windowsName[k]); };
        if (at(i) == kStandInLead && i + 2 < windowsName.size() && (at(i + 1) == 0x80 || at(i + 1) == 0x81) &&
            at(i + 2) >= 0x80 && at(i + 2) <= 0xBF) {
            unsigned char c = static_cast<unsigned char>(((at(i + 1) - 0x80) << 6) | (at(i + 2) - 0x80));
            if (NeedsStandIn(c) || c == '.' || c == ' ') {
                out += static_cast<char>(c);
                i += 2;
                continue;
            }
        }
        out += windowsName[i];
    }
    return out;
}

bool SplitWindowsPath(const std::string& windowsPath, PathLevels& levels)
{
    const std::string& p = windowsPath;
    levels.drive = 0;
    levels.names.clear();
    auto isSlash = [](char c) { return c == '\\' || c == '/'; };
    if (p.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    if (p.size() >= 2 && isSlash(p[0]) && isSlash(p[1])) {
        // Network paths have no place on the emulated machine.
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    std::shared_ptr<const std::vector<DriveInfo>> drives;
    auto findDrive = [&](char letter) {
        letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
        if (!drives)
            drives = CurrentDrives();
        for (const auto& d : *drives)
            if (d.letter == letter) {
                levels.base = d.hostRoot;
                levels.drive = letter;
                return true;
            }
        return false;
    };
    std::size_t restStart = 0;
    if (p.size() >= 2 && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0]))) {
        if (!findDrive(p[0])) {
            SetLastError(ERROR_PATH_NOT_FOUND);
            return false;
        }
        restStart = 2;
    } else if (isSlash(p[0])) {
        // Rooted without a drive: the drive of the current folder, or C:.
        std::string cwdWindows = ToWindowsPath(fs::current_path());
        if (!findDrive(cwdWindows.empty() ? 'C' : cwdWindows[0])) {
            SetLastError(ERROR_PATH_NOT_FOUND);
            return false;
        }
    } else {
        levels.base = fs::current_path();
    }
    // Split into components; "." and ".." are resolved by name, as Windows does.
    std::size_t i = restStart;
    while (i <= p.size()) {
        std::size_t j = i;
        while (j < p.size() && !isSlash(p[j]))
            ++j;
        std::string_view comp(p.data() + i, j - i);
        i = j + 1;
        if (comp.empty() || comp == ".")
            continue;
        if (comp == "..") {
            if (!levels.names.empty())
                levels.names.pop_back();
            continue;
        }
        // Windows drops trailing dots and blanks of a component.
        while (!comp.empty() && (comp.back() == '.' || comp.back() == ' '))
            comp.remove_suffix(1);
        if (comp.empty())
            continue;
        for (unsigned char c : comp)
            if (IsForbiddenNameChar(c)) {
                SetLastError(ERROR_INVALID_NAME);
                return false;
            }
        levels.names.push_back(HostNameOf(std::string(comp)));
    }
    return true;
}

bool MapToHost(const std::string& windowsPath, std::string& host, struct stat& status, bool& found)
{
    found = false;
    PathLevels levels;
    if (!SplitWindowsPath(windowsPath, levels))
        return false;
    // The drive folders and the current folder are normal already, and no component is
    // empty, "." or "..": joining them gives a normal path.
    host = levels.base.native();
    for (const std::string& comp : levels.names) {
        if (!host.empty() && host.back() != '/')
            host += '/';
        host += comp;
    }
    // A path that exists as written needs no matching, component by component.
    if (::lstat(host.c_str(), &status) == 0) {
        found = true;
        return true;
    }
    fs::path matched = levels.base;
    for (const std::string& comp : levels.names)
        matched /= MatchComponent(matched, comp);
    host = matched.lexically_normal().native();
    return true;
}

std::string ToWindowsPath(const fs::path& hostPath)
{
    std::error_code ec;
    fs::path abs = fs::absolute(hostPath, ec).lexically_normal();
    if (ec)
        return {};
    const DriveInfo* best = nullptr;
    std::size_t bestLen = 0;
    auto drives = CurrentDrives();
    fs::path bestRest;
    for (const auto& d : *drives) {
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
