#include "Pinned.h"

#include <cerrno>
#include <dirent.h>
#include <mutex>
#include <unistd.h>

#include "LastError.h"
#include "Machine.h"
#include "WinText.h"

namespace win {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept
{
    if (this != &other)
        Reset(other.Release());
    return *this;
}

int UniqueFd::Release()
{
    int fd = fd_;
    fd_ = -1;
    return fd;
}

void UniqueFd::Reset(int fd)
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
}

std::string DescriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

namespace {

struct Pin {
    unsigned id = 0;
    char drive = 0;
    std::vector<std::string> names;  // host names of the levels below the drive's folder
    UniqueFd fd;                     // the folder
    UniqueFd parent;                 // the folder that holds it (none for a drive's folder)
    std::string entry;               // its host name in that folder ("." for a drive's folder)
    std::string host;                // its host path
};

std::function<void()>& StepHook()
{
    static std::function<void()> hook;
    return hook;
}

// The table of pins and its lock live until the process ends: a pin held in a static object
// (the data folder's, for the whole run) is let go after function-local statics are gone.
std::mutex& PinLock()
{
    static auto* lock = new std::mutex;
    return *lock;
}

std::vector<Pin>& Pins()
{
    static auto* pins = new std::vector<Pin>;
    return *pins;
}

constexpr int kLevelFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The entry of the folder that a name stands for: the name itself when there is such an
// entry, else the first one equal to it without regard to letter case, else the name as given.
std::string MatchEntry(int folder, const std::string& name)
{
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return name;
    std::vector<std::string> names;
    ListFolderNames(folder, names);
    for (const std::string& entry : names)
        if (EqualNoCase(entry, name))
            return entry;
    return name;
}

// Opens one level below an open folder as a folder, never through a link. -1 with the last
// error set: ERROR_PATH_NOT_FOUND for nothing there or a file, ERROR_ACCESS_DENIED for a link.
int OpenLevel(int folder, const std::string& name)
{
    int fd = ::openat(folder, name.c_str(), kLevelFlags);
    if (fd >= 0)
        return fd;
    int err = errno;
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        SetLastError(ERROR_ACCESS_DENIED);
    else if (err == ENOENT || err == ENOTDIR)
        SetLastError(ERROR_PATH_NOT_FOUND);
    else
        SetLastError(ErrorFromErrno(err));
    return -1;
}

bool IsPrefixOf(const std::vector<std::string>& prefix, const std::vector<std::string>& names)
{
    if (prefix.size() > names.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (!EqualNoCase(prefix[i], names[i]))
            return false;
    return true;
}

// The longest pin that holds the levels, or nullptr. Called with the lock held.
const Pin* HoldingPin(const PathLevels& levels)
{
    const Pin* best = nullptr;
    for (const Pin& pin : Pins())
        if (pin.drive == levels.drive && IsPrefixOf(pin.names, levels.names) &&
            (!best || pin.names.size() > best->names.size()))
            best = &pin;
    return best;
}

}  // namespace

bool ListFolderNames(int folder, std::vector<std::string>& names)
{
    int readable = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (readable < 0)
        return false;
    DIR* dir = ::fdopendir(readable);
    if (!dir) {
        ::close(readable);
        return false;
    }
    errno = 0;
    while (const dirent* e = ::readdir(dir)) {
        const char* n = e->d_name;
        if (!(n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))))
            names.emplace_back(n);
    }
    bool ok = errno == 0;
    ::closedir(dir);
    return ok;
}

bool ListFolderEntries(int folder, std::vector<FolderEntry>& entries)
{
    // A descriptor opened for reading is read as it is; any other (O_PATH) through one that is.
    UniqueFd readable;
    int fd = folder;
    if (::lseek(folder, 0, SEEK_SET) != 0) {
        readable.Reset(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!readable.Valid())
            return false;
        fd = readable.Get();
    }
    alignas(8) char buf[32768];
    for (;;) {
        ssize_t n = ::getdents64(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const struct dirent64*>(buf + at);
            at += e->d_reclen;
            const char* name = e->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
                continue;
            entries.push_back({name, e->d_type});
        }
    }
}

void SetPinnedStepHook(std::function<void()> hook) { StepHook() = std::move(hook); }

void PinnedStep()
{
    // A copy: the hook may set another while it runs.
    if (auto hook = StepHook())
        hook();
}

namespace {

// The pin of a folder as the host resolves its path now, links followed; false with the last
// error set. The levels stay the Windows path's, so that paths below it still find the pin.
bool ResolveNow(const std::string& windowsFolder, Pin& pin)
{
    std::string host;
    struct stat st {};
    bool found = false;
    if (!MapToHost(windowsFolder, host, st, found))
        return false;
    UniqueFd fd(::open(host.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd.Valid()) {
        SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(errno));
        return false;
    }
    // Where the folder really is: its messages and its own entry name come from there.
    char real[4096];
    ssize_t n = ::readlink(DescriptorPath(fd.Get()).c_str(), real, sizeof real - 1);
    if (n <= 0) {
        SetLastError(ErrorFromErrno(n < 0 ? errno : ENOENT));
        return false;
    }
    pin.host.assign(real, static_cast<std::size_t>(n));
    std::size_t slash = pin.host.find_last_of('/');
    pin.entry = slash == std::string::npos || slash + 1 == pin.host.size() ? std::string(".") : pin.host.substr(slash + 1);
    pin.parent.Reset(::openat(fd.Get(), "..", kLevelFlags));
    pin.fd = std::move(fd);
    return true;
}

// Holds the pin from now on; its id.
unsigned AddPin(Pin&& pin)
{
    std::lock_guard lock(PinLock());
    static unsigned lastId = 0;
    pin.id = ++lastId;
    unsigned id = pin.id;
    Pins().push_back(std::move(pin));
    return id;
}

}  // namespace

