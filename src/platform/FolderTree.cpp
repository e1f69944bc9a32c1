#include "FolderTree.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Attributes.h"
#include "FileSearch.h"
#include "Files.h"
#include "LastError.h"
#include "Machine.h"
#include "Staging.h"

namespace win {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr std::size_t kNoParent = static_cast<std::size_t>(-1);

// Removes everything in an open folder, links as links, each folder from its parent's
// descriptor; between runs after each entry.
void EmptyWhole(int folder, const std::function<void()>& between)
{
    std::vector<FolderEntry> entries;
    ListFolderEntries(folder, entries);
    for (const FolderEntry& entry : entries) {
        const char* name = entry.name.c_str();
        bool removed = false;
        if (entry.type == DT_DIR || entry.type == DT_UNKNOWN) {
            UniqueFd child(::openat(folder, name, kFolderFlags));
            if (child.Valid()) {
                EmptyWhole(child.Get(), between);
                child.Reset();
                removed = ::unlinkat(folder, name, AT_REMOVEDIR) == 0;
            }
        }
        // A file, a link, or whatever stands in a folder's place by now.
        if (!removed)
            ::unlinkat(folder, name, 0);
        if (between)
            between();
    }
}

// Half of what the process may open, so that the rest of the program keeps its share.
std::size_t DescriptorBudget()
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    const rlim_t soft = limit.rlim_cur == RLIM_INFINITY ? rlim_t(1) << 20 : limit.rlim_cur;
    return static_cast<std::size_t>(std::min<rlim_t>(soft / 2, rlim_t(1) << 16));
}

}  // namespace

FolderTreeRemoval::FolderTreeRemoval(const std::string& windowsFolder, bool recursive, bool removeStagingLeftovers)
    : budget_(DescriptorBudget()), recursive_(recursive), leftovers_(removeStagingLeftovers)
{
    HostPlace place;
    if (!LocatePath(windowsFolder, place))
        return;
    UniqueFd fd(place.pinRoot ? ::openat(place.pinFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : OpenPlaceFolder(place));
    struct stat st {};
    if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0) {
        const int err = errno;
        SetLastError(err == ENOENT || err == ENOTDIR || err == ELOOP ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(err));
        return;
    }
    Folder root;
    root.parent = kNoParent;
    root.windows = windowsFolder;
    while (root.windows.size() > 3 && root.windows.back() == '\\')
        root.windows.pop_back();
    root.dev = st.st_dev;
    root.ino = st.st_ino;
    root.fd = std::move(fd);
    folders_.push_back(std::move(root));
    toList_.push_back(0);
}

FolderTreeRemoval::~FolderTreeRemoval() = default;

void FolderTreeRemoval::Keep(std::size_t i, UniqueFd fd)
{
    folders_[i].fd = std::move(fd);
    ++held_;
}

int FolderTreeRemoval::Enter(std::size_t i)
{
    if (folders_[i].fd.Valid())
        return folders_[i].fd.Get();
    if (folders_[i].gone || folders_[i].parent == kNoParent)
        return -1;
    for (const auto& [index, fd] : entered_)
        if (index == i)
            return fd.Get();
    const std::size_t parentIndex = folders_[i].parent;
    const int parent = Enter(parentIndex);
    if (parent < 0) {
        folders_[i].gone = true;
        return -1;
    }
    // The folders entered again are the path down to the parent now.
    auto at = std::find_if(entered_.begin(), entered_.end(), [&](const auto& e) { return e.first == parentIndex; });
    entered_.erase(at == entered_.end() ? entered_.begin() : at + 1, entered_.end());
    Folder& folder = folders_[i];
    UniqueFd fd(::openat(parent, folder.host.c_str(), kFolderFlags));
    struct stat st {};
    if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0 || st.st_dev != folder.dev || st.st_ino != folder.ino) {
        folder.gone = true;
        return -1;
    }
    if (held_ < budget_) {
        Keep(i, std::move(fd));
        return folder.fd.Get();
    }
    entered_.emplace_back(i, std::move(fd));
    return entered_.back().second.Get();
}

bool FolderTreeRemoval::ListNextFolder()
{
    if (toList_.empty())
        return false;
    const std::size_t i = toList_.back();
    toList_.pop_back();
    ListFolder(i);
    if (toList_.empty())
        BuildFileList();
    return true;
}

