#include "Staging.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <random>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>

#include "Files.h"
#include "LastError.h"
#include "Machine.h"

namespace win {

namespace {

// The colon keeps every name that passes the name rule apart from it.
constexpr const char kStagingPrefix[] = ".setup-staging:";

// Names tried before giving up when each is taken already.
constexpr int kNameAttempts = 100;

// The kernel's own limit on links met while resolving one path.
constexpr int kLinkBudget = 40;
// Levels looked at while judging one link, so that no archive can make the judging slow.
constexpr int kStepBudget = 100000;

// Levels a removal goes down, so that no tree another user made can exhaust the stack; what
// lies deeper stays, with the levels above it.
constexpr int kDeepest = 4096;

void EmptyFolder(int folder, int depth = 0);

// Removes an entry of a folder with everything below it; a link is removed as the link.
void RemoveEntryAt(int folder, const std::string& name, int depth)
{
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    if (!S_ISDIR(st.st_mode)) {
        ::unlinkat(folder, name.c_str(), 0);
        return;
    }
    UniqueFd inner(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (inner.Valid() && depth < kDeepest)
        EmptyFolder(inner.Get(), depth + 1);
    ::unlinkat(folder, name.c_str(), AT_REMOVEDIR);
}

void EmptyFolder(int folder, int depth)
{
    std::vector<std::string> names;
    ListFolderNames(folder, names);
    for (const std::string& name : names)
        RemoveEntryAt(folder, name, depth);
}

// Whether the name in the folder still stands for the open folder.
bool StandsFor(int folder, const std::string& name, int opened)
{
    struct stat mine {}, there {};
    return ::fstat(opened, &mine) == 0 && ::fstatat(folder, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
           mine.st_dev == there.st_dev && mine.st_ino == there.st_ino;
}

std::function<std::string()>& NameSource()
{
    static std::function<std::string()> source;
    return source;
}

// 64 random bits in hexadecimal.
std::string RandomPart()
{
    if (NameSource())
        return NameSource()();
    unsigned char bytes[8];
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        std::random_device device;
        for (unsigned char& b : bytes)
            b = static_cast<unsigned char>(device());
    }
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Removes the entries with a staging folder's name that no live staging folder holds: each
// live one holds the lock on its folder, so one whose lock can be taken was left by a run that
// ended without removing it. Another user's entry of such a name goes too; it is removed as a
// tree through descriptors, a link as the link.
void RemoveLeftoversAt(int folder)
{
    std::vector<std::string> names;
    ListFolderNames(folder, names);
    for (const std::string& name : names) {
        if (!StagingFolder::IsStagingName(name))
            continue;
        UniqueFd left(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!left.Valid()) {
            if (errno == ENOTDIR || errno == ELOOP)
                ::unlinkat(folder, name.c_str(), 0);
            continue;
        }
        if (::flock(left.Get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        EmptyFolder(left.Get());
        if (StandsFor(folder, name, left.Get()))
            ::unlinkat(folder, name.c_str(), AT_REMOVEDIR);
    }
}

bool ReadLinkAt(int folder, const std::string& name, std::string& target)
{
    std::vector<char> buf(4096);
    ssize_t n = ::readlinkat(folder, name.c_str(), buf.data(), buf.size());
    if (n < 0 || static_cast<std::size_t>(n) >= buf.size())
        return false;
    target.assign(buf.data(), static_cast<std::size_t>(n));
    return true;
}

std::vector<std::string> SplitAtSlash(const std::string& path)
{
    std::vector<std::string> out;
    for (std::size_t start = 0; start <= path.size();) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        out.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// One staged entry, as the extractor left it: what the judges and the move need of its status.
struct Node {
    std::string name;
    mode_t mode = 0;
    nlink_t links = 0;
    dev_t dev = 0;
    ino_t ino = 0;
    struct timespec atime {}, mtime {};
    std::string target;          // a link's target
    std::vector<Node> children;  // a folder's entries, by name
    bool refused = false;
};

bool IsFolder(const Node& n) { return S_ISDIR(n.mode); }
bool IsLink(const Node& n) { return S_ISLNK(n.mode); }

// Reads the staged tree below an open folder. A folder that cannot be opened, and a link that
// cannot be read, are refused; anything else that cannot be read fails the scan, with the
// first errno kept. Folders are read by a few threads at once: a tree of many small files is
// mostly system calls, one per entry, and nobody else can change the staging folder meanwhile.
// The threads touch nothing but the descriptors and the nodes they are given.
class Scanner {
public:
    // False when a part of the tree could not be read.
    bool Run(int folder, Node& root, int& error)
    {
        UniqueFd first(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
        if (!first.Valid()) {
            error = errno;
            return false;
        }
        tasks_.push_back({std::move(first), &root});
        const unsigned helpers = std::min(3u, std::max(1u, std::thread::hardware_concurrency()) - 1);
        std::vector<std::thread> threads;
        for (unsigned i = 0; i < helpers; ++i) {
            try {
                threads.emplace_back([this] { Work(); });
            } catch (const std::system_error&) {
                break;  // fewer threads do the same work
            }
        }
        Work();
        for (std::thread& t : threads)
            t.join();
        error = error_;
        return ok_;
    }

private:
    struct Task {
        UniqueFd folder;
        Node* node;
    };
    // Folders waiting beyond this are read at once, so that the open descriptors stay few.
    static constexpr std::size_t kQueued = 256;

    void Work()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return !tasks_.empty() || busy_ == 0; });
            if (tasks_.empty())
                break;
            Task task = std::move(tasks_.front());
            tasks_.pop_front();
            ++busy_;
            lock.unlock();
            bool ok = false;
            int error = 0;
            try {
                ok = Folder(task.folder.Get(), *task.node, error);
            } catch (const std::exception&) {
                error = ENOMEM;
            }
            task.folder.Reset();
            lock.lock();
            --busy_;
            Fail(ok, error);
            wake_.notify_all();
        }
        wake_.notify_all();
    }

    void Fail(bool ok, int error)
    {
        if (!ok && ok_) {
            ok_ = false;
            error_ = error;
        }
    }

    bool Folder(int folder, Node& node, int& error)
    {
        std::vector<std::string> names;
        bool ok = ListFolderNames(folder, names);
        if (!ok && error == 0)
            error = errno;
        // By name, so that a level is found by halving; made in place, never moved, so that
        // another thread may fill a child while this one goes on.
        std::sort(names.begin(), names.end());
        node.children.reserve(names.size());
        for (std::string& name : names) {
            Node& child = node.children.emplace_back();
            child.name = std::move(name);
            struct stat st {};
            if (::fstatat(folder, child.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (error == 0)
                    error = errno;
                ok = false;
                node.children.pop_back();
                continue;
            }
            child.mode = st.st_mode;
            child.links = st.st_nlink;
            child.dev = st.st_dev;
            child.ino = st.st_ino;
            child.atime = st.st_atim;
            child.mtime = st.st_mtim;
            if (IsLink(child) && !ReadLinkAt(folder, child.name, child.target))
                child.refused = true;
            if (!IsFolder(child))
                continue;
            UniqueFd inner(::openat(folder, child.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!inner.Valid()) {
                child.refused = true;
                continue;
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (tasks_.size() < kQueued) {
                    tasks_.push_back({std::move(inner), &child});
                    wake_.notify_one();
                    continue;
                }
            }
            if (!Folder(inner.Get(), child, error))
                ok = false;
        }
        return ok;
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> tasks_;
    int busy_ = 0;
    bool ok_ = true;
    int error_ = 0;
};

const Node* ChildNamed(const Node& node, const std::string& name)
{
    auto it = std::lower_bound(node.children.begin(), node.children.end(), name,
                               [](const Node& c, const std::string& n) { return c.name < n; });
    return it != node.children.end() && it->name == name ? &*it : nullptr;
}

// What a place in the filled folder will hold once the staged entries have moved in.
struct Final {
    enum Kind { Missing, Folder, File, Link } kind = Missing;
    std::string target;
};

class Judge {
public:
    Judge(int folder, Node& root, std::vector<std::string>& refused) : folder_(folder), root_(root), refused_(refused) {}

    void Names(Node& node, const std::string& windowsPrefix, const std::string& hostPrefix,
               const std::function<bool(const std::string&)>& nameAllowed, bool top)
    {
        for (Node& child : node.children) {
            const std::string windows = (top ? "" : windowsPrefix + "\\") + WindowsNameOf(child.name);
            const std::string host = (top ? "" : hostPrefix + "/") + child.name;
            const bool plainKind = IsFolder(child) || IsLink(child) || S_ISREG(child.mode);
            if (child.refused || !plainKind || !nameAllowed(windows) || (top && StagingFolder::IsStagingName(child.name))) {
                Refuse(child, host);
                continue;
            }
            if (S_ISREG(child.mode) && child.links > 1)
                ++sharedSeen_[{child.dev, child.ino}];
            if (IsFolder(child))
                Names(child, windows, host, nameAllowed, false);
        }
    }

    // A file whose other names are not all staged shares its data with a file elsewhere.
    void HardLinks(Node& node, const std::string& hostPrefix, bool top)
    {
        for (Node& child : node.children) {
            const std::string host = (top ? "" : hostPrefix + "/") + child.name;
            if (child.refused)
                continue;
            if (S_ISREG(child.mode) && child.links > 1 &&
                sharedSeen_[{child.dev, child.ino}] < static_cast<int>(child.links))
                Refuse(child, host);
            else if (IsFolder(child))
                HardLinks(child, host, false);
        }
    }

    // What the folder already holds where each entry goes (`existing` is -1 below a folder that
    // is not there yet): a link there, or something of the other kind, keeps the entry out.
    void Places(Node& node, int existing, const std::string& hostPrefix, bool top)
    {
        for (Node& child : node.children) {
            const std::string host = (top ? "" : hostPrefix + "/") + child.name;
            struct stat there {};
            if (child.refused || existing < 0 ||
                ::fstatat(existing, child.name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            if (S_ISLNK(there.st_mode) || IsFolder(child) != S_ISDIR(there.st_mode)) {
                Refuse(child, host);
                continue;
            }
            if (!IsFolder(child))
                continue;
            UniqueFd inner(::openat(existing, child.name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!inner.Valid())
                Refuse(child, host);
            else
                Places(child, inner.Get(), host, false);
        }
    }

    void Links(Node& node, std::vector<std::string>& at)
    {
        for (Node& child : node.children) {
            if (child.refused)
                continue;
            if (IsLink(child)) {
                int links = kLinkBudget, steps = kStepBudget;
                if (!StaysInside(at, child.target, links, steps)) {
                    at.push_back(child.name);
                    Refuse(child, Join(at));
                    at.pop_back();
                }
            } else if (IsFolder(child)) {
                at.push_back(child.name);
                Links(child, at);
                at.pop_back();
            }
        }
    }

private:
    void Refuse(Node& node, const std::string& host)
    {
        node.refused = true;
        refused_.push_back(host);
    }

    static std::string Join(const std::vector<std::string>& levels)
    {
        std::string out;
        for (const std::string& l : levels)
            out += (out.empty() ? "" : "/") + l;
        return out;
    }

    // Resolves a link's target from the folder that holds it, as the host will once it has
    // moved in: through the staged links and those already in the folder.
    bool StaysInside(std::vector<std::string> at, const std::string& target, int& links, int& steps)
    {
        if (target.empty() || target[0] == '/')
            return false;
        std::deque<std::string> rest;
        for (std::string& l : SplitAtSlash(target))
            rest.push_back(std::move(l));
        while (!rest.empty()) {
            if (--steps < 0)
                return false;
            std::string level = std::move(rest.front());
            rest.pop_front();
            if (level.empty() || level == ".")
                continue;
            if (level == "..") {
                if (at.empty())
                    return false;
                at.pop_back();
                continue;
            }
            at.push_back(level);
            Final f = Lookup(at);
            if (f.kind != Final::Link)
                continue;
            at.pop_back();
            if (--links < 0 || f.target.empty() || f.target[0] == '/')
                return false;
            std::vector<std::string> more = SplitAtSlash(f.target);
            rest.insert(rest.begin(), more.begin(), more.end());
        }
        return true;
    }

    Final Lookup(const std::vector<std::string>& levels) const
    {
        const std::vector<Final> existing = Existing(levels);
        const Node* staged = &root_;
        for (std::size_t i = 0; i < levels.size(); ++i) {
            const Node* next = IsFolder(*staged) ? ChildNamed(*staged, levels[i]) : nullptr;
            // Nothing staged moves in where the staged entry is refused or below a level that
            // stays a file or a link: there only what is in the folder counts.
            if (!next || next->refused ||
                (i + 1 < levels.size() && existing[i].kind != Final::Missing && existing[i].kind != Final::Folder))
                return existing.back();
            staged = next;
        }
        // Where the move will not put the staged entry, what is there stays.
        const Final& there = existing.back();
        if (there.kind == Final::Link)
            return there;
        if (IsFolder(*staged))
            return there.kind == Final::File ? there : Final{Final::Folder, {}};
        if (there.kind == Final::Folder)
            return there;
        if (IsLink(*staged))
            return Final{Final::Link, staged->target};
        return Final{Final::File, {}};
    }

    // What the folder holds at each level of the path; Missing below a level that is no folder.
    std::vector<Final> Existing(const std::vector<std::string>& levels) const
    {
        std::vector<Final> out(levels.size());
        UniqueFd opened;
        int current = folder_;
        for (std::size_t i = 0; i < levels.size(); ++i) {
            struct stat st {};
            if (::fstatat(current, levels[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                break;
            if (S_ISDIR(st.st_mode)) {
                out[i].kind = Final::Folder;
                if (i + 1 == levels.size())
                    break;
                int next = ::openat(current, levels[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (next < 0)
                    break;
                opened.Reset(next);
                current = next;
                continue;
            }
            if (!S_ISLNK(st.st_mode)) {
                out[i].kind = Final::File;
                break;
            }
            out[i].kind = Final::Link;
            if (!ReadLinkAt(current, levels[i], out[i].target))
                out[i].target = "/";  // unreadable: taken as leading out
            break;
        }
        return out;
    }

    int folder_;
    Node& root_;
    std::vector<std::string>& refused_;
    std::map<std::pair<dev_t, ino_t>, int> sharedSeen_;
};

// Moves the judged entries of one staged folder into its place in the filled folder. What
// changed in the folder since it was judged (a link or something of the other kind in an
// entry's place) keeps that entry out.
class Mover {
public:
    Mover(std::vector<std::string>& failed, DWORD& error) : failed_(failed), error_(error) {}

    void Children(int from, int to, const Node& node, const std::string& hostPrefix)
    {
        for (const Node& child : node.children) {
            const std::string host = hostPrefix.empty() ? child.name : hostPrefix + "/" + child.name;
            PinnedStep();
            if (!One(from, to, child, host)) {
                failed_.push_back(host);
                if (error_ == 0)
                    error_ = errno == 0 ? ERROR_ACCESS_DENIED : ErrorFromErrno(errno);
            }
        }
    }

private:
    bool One(int from, int to, const Node& child, const std::string& host)
    {
        const char* name = child.name.c_str();
        struct stat there {};
        bool exists = ::fstatat(to, name, &there, AT_SYMLINK_NOFOLLOW) == 0;
        errno = 0;
        if (exists && S_ISLNK(there.st_mode))
            return false;
        if (!IsFolder(child)) {
            if (exists && S_ISDIR(there.st_mode))
                return false;
            // Over a file of that name, as the extractor would; a link swapped in meanwhile is
            // replaced, never followed.
            return ::renameat(from, name, to, name) == 0;
        }
        if (exists && !S_ISDIR(there.st_mode))
            return false;
        if (!exists) {
            // A whole folder that is not there yet moves in one step; whatever appeared there
            // meanwhile is never replaced.
            if (::renameat2(from, name, to, name, RENAME_NOREPLACE) == 0)
                return true;
            if (errno != EEXIST && errno != EINVAL && errno != ENOSYS)
                return false;
        }
        bool made = !exists && ::mkdirat(to, name, child.mode & 07777) == 0;
        if (!made && !exists && errno != EEXIST)
            return false;
        UniqueFd source(::openat(from, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        UniqueFd target(::openat(to, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!source.Valid() || !target.Valid())
            return false;
        Children(source.Get(), target.Get(), child, host);
        if (made) {
            const struct timespec times[2] = {child.atime, child.mtime};
            ::futimens(target.Get(), times);
        }
        // What stayed behind below is listed already; the folder itself came in.
        return true;
    }

    std::vector<std::string>& failed_;
    DWORD& error_;
};

}  // namespace

bool StagingFolder::IsStagingName(const std::string& hostName)
{
    return hostName.compare(0, sizeof kStagingPrefix - 1, kStagingPrefix) == 0;
}

StagingFolder::StagingFolder(const std::string& windowsFolder)
{
    HostPlace place;
    if (!LocatePath(windowsFolder, place))
        return;
    if (!place.found) {
        if (!ForceDirectories(windowsFolder) || !LocatePath(windowsFolder, place))
            return;
    }
    if (!place.pinned) {
        ownPin_ = std::make_unique<FolderPin>(windowsFolder);
        if (!ownPin_->Pinned())
            return;
        folder_.Reset(::fcntl(ownPin_->Descriptor(), F_DUPFD_CLOEXEC, 0));
    } else if (place.pinRoot) {
        folder_.Reset(::fcntl(place.pinFd, F_DUPFD_CLOEXEC, 0));
    } else {
        folder_.Reset(OpenPlaceFolder(place));
    }
    if (!folder_.Valid()) {
        SetLastError(ErrorFromErrno(errno));
        return;
    }
    RemoveLeftoversAt(folder_.Get());
    // Nobody can guess the name, and a name that is taken is never used: another user cannot
    // make it first, nor stop every extraction by making names. Another user may still rename
    // the new folder and put one of theirs in its place before it is opened: only an empty
    // folder of this program's user will do, else the next name is tried.
    SetLastError(ERROR_ALREADY_EXISTS);
    for (int attempt = 0; attempt < kNameAttempts && !stage_.Valid(); ++attempt) {
        std::string name = kStagingPrefix + RandomPart();
        if (::mkdirat(folder_.Get(), name.c_str(), 0700) != 0) {
            if (errno == EEXIST)
                continue;
            SetLastError(ErrorFromErrno(errno));
            return;
        }
        PinnedStep();
        UniqueFd stage(::openat(folder_.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        std::vector<std::string> inside;
        // Its lock says it is in use.
        if (!stage.Valid() || ::fstat(stage.Get(), &st) != 0 || st.st_uid != ::geteuid() ||
            !ListFolderNames(stage.Get(), inside) || !inside.empty() || ::fchmod(stage.Get(), 0700) != 0 ||
            ::flock(stage.Get(), LOCK_EX | LOCK_NB) != 0) {
            SetLastError(ERROR_ACCESS_DENIED);
            continue;
        }
        name_ = std::move(name);
        stage_ = std::move(stage);
    }
}

StagingFolder::~StagingFolder()
{
    if (!stage_.Valid())
        return;
    EmptyFolder(stage_.Get());
    // Removed by name only while the name still stands for it.
    if (StandsFor(folder_.Get(), name_, stage_.Get()))
        ::unlinkat(folder_.Get(), name_.c_str(), AT_REMOVEDIR);
}

std::string StagingFolder::PathHere() const { return DescriptorPath(stage_.Get()); }

bool StagingFolder::MakeLink(const std::string& name, const std::string& target) const
{
    if (name.empty() || name.find('/') != std::string::npos || ::symlinkat(target.c_str(), stage_.Get(), name.c_str()) != 0) {
        SetLastError(name.empty() ? ERROR_INVALID_NAME : ErrorFromErrno(errno));
        return false;
    }
    return true;
}

void StagingFolder::RemoveLink(const std::string& name) const
{
    struct stat st {};
    if (::fstatat(stage_.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        ::unlinkat(stage_.Get(), name.c_str(), 0);
}

void StagingFolder::RemoveLeftovers(const std::string& windowsFolder)
{
    HostPlace place;
    if (!LocatePath(windowsFolder, place) || !place.pinned || !place.found)
        return;
    UniqueFd folder(OpenPlaceFolder(place));
    if (folder.Valid())
        RemoveLeftoversAt(folder.Get());
}

bool StagingFolder::RunInside(const std::function<void()>& work) const
{
    UniqueFd back(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!stage_.Valid() || !back.Valid() || ::fchdir(stage_.Get()) != 0) {
        SetLastError(ErrorFromErrno(errno));
        return false;
    }
    struct Restore {
        int fd;
        ~Restore()
        {
            if (::fchdir(fd) != 0)
                std::perror("fchdir");
        }
    } restore{back.Get()};
    work();
    return true;
}

bool StagingFolder::StartInside(const std::vector<std::string>& argv, PROCESS_INFORMATION& info)
{
    if (!stage_.Valid()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    // In memory, so that a full disk cannot take the words that say it is full; without it the
    // program still runs, its output going where this program's goes.
    output_.Reset(::memfd_create("setup-program-output", MFD_CLOEXEC));
    return CreateHostProcessAt(argv, stage_.Get(), output_.Get(), info);
}

std::string StagingFolder::Output() const
{
    struct stat st {};
    if (!output_.Valid() || ::fstat(output_.Get(), &st) != 0)
        return {};
    constexpr off_t kPart = 1 << 20;
    auto readAt = [&](off_t from, off_t count) {
        std::string bytes(static_cast<std::size_t>(count), '\0');
        std::size_t got = 0;
        while (got < bytes.size()) {
            ssize_t n = ::pread(output_.Get(), bytes.data() + got, bytes.size() - got, from + static_cast<off_t>(got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        bytes.resize(got);
        return bytes;
    };
    if (st.st_size <= 2 * kPart)
        return readAt(0, st.st_size);
    return readAt(0, kPart) + "\n" + readAt(st.st_size - kPart, kPart);
}

bool StagingFolder::MoveIn(const std::function<bool(const std::string&)>& nameAllowed)
{
    refused_.clear();
    moveError_ = 0;
    if (!stage_.Valid())
        return false;
    Node root;
    root.mode = S_IFDIR;
    int scanErrno = 0;
    const bool scanned = Scanner().Run(stage_.Get(), root, scanErrno);
    Judge judge(folder_.Get(), root, refused_);
    judge.Names(root, "", "", nameAllowed, true);
    judge.HardLinks(root, "", true);
    judge.Places(root, folder_.Get(), "", true);
    std::vector<std::string> at;
    judge.Links(root, at);
    // Whole or not at all: what could not be read or was refused keeps everything out.
    if (!scanned) {
        moveError_ = scanErrno == 0 ? ERROR_READ_FAULT : ErrorFromErrno(scanErrno);
        return false;
    }
    if (!refused_.empty())
        return false;
    Mover(refused_, moveError_).Children(stage_.Get(), folder_.Get(), root, "");
    return refused_.empty();
}

void SetStagingNameSource(std::function<std::string()> source) { NameSource() = std::move(source); }

}  // namespace win