FolderPin::FolderPin(const std::string& windowsFolder, Reach reach)
{
    PathLevels levels;
    if (!SplitWindowsPath(windowsFolder, levels))
        return;
    if (levels.drive == 0) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return;
    }
    if (reach == Reach::ResolvedNow) {
        Pin pin;
        pin.drive = levels.drive;
        pin.names = levels.names;
        if (!ResolveNow(windowsFolder, pin))
            return;
        id_ = AddPin(std::move(pin));
        return;
    }
    // The drive's folder is the machine's own setting; from there down nothing is followed.
    UniqueFd current(::open(levels.base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!current.Valid()) {
        SetLastError(ErrorFromErrno(errno));
        return;
    }
    Pin pin;
    pin.drive = levels.drive;
    pin.host = levels.base.native();
    for (const std::string& name : levels.names) {
        std::string entry = MatchEntry(current.Get(), name);
        int next = OpenLevel(current.Get(), entry);
        if (next < 0)
            return;
        pin.parent = std::move(current);
        current.Reset(next);
        pin.names.push_back(entry);
        if (pin.host.empty() || pin.host.back() != '/')
            pin.host += '/';
        pin.host += entry;
    }
    pin.fd = std::move(current);
    pin.entry = pin.names.empty() ? std::string(".") : pin.names.back();
    id_ = AddPin(std::move(pin));
}



FolderPin::~FolderPin()
{
    if (!id_)
        return;
    std::lock_guard lock(PinLock());
    std::erase_if(Pins(), [this](const Pin& p) { return p.id == id_; });
}

int FolderPin::Descriptor() const
{
    std::lock_guard lock(PinLock());
    for (const Pin& pin : Pins())
        if (pin.id == id_)
            return pin.fd.Get();
    return -1;
}

bool IsPinned(const std::string& windowsPath)
{
    PathLevels levels;
    if (!SplitWindowsPath(windowsPath, levels))
        return false;
    std::lock_guard lock(PinLock());
    return HoldingPin(levels) != nullptr;
}

bool LocatePath(const std::string& windowsPath, HostPlace& place)
{
    place = HostPlace{};
    PathLevels levels;
    if (!SplitWindowsPath(windowsPath, levels))
        return false;
    int pinFd = -1, parentFd = -1;
    std::size_t below = 0;
    {
        std::lock_guard lock(PinLock());
        if (const Pin* pin = HoldingPin(levels)) {
            pinFd = pin->fd.Get();
            parentFd = pin->parent.Get();
            below = pin->names.size();
            place.host = pin->host;
            place.name = pin->entry;
        }
    }
    if (pinFd < 0) {
        if (!MapToHost(windowsPath, place.host, place.status, place.found))
            return false;
        place.name = place.host;
        return true;
    }
    place.pinned = true;
    PinnedStep();
    if (below == levels.names.size()) {
        place.pinRoot = true;
        place.pinFd = pinFd;
        place.dir = parentFd;
        place.found = ::fstat(pinFd, &place.status) == 0;
        return true;
    }
    int current = pinFd;
    for (std::size_t i = below; i < levels.names.size(); ++i) {
        std::string entry = MatchEntry(current, levels.names[i]);
        place.host += '/';
        place.host += entry;
        if (i + 1 == levels.names.size()) {
            place.dir = current;
            place.name = entry;
            place.found = ::fstatat(current, entry.c_str(), &place.status, AT_SYMLINK_NOFOLLOW) == 0;
            return true;
        }
        int next = OpenLevel(current, entry);
        if (next < 0)
            return false;
        place.opened.emplace_back(next);
        current = next;
    }
    return true;
}

ChangeRefusal EntryChangeRefusal(const struct stat& st)
{
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode))
        return ChangeRefusal::NotFileOrFolder;
    if (!S_ISDIR(st.st_mode) && st.st_nlink > 1)
        return ChangeRefusal::HardLink;
    if (st.st_uid != ::geteuid() && st.st_uid != 0)
        return ChangeRefusal::OtherOwner;
    return ChangeRefusal::None;
}

const char* ChangeRefusalText(ChangeRefusal why)
{
    switch (why) {
    case ChangeRefusal::HardLink:
        return "it is a hard link (another name of a file elsewhere)";
    case ChangeRefusal::OtherOwner:
        return "it belongs to another user";
    case ChangeRefusal::NotFileOrFolder:
        return "it is neither a file nor a folder";
    case ChangeRefusal::None:
        break;
    }
    return "";
}

int OpenPlaceFolder(const HostPlace& place, int flags)
{
    if (place.pinRoot)
        return ::openat(place.pinFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC | flags);
    return ::openat(place.dir, place.name.c_str(),
                    O_RDONLY | O_DIRECTORY | O_CLOEXEC | (place.pinned ? O_NOFOLLOW : 0) | flags);
}

}  // namespace win