void FolderTreeRemoval::ListFolder(std::size_t i)
{
    PinnedStep();
    const int fd = Enter(i);
    if (fd < 0)
        return;
    std::vector<FolderEntry> entries;
    ListFolderEntries(fd, entries);

    struct Found {
        Entry entry;
        bool file = false, folder = false;
        dev_t dev = 0;
        ino_t ino = 0;
        UniqueFd fd;
    };
    std::vector<Found> found;
    found.reserve(entries.size());
    std::size_t keptHere = 0;
    for (FolderEntry& e : entries) {
        Found x;
        x.entry.windows = WindowsNameOf(e.name);
        if (x.entry.windows == e.name)
            x.entry.windows.clear();
        x.entry.host = std::move(e.name);
        const char* name = x.entry.host.c_str();
        unsigned char type = e.type;
        struct stat st {};
        if (type == DT_UNKNOWN) {
            if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
        }
        // Files, links and the rest: in the file list, never entered.
        x.file = true;
        if (type != DT_DIR) {
            found.push_back(std::move(x));
            continue;
        }
        // A folder whose name hides it is not entered either; a staging leftover goes whole.
        if (name[0] == '.') {
            x.entry.leftover = leftovers_ && i == 0 && StagingFolder::IsStagingName(x.entry.host) &&
                               ::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
                               EntryChangeRefusal(st) == ChangeRefusal::None;
            found.push_back(std::move(x));
            continue;
        }
        UniqueFd child(::openat(fd, name, kFolderFlags));
        if (!child.Valid() || ::fstat(child.Get(), &st) != 0) {
            // No folder there any more (a link or a file in its place), or nothing at all.
            if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0)
                found.push_back(std::move(x));
            continue;
        }
        const DWORD attrs = AttributesFromStatus(x.entry.host, st, false, DosAttributesOf(child.Get()));
        x.file = attrs != FILE_ATTRIBUTE_DIRECTORY;
        x.folder = recursive_ && !(attrs & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
        if (!x.file && !x.folder)
            continue;
        if (x.folder) {
            x.dev = st.st_dev;
            x.ino = st.st_ino;
            if (held_ + keptHere < budget_) {
                x.fd = std::move(child);
                ++keptHere;
            }
        }
        found.push_back(std::move(x));
    }
    std::sort(found.begin(), found.end(),
              [](const Found& a, const Found& b) { return SearchOrderLess(a.entry.Windows(), b.entry.Windows()); });

    const std::size_t first = folders_.size();
    std::vector<Entry> files;
    files.reserve(found.size());
    for (Found& x : found) {
        if (x.folder) {
            Folder sub;
            sub.parent = i;
            sub.host = x.entry.host;
            sub.windows = folders_[i].windows + "\\" + x.entry.Windows();
            sub.dev = x.dev;
            sub.ino = x.ino;
            folders_.push_back(std::move(sub));
            if (x.fd.Valid())
                Keep(folders_.size() - 1, std::move(x.fd));
        }
        if (x.file)
            files.push_back(std::move(x.entry));
    }
    folders_[i].files = std::move(files);
    // Searched in the order appended: the first one next.
    for (std::size_t j = folders_.size(); j > first; --j)
        toList_.push_back(j - 1);
}

void FolderTreeRemoval::BuildFileList()
{
    files_.clear();
    std::size_t count = 0;
    for (const Folder& folder : folders_)
        count += folder.files.size();
    files_.reserve(count);
    for (std::size_t i = 0; i < folders_.size(); ++i)
        for (std::size_t k = 0; k < folders_[i].files.size(); ++k)
            files_.emplace_back(i, k);
}

std::string FolderTreeRemoval::FilePath(std::size_t k) const
{
    const auto [folder, index] = files_[k];
    return folders_[folder].windows + "\\" + folders_[folder].files[index].Windows();
}

const std::string& FolderTreeRemoval::FileName(std::size_t k) const
{
    return folders_[files_[k].first].files[files_[k].second].Windows();
}

