/*
 * Keeps each registry hive as a text file and turns it into a tree of RegKeyNode and back. Readers
 * hold a shared flock on a companion ".lock" file and writers an exclusive one. ChangeHive reads
 * the hive, lets a callback edit the tree and, on success, replaces the file whole through a
 * temporary, so a reader sees either the old text or the new. ReadHiveFile reads through the
 * swappable HiveReader, and SeedRegistry fills in a fresh machine's hives under the same locks.
 */
#include "RegistryStore.h"

#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <sstream>
#include <csignal>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "HostFile.h"
#include "LastError.h"
#include "WinText.h"
#include "Machine.h"

namespace fs = std::filesystem;

namespace win {

namespace {

constexpr const char* kHiveTempTag = ".tmp";

// Hive text: "%XX" for every byte outside 0x21..0x7E and for % = [ ] \\ themselves (a raw
// backslash separates the names of a key path).
std::string Escape(const std::string& s)
{
    // Example: a space (0x20) becomes "%20" and "a=b" becomes "a%3Db", so neither a path separator
    // nor the name/data '=' can appear raw in the text.
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (c <= 0x20 || c >= 0x7F || c == '%' || c == '=' || c == '[' || c == ']' || c == '\\') {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Accepts either case; -1 tells Unescape to copy a malformed escape as literal text.
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::string Unescape(const std::string& s)
{
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // A '%' needs two hex digits after it; otherwise, as in "50%" or "%zz", the characters are
        // copied unchanged.
        if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Writes a key's header, values and access entries, then each subkey depth first; the root's
// header is "[]", and a child's path is its parent's path, a raw backslash and its escaped name.
void Serialize(const RegKeyNode& node, const std::string& path, std::ostringstream& out)
{
    out << "[" << path << "]\n";
    for (const auto& v : node.values) {
        // Only REG_DWORD is written as a number; any other type is written as "s" and reads back
        // as REG_SZ.
        if (v.type == REG_DWORD)
            out << "d " << Escape(v.name) << "=" << v.number << "\n";
        else
            out << "s " << Escape(v.name) << "=" << Escape(v.text) << "\n";
    }
    // Written as "a sid=mask,inheritance" in decimal, which ParseHive splits at the first comma.
    for (const auto& a : node.access)
        out << "a " << Escape(a.sid) << "=" << a.mask << "," << a.inheritance << "\n";
    for (const auto& child : node.subkeys)
        Serialize(*child, path.empty() ? Escape(child->name) : path + "\\" + Escape(child->name), out);
}

// Holds a flock on "<hive>.lock" for its lifetime rather than on the hive, which is replaced by
// rename; fd is -1 when the lock file cannot be opened, and ChangeHive checks that before touching
// the hive.
struct HiveLock {
    int fd = -1;
    HiveLock(const fs::path& file, int how)
    {
        fs::path lockFile = file;
        lockFile += ".lock";
        // O_NOFOLLOW refuses a symlink in place of the lock file; flock is retried while a signal
        // interrupts it.
        fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0)
            while (::flock(fd, how) != 0 && errno == EINTR) {
            }
    }
    ~HiveLock()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// ReadHiveFile opens and reads only through gReader.
HiveReader gHostReader;
HiveReader* gReader = &gHostReader;

// The hive in the file; an empty hive when there is no file. nullptr with the last error set
// when a file is there but cannot be read whole: taking it for empty would write the empty
// hive over every value on the next change.
std::unique_ptr<RegKeyNode> ReadHiveFile(const fs::path& file)
{
    int fd = gReader->Open(file);
    if (fd < 0) {
        if (errno == ENOENT)
            return std::make_unique<RegKeyNode>();
        SetLastError(ErrorFromErrno(errno));
        return nullptr;
    }
    struct stat st {};
    // If fstat fails, the read loop is skipped and fstat's errno is reported.
    bool ok = ::fstat(fd, &st) == 0;
    std::string text;
    char buf[1 << 14];
    while (ok) {
        // Reads 16 KiB at a time until end of file; an interrupted read is retried, and any other
        // error ends the loop with ok false.
        long n = gReader->Read(fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        text.append(buf, static_cast<std::size_t>(n));
    }
    // Saved before close, so the reported error is the read's and not one close may leave in
    // errno.
    int err = errno;
    ::close(fd);
    if (!ok) {
        SetLastError(ErrorFromErrno(err));
        return nullptr;
    }
    // Hives are replaced by rename, never changed in place: less than the file's size is a
    // read cut short.
    if (text.size() < static_cast<std::size_t>(st.st_size)) {
        SetLastError(ERROR_READ_FAULT);
        return nullptr;
    }
    return ParseHive(text);
}

bool WriteHiveFile(const fs::path& file, const RegKeyNode& hive)
{
    // The temporary carries the ".tmp" tag that RemoveStaleTemporaries later clears; mode 0600
    // limits the hive to its owner.
    return ReplaceFileAtomic(file, SerializeHive(hive), 0600, kHiveTempTag);
}

bool HiveMissing(const fs::path& file)
{
    struct stat st {};
    // True only for ENOENT; a hive that exists but cannot be stat'ed counts as present, so
    // SeedRegistry does not seed over it.
    return ::stat(file.c_str(), &st) != 0 && errno == ENOENT;
}

}  // namespace

// Matches without regard to case, so "software" finds "SOFTWARE".
RegKeyNode* RegKeyNode::Find(const std::string& child) const
{
    for (const auto& k : subkeys)
        if (EqualNoCase(k->name, child))
            return k.get();
    return nullptr;
}

RegKeyNode* RegKeyNode::Add(const std::string& child)
{
    // An existing match is returned with its stored spelling kept, so a name is never added twice.
    if (auto* k = Find(child))
        return k;
    subkeys.push_back(std::make_unique<RegKeyNode>());
    subkeys.back()->name = child;
    return subkeys.back().get();
}

RegValue* RegKeyNode::FindValue(const std::string& valueName)
{
    for (auto& v : values)
        if (EqualNoCase(v.name, valueName))
            return &v;
    return nullptr;
}

bool RegKeyNode::RemoveChild(const std::string& child)
{
    for (auto it = subkeys.begin(); it != subkeys.end(); ++it)
        if (EqualNoCase((*it)->name, child)) {
            // Erasing the owning pointer frees the whole subtree below the child.
            subkeys.erase(it);
            return true;
        }
    return false;
}

fs::path HivePath(const fs::path& machineRoot, HKEY root)
{
    // Any root other than HKEY_LOCAL_MACHINE maps to the current user's file.
    return machineRoot / (root == HKEY_LOCAL_MACHINE ? "HKEY_LOCAL_MACHINE.hive" : "HKEY_CURRENT_USER.hive");
}

std::vector<std::string> SplitKeyPath(const std::string& path)
{
    std::vector<std::string> parts;
    std::string cur;
    for (char c : path) {
        if (c == '\\') {
            if (!cur.empty())
                parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty())
        parts.push_back(cur);
    return parts;
}

std::string SerializeHive(const RegKeyNode& hive)
{
    std::ostringstream out;
    // ParseHive does not check this line; it skips it as neither a header nor a value line.
    out << "SETUP-REGISTRY-HIVE 1\n";
    Serialize(hive, "", out);
    return out.str();
}

std::unique_ptr<RegKeyNode> ParseHive(const std::string& text)
{
    auto hive = std::make_unique<RegKeyNode>();
    // Lines before the first header belong to the root; a "\r" before each line end is dropped
    // below.
    RegKeyNode* current = hive.get();
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        if (line.front() == '[' && line.back() == ']') {
            // Components were escaped one by one, so a raw backslash separates them.
            auto parts = SplitKeyPath(line.substr(1, line.size() - 2));
            // A damaged file could nest keys deeper than any walk over the tree can recurse;
            // such a key and its values are dropped.
            if (parts.size() > kMaxKeyDepth) {
                // With current null, lines up to the next header are ignored.
                current = nullptr;
                continue;
            }
            // Each header walks from the root and Add reuses keys, so a key named in two sections,
            // in any case, collects the values of both.
            current = hive.get();
            for (const auto& part : parts)
                current = current->Add(Unescape(part));
            continue;
        }
        if (!current)
            continue;
        // A value line is a type letter, a space, the escaped name, '=' and the data, e.g. "d
        // Count=5"; names escape '=', so the first '=' ends the name. Non-numeric "d" data parses
        // as 0.
        if (line.size() < 3 || line[1] != ' ')
            continue;
        std::size_t eq = line.find('=', 2);
        if (eq == std::string::npos)
            continue;
        std::string name = Unescape(line.substr(2, eq - 2));
        std::string data = line.substr(eq + 1);
        if (line[0] == 's' || line[0] == 'd') {
            RegValue v;
            v.name = name;
            if (line[0] == 's') {
                v.type = REG_SZ;
                v.text = Unescape(data);
            } else {
                v.type = REG_DWORD;
                v.number = static_cast<DWORD>(std::strtoul(data.c_str(), nullptr, 10));
            }
            // A repeated value name, compared without case, replaces the earlier one, so the last
            // line wins.
            if (auto* old = current->FindValue(name))
                *old = v;
            else
                current->values.push_back(v);
        } else if (line[0] == 'a') {
            RegAccessEntry a;
            a.sid = name;
            std::size_t comma = data.find(',');
            // Without a comma the whole data is the mask and inheritance stays 0; unlike values,
            // duplicate entries are all kept.
            a.mask = static_cast<DWORD>(std::strtoul(data.substr(0, comma).c_str(), nullptr, 10));
            if (comma != std::string::npos)
                a.inheritance = static_cast<DWORD>(std::strtoul(data.substr(comma + 1).c_str(), nullptr, 10));
            current->access.push_back(a);
        }
    }
    return hive;
}

std::unique_ptr<RegKeyNode> LoadHive(HKEY root)
{
    fs::path file = HivePath(MachineRoot(), root);
    // Shared, so loads run alongside each other but not during a ChangeHive.
    HiveLock lock(file, LOCK_SH);
    return ReadHiveFile(file);
}

bool ChangeHive(HKEY root, const std::function<bool(RegKeyNode& hive)>& change)
{
    fs::path file = HivePath(MachineRoot(), root);
    HiveLock lock(file, LOCK_EX);
    // Without the exclusive lock two writers could each read the same hive, and the later rename
    // would drop the other's change.
    if (lock.fd < 0) {
        SetLastError(ErrorFromErrno(errno));
        return false;
    }
    // Under the hive's exclusive lock no live writer of it is at work.
    RemoveStaleTemporaries(AT_FDCWD, file.native(), kHiveTempTag);
    // A read failure or a change returning false leaves the file as it was; nothing is written.
    auto hive = ReadHiveFile(file);
    if (!hive || !change(*hive))
        return false;
    return WriteHiveFile(file, *hive);
}

void SetHiveReader(HiveReader* reader) { gReader = reader ? reader : &gHostReader; }

int HiveReader::Open(const fs::path& file) { return ::open(file.c_str(), O_RDONLY | O_CLOEXEC); }

long HiveReader::Read(int fd, char* buffer, std::size_t size) { return ::read(fd, buffer, size); }

void SeedRegistry(const fs::path& machineRoot)
{
    // Adds a REG_SZ value only when the name is absent, never replacing one.
    auto setSz = [](RegKeyNode& key, const std::string& name, const std::string& value) {
        if (!key.FindValue(name))
            key.values.push_back({name, REG_SZ, value, 0});
    };
    // Under the hive's lock: a process that starts on a fresh machine at the same time as
    // another may only seed a hive that is still missing, never overwrite the other's writes.
    fs::path hklm = HivePath(machineRoot, HKEY_LOCAL_MACHINE);
    // The if-initializer keeps the lock for the whole statement, across the check and the write.
    if (HiveLock lock(hklm, LOCK_EX); HiveMissing(hklm)) {
        RegKeyNode hive;
        RegKeyNode* cv = &hive;
        // Each Add returns the child it found or made, so cv ends at the deepest key.
        for (const char* k : {"SOFTWARE", "Microsoft", "Windows", "CurrentVersion"})
            cv = cv->Add(k);
        setSz(*cv, "ProgramFilesDir", "C:\\Program Files");
        RegKeyNode* sf = cv->Add("Explorer")->Add("Shell Folders");
        setSz(*sf, "Common Desktop", "C:\\users\\Public\\Desktop");
        setSz(*sf, "Common Programs", "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs");
        WriteHiveFile(hklm, hive);
    }
    fs::path hkcu = HivePath(machineRoot, HKEY_CURRENT_USER);
    if (HiveLock lock(hkcu, LOCK_EX); HiveMissing(hkcu)) {
        RegKeyNode hive;
        RegKeyNode* cv = &hive;
        for (const char* k : {"Software", "Microsoft", "Windows", "CurrentVersion"})
            cv = cv->Add(k);
        RegKeyNode* sf = cv->Add("Explorer")->Add("Shell Folders");
        const std::string user = "C:\\users\\user";
        const std::string appdata = user + "\\AppData\\Roaming\\Microsoft\\Windows";
        setSz(*sf, "Desktop", user + "\\Desktop");
        setSz(*sf, "Programs", appdata + "\\Start Menu\\Programs");
        setSz(*sf, "Start Menu", appdata + "\\Start Menu");
        setSz(*sf, "SendTo", appdata + "\\SendTo");
        RegKeyNode* mg = cv->Add("GrpConv")->Add("MapGroups");
        setSz(*mg, "Quick Launch", user + "\\AppData\\Roaming\\Microsoft\\Internet Explorer\\Quick Launch");
        WriteHiveFile(hkcu, hive);
    }
    // The shell folders exist on a real machine; make them so shortcuts can be saved.
    for (const char* rel : {"drive_c/users/Public/Desktop", "drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs",
                            "drive_c/users/user/Desktop",
                            "drive_c/users/user/AppData/Roaming/Microsoft/Windows/Start Menu/Programs",
                            "drive_c/users/user/AppData/Roaming/Microsoft/Windows/SendTo",
                            "drive_c/users/user/AppData/Roaming/Microsoft/Internet Explorer/Quick Launch",
                            "drive_c/Program Files"})
        MakeFolders(machineRoot / rel, 0755);
}

}  // namespace win
