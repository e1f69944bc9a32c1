// Pinned folders: work below a folder that other users may change while the program works in
// it goes through a descriptor of the folder, never through a path looked up again.
#pragma once
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace win {

// A descriptor, closed with the object.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    int Release();
    void Reset(int fd = -1);

private:
    int fd_ = -1;
};

// "/proc/self/fd/N": a path that reaches exactly the object the descriptor holds, whatever is
// renamed or swapped around it since it was opened.
std::string DescriptorPath(int fd);

// Pins a folder (a Windows path) for as long as the object lives: the folder is opened now,
// from its drive's folder down, level by level, with no link followed. While it is pinned, every
// operation of this layer on a path below it (and on the folder itself) starts from that
// descriptor and opens each level below it without following a link: a level that is a link,
// or has been turned into one since, is never entered; an operation that removes it removes the
// link itself. Pins nest; the longest one that holds a path counts.
class FolderPin {
public:
    // How the folder itself is reached when it is pinned.
    enum class Reach {
        NoLinks,          // level by level from its drive's folder, no link followed
        ResolvedNow,      // as the host resolves the path at this moment, links followed: the
                          // folder found now stays the one pinned, whatever the path leads to later
    };
    explicit FolderPin(const std::string& windowsFolder, Reach reach = Reach::NoLinks);
    ~FolderPin();
    FolderPin(const FolderPin&) = delete;
    FolderPin& operator=(const FolderPin&) = delete;

    // False (with the last error set when it was made) when the folder could not be opened:
    // missing, not a folder, or (NoLinks) a link on the way.
    bool Pinned() const { return id_ != 0; }
    // The folder's descriptor while pinned, else -1.
    int Descriptor() const;

private:
    unsigned id_ = 0;
};

// Where an operation on a Windows path acts: a folder descriptor and a name in it. Below a pin
// the folder is opened from the pin without following links and the name is the entry's host
// name; elsewhere the folder is AT_FDCWD and the name the whole host path, looked up as the host
// does (links followed on the way).
struct HostPlace {
    int dir = AT_FDCWD;
    std::string name;
    std::string host;          // the whole host path, for messages and error codes
    bool pinned = false;
    bool pinRoot = false;      // the pinned folder itself; dir is then its parent
    int pinFd = -1;            // the pinned folder's descriptor when pinRoot
    bool found = false;        // status holds the entry's lstat
    struct stat status {};
    std::vector<UniqueFd> opened;  // descriptors opened on the way, closed with the place
};

// The names in an open folder (any descriptor of it, O_PATH too), "." and ".." left out,
// appended to names; the descriptor stays open. False when the folder could not be read whole.
bool ListFolderNames(int folder, std::vector<std::string>& names);

// One entry of an open folder as the folder lists it: its host name and the type the listing
// gives (DT_REG, DT_DIR, DT_LNK, ...; DT_UNKNOWN where the file system does not say).
struct FolderEntry {
    std::string name;
    unsigned char type = 0;
};
// The entries of an open folder (any descriptor of it), "." and ".." left out, appended to
// entries; the descriptor stays open and, when it was opened for reading, is left at its end.
// False when the folder could not be read whole.
bool ListFolderEntries(int folder, std::vector<FolderEntry>& entries);

// Locates a Windows path; false with the last error set when the path cannot be mapped, or
// when below a pin a level on the way is missing (ERROR_PATH_NOT_FOUND) or is not a plain
// folder (a link, a file: ERROR_ACCESS_DENIED).
bool LocatePath(const std::string& windowsPath, HostPlace& place);

// Opens the place's entry itself as a folder for reading (the pinned folder by its own
// descriptor); links are not followed below a pin. -1 with errno set.
int OpenPlaceFolder(const HostPlace& place, int flags = 0);

// The seam where tests change a pinned folder between two steps of the work in it: the function
// runs before every lookup below a pin (and before a new staging folder is opened and before each
// move out of one). nullptr
// removes it.
void SetPinnedStepHook(std::function<void()> hook);
// Runs the hook, if any; the layer calls it before each step below a pin.
void PinnedStep();

// Whether a Windows path lies at or below a pinned folder.
bool IsPinned(const std::string& windowsPath);

// Why this program leaves an entry's mode, ACL and attributes alone, judged from its status:
// what is not a folder and has a second name is another name of a file elsewhere (a hard
// link), what belongs to another user is theirs (only this program's user and the system
// count as its own), and only folders and plain files are opened to be changed.
enum class ChangeRefusal {
    None,
    HardLink,
    OtherOwner,
    NotFileOrFolder,
};
ChangeRefusal EntryChangeRefusal(const struct stat& status);
// The reason in words, for a log line: "it is a hard link (another name of a file elsewhere)".
const char* ChangeRefusalText(ChangeRefusal why);
// An entry that a walk left as it was, and why.
struct LeftUnchanged {
    std::string path;  // its Windows path
    ChangeRefusal why;
};

}  // namespace win