void FolderTreeRemoval::DeleteFile(std::size_t k, const std::function<void()>& between)
{
    PinnedStep();
    const auto [folder, index] = files_[k];
    const int fd = Enter(folder);
    if (fd < 0) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return;
    }
    const Entry& entry = folders_[folder].files[index];
    const char* name = entry.host.c_str();
    struct stat st {};
    if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        SetLastError(errno == ENOENT ? ERROR_FILE_NOT_FOUND : ErrorFromErrno(errno));
        return;
    }
    if (S_ISDIR(st.st_mode) && entry.leftover) {
        UniqueFd leftover(::openat(fd, name, kFolderFlags));
        struct stat now {};
        if (leftover.Valid() && ::fstat(leftover.Get(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino) {
            EmptyWhole(leftover.Get(), between);
            leftover.Reset();
            if (::unlinkat(fd, name, AT_REMOVEDIR) == 0)
                return;
        }
        SetLastError(ErrorFromErrno(errno));
        return;
    }
    // Windows deletes no folder and no read-only file this way; a link goes as the link.
    if (S_ISDIR(st.st_mode) || (!S_ISLNK(st.st_mode) && !(st.st_mode & S_IWUSR))) {
        SetLastError(ERROR_ACCESS_DENIED);
        return;
    }
    if (::unlinkat(fd, name, 0) != 0)
        SetLastError(ErrorFromErrno(errno));
}

void FolderTreeRemoval::EmptyFolder(std::size_t i, const std::function<bool(const std::string&)>& keep,
                                    std::vector<LeftUnchanged>* leftUnchanged)
{
    PinnedStep();
    const int fd = Enter(i);
    if (fd >= 0) {
        std::vector<FolderEntry> entries;
        ListFolderEntries(fd, entries);
        std::vector<std::pair<std::string, std::string>> names;  // Windows name, host name
        names.reserve(entries.size());
        for (FolderEntry& e : entries)
            if (e.type != DT_DIR)
                names.emplace_back(WindowsNameOf(e.name), std::move(e.name));
        std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return SearchOrderLess(a.first, b.first); });
        for (const auto& [windows, host] : names) {
            const char* name = host.c_str();
            struct stat st {};
            if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode))
                continue;
            // Links have no attributes of their own; a plain file's are read through a
            // descriptor of it, which also clears its read-only attribute.
            bool linkToFolder = false;
            DWORD dos = 0;
            UniqueFd file;
            if (S_ISLNK(st.st_mode)) {
                struct stat target {};
                linkToFolder = ::fstatat(fd, name, &target, 0) == 0 && S_ISDIR(target.st_mode);
            } else if (S_ISREG(st.st_mode)) {
                file.Reset(::openat(fd, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
                struct stat now {};
                if (!file.Valid() || ::fstat(file.Get(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino)
                    continue;
                st = now;
                dos = DosAttributesOf(file.Get());
            }
            const DWORD attrs = AttributesFromStatus(host, st, linkToFolder, dos);
            if (attrs & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY))
                continue;
            const std::string full = folders_[i].windows + "\\" + windows;
            if (attrs & FILE_ATTRIBUTE_READONLY) {
                // Another name of a file elsewhere, or another user's file, keeps its mode: the
                // name alone goes, which changes nothing of the file behind it.
                const ChangeRefusal why = EntryChangeRefusal(st);
                if (why == ChangeRefusal::None && file.Valid()) {
                    if (::fchmod(file.Get(), (st.st_mode | S_IWUSR) & 07777) != 0)
                        continue;
                } else if (leftUnchanged) {
                    leftUnchanged->push_back({full, why});
                }
            }
            if (keep && keep(full))
                continue;
            if (::unlinkat(fd, name, 0) != 0)
                SetLastError(ErrorFromErrno(errno));
        }
    }
    // The folder's descriptor goes first: a folder removed while it is still open is kept as an
    // orphan until its last descriptor is closed, and on a journaling file system that close
    // can then wait for the journal far longer than a round of events may.
    if (folders_[i].fd.Valid()) {
        folders_[i].fd.Reset();
        --held_;
    }
    auto at = std::find_if(entered_.begin(), entered_.end(), [&](const auto& e) { return e.first == i; });
    entered_.erase(at, entered_.end());
    // The folder goes only when empty by now, and only while it is the folder that was listed.
    if (i == 0) {
        RemoveDirectory(folders_[0].windows);
    } else if (fd >= 0) {
        const int parent = Enter(folders_[i].parent);
        if (parent >= 0 && ::unlinkat(parent, folders_[i].host.c_str(), AT_REMOVEDIR) != 0)
            SetLastError(ErrorFromErrno(errno));
    }
}

}  // namespace win
