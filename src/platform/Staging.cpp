#include "Staging.h"

#include <cerrno>
#include <cstdio>
#include <deque>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "Files.h"
#include "LastError.h"
#include "Machine.h"

namespace win {

namespace {

// The colon keeps every name that passes the name rule apart from it.
constexpr const char kStagingPrefix[] = ".setup-staging:";

// The kernel's own limit on links met while resolving one path.
constexpr int kLinkBudget = 40;
// Levels looked at while judging one link, so that no archive can make the judging slow.
constexpr int kStepBudget = 100000;

void EmptyFolder(int folder);

// Removes an entry of a folder with everything below it; a link is removed as the link.
void RemoveEntryAt(int folder, const std::string& name)
{
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    if (!S_ISDIR(st.st_mode)) {
        ::unlinkat(folder, name.c_str(), 0);
        return;
    }
    UniqueFd inner(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (inner.Valid())
        EmptyFolder(inner.Get());
    ::unlinkat(folder, name.c_str(), AT_REMOVEDIR);
}

void EmptyFolder(int folder)
{
    std::vector<std::string> names;
    ListFolderNames(folder, names);
    for (const std::string& name : names)
        RemoveEntryAt(folder, name);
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

// One staged entry, as the extractor left it.
struct Node {
    std::string name;
    struct stat st {};
    std::string target;          // a link's target
    std::vector<Node> children;  // a folder's entries
    bool refused = false;
    bool clean = true;           // neither it nor anything below it is refused
};

bool IsFolder(const Node& n) { return S_ISDIR(n.st.st_mode); }
bool IsLink(const Node& n) { return S_ISLNK(n.st.st_mode); }

// Reads the staged tree below an open folder; false when a part of it cannot be read.
bool Scan(int folder, Node& node)
{
    std::vector<std::string> names;
    bool ok = ListFolderNames(folder, names);
    for (const std::string& name : names) {
        Node child;
        child.name = name;
        if (::fstatat(folder, name.c_str(), &child.st, AT_SYMLINK_NOFOLLOW) != 0) {
            ok = false;
            continue;
        }
        if (IsLink(child) && !ReadLinkAt(folder, name, child.target))
            child.refused = true;
        if (IsFolder(child)) {
            UniqueFd inner(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!inner.Valid() || !Scan(inner.Get(), child))
                child.refused = true;
        }
        node.children.push_back(std::move(child));
    }
    return ok;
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
            const bool plainKind = IsFolder(child) || IsLink(child) || S_ISREG(child.st.st_mode);
            if (child.refused || !plainKind || !nameAllowed(windows) || (top && StagingFolder::IsStagingName(child.name))) {
                Refuse(child, host);
                continue;
            }
            if (S_ISREG(child.st.st_mode) && child.st.st_nlink > 1)
                ++sharedSeen_[{child.st.st_dev, child.st.st_ino}];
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
            if (S_ISREG(child.st.st_mode) && child.st.st_nlink > 1 &&
                sharedSeen_[{child.st.st_dev, child.st.st_ino}] < static_cast<int>(child.st.st_nlink))
                Refuse(child, host);
            else if (IsFolder(child))
                HardLinks(child, host, false);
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

    static bool MarkClean(Node& node)
    {
        bool clean = !node.refused;
        for (Node& child : node.children)
            clean = MarkClean(child) && clean;
        node.clean = clean;
        return clean;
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
        Final existing = Existing(levels);
        const Node* staged = &root_;
        for (const std::string& level : levels) {
            const Node* next = nullptr;
            if (IsFolder(*staged))
                for (const Node& c : staged->children)
                    if (c.name == level) {
                        next = &c;
                        break;
                    }
            if (!next)
                return existing;
            staged = next;
        }
        // Where the move will not put the staged entry, what is there stays.
        if (existing.kind == Final::Link)
            return existing;
        if (IsFolder(*staged))
            return existing.kind == Final::File ? existing : Final{Final::Folder, {}};
        if (existing.kind == Final::Folder)
            return existing;
        if (IsLink(*staged))
            return Final{Final::Link, staged->target};
        return Final{Final::File, {}};
    }

    Final Existing(const std::vector<std::string>& levels) const
    {
        std::vector<UniqueFd> opened;
        int current = folder_;
        for (std::size_t i = 0; i + 1 < levels.size(); ++i) {
            int next = ::openat(current, levels[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (next < 0)
                return {};
            opened.emplace_back(next);
            current = next;
        }
        struct stat st {};
        if (::fstatat(current, levels.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return {};
        if (S_ISDIR(st.st_mode))
            return {Final::Folder, {}};
        if (!S_ISLNK(st.st_mode))
            return {Final::File, {}};
        Final f{Final::Link, {}};
        if (!ReadLinkAt(current, levels.back(), f.target))
            f.target = "/";  // unreadable: taken as leading out
        return f;
    }

    int folder_;
    Node& root_;
    std::vector<std::string>& refused_;
    std::map<std::pair<dev_t, ino_t>, int> sharedSeen_;
};

// Moves the judged entries of one staged folder into its place in the filled folder.
class Mover {
public:
    explicit Mover(std::vector<std::string>& refused) : refused_(refused) {}

    void Children(int from, int to, const Node& node, const std::string& hostPrefix)
    {
        for (const Node& child : node.children) {
            if (child.refused)
                continue;  // already listed
            const std::string host = hostPrefix.empty() ? child.name : hostPrefix + "/" + child.name;
            PinnedStep();
            if (!One(from, to, child, host))
                refused_.push_back(host);
        }
    }

private:
    bool One(int from, int to, const Node& child, const std::string& host)
    {
        const char* name = child.name.c_str();
        struct stat there {};
        bool exists = ::fstatat(to, name, &there, AT_SYMLINK_NOFOLLOW) == 0;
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
        if (!exists && child.clean) {
            // A whole folder that is not there yet moves in one step; whatever appeared there
            // meanwhile is never replaced.
            if (::renameat2(from, name, to, name, RENAME_NOREPLACE) == 0)
                return true;
            if (errno != EEXIST && errno != EINVAL && errno != ENOSYS)
                return false;
        }
        bool made = !exists && ::mkdirat(to, name, child.st.st_mode & 07777) == 0;
        if (!made && !exists && errno != EEXIST)
            return false;
        UniqueFd source(::openat(from, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        UniqueFd target(::openat(to, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!source.Valid() || !target.Valid())
            return false;
        Children(source.Get(), target.Get(), child, host);
        if (made) {
            const struct timespec times[2] = {child.st.st_atim, child.st.st_mtim};
            ::futimens(target.Get(), times);
        }
        // What stayed behind below is listed already; the folder itself came in.
        return true;
    }

    std::vector<std::string>& refused_;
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
    // What a killed run left: only this program makes such names, and one runs at a time.
    std::vector<std::string> names;
    ListFolderNames(folder_.Get(), names);
    for (const std::string& name : names)
        if (IsStagingName(name))
            RemoveEntryAt(folder_.Get(), name);

    name_ = kStagingPrefix + std::to_string(::getpid());
    if (::mkdirat(folder_.Get(), name_.c_str(), 0700) != 0) {
        SetLastError(ErrorFromErrno(errno));
        return;
    }
    UniqueFd stage(::openat(folder_.Get(), name_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    std::vector<std::string> inside;
    // Another user may have put a folder of theirs in its place before it was opened: only an
    // empty folder of this program's user will do.
    if (!stage.Valid() || ::fstat(stage.Get(), &st) != 0 || st.st_uid != ::geteuid() ||
        !ListFolderNames(stage.Get(), inside) || !inside.empty() || ::fchmod(stage.Get(), 0700) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return;
    }
    stage_ = std::move(stage);
}

StagingFolder::~StagingFolder()
{
    if (!stage_.Valid())
        return;
    EmptyFolder(stage_.Get());
    // Removed by name only while the name still stands for it.
    struct stat mine {}, there {};
    if (::fstat(stage_.Get(), &mine) == 0 &&
        ::fstatat(folder_.Get(), name_.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && mine.st_dev == there.st_dev &&
        mine.st_ino == there.st_ino)
        ::unlinkat(folder_.Get(), name_.c_str(), AT_REMOVEDIR);
}

std::string StagingFolder::PathHere() const { return DescriptorPath(stage_.Get()); }

std::string StagingFolder::PathForChild() const
{
    return "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(stage_.Get());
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

bool StagingFolder::MoveIn(const std::function<bool(const std::string&)>& nameAllowed)
{
    refused_.clear();
    if (!stage_.Valid())
        return false;
    Node root;
    root.st.st_mode = S_IFDIR;
    bool scanned = Scan(stage_.Get(), root);
    Judge judge(folder_.Get(), root, refused_);
    judge.Names(root, "", "", nameAllowed, true);
    judge.HardLinks(root, "", true);
    std::vector<std::string> at;
    judge.Links(root, at);
    Judge::MarkClean(root);
    Mover(refused_).Children(stage_.Get(), folder_.Get(), root, "");
    return scanned && refused_.empty();
}

}  // namespace win
