// Staging folders: an extractor writes into a private folder inside the folder it fills, and
// what it made is judged there and moved in through descriptors.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Handles.h"
#include "Pinned.h"

namespace win {

// A folder that only this program can enter (mode 0700), made inside a folder that other users
// may change, on the same file system, so that what an extractor writes there can be judged
// before it is moved in, and cannot be changed by anyone in between.
//
// The folder is held by a descriptor, which no rename of a folder above it can redirect. Its
// name is a fixed prefix with a colon, so no name that passes the name rule can be it, and a
// random part nobody can guess, so nobody can take it first. The descriptor holds a lock for
// the folder's lifetime: a folder of that name whose lock can be taken is what a killed run
// left, and the next staging folder made in the same folder removes it first.
class StagingFolder {
public:
    // Makes the staging folder inside the folder (a Windows path), which is made first when it
    // is missing. The folder is reached through the pin that holds it, else through a pin of
    // its own for the staging folder's lifetime.
    explicit StagingFolder(const std::string& windowsFolder);
    // Removes the staging folder with whatever is still in it.
    ~StagingFolder();
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;

    // False (last error set) when the staging folder could not be made.
    bool Ready() const { return stage_.Valid(); }
    // The staging folder's path for this process.
    std::string PathHere() const;
    // Makes a symbolic link of one level in the staging folder (an extractor reads a file it
    // names by its descriptor's path through it), and removes such a link again. The link is
    // made and removed relative to the staging folder's descriptor.
    bool MakeLink(const std::string& name, const std::string& target) const;
    void RemoveLink(const std::string& name) const;
    // Runs the work with the staging folder as the current folder, where "." reaches it: the
    // UnRAR library makes no links at all below a path that passes through /proc. The current
    // folder comes back afterwards, also when the work throws. False when it could not be
    // entered (the work then does not run).
    bool RunInside(const std::function<void()>& work) const;
    // Starts a host program (an argument vector as given) with the staging folder, entered by
    // its descriptor, as its current folder, so that "." reaches it; what the program writes to
    // its standard output and error is kept for Output(). False (last error set) when it could
    // not be started.
    bool StartInside(const std::vector<std::string>& argv, PROCESS_INFORMATION& info);
    // What the last program started inside wrote (its first and last MiB when it wrote more).
    std::string Output() const;

    // Moves everything staged into the folder, or nothing: each entry is judged before the
    // first one moves, and when one is refused nothing moves in. Refused:
    // - an entry whose Windows name (relative to the folder, levels joined with '\') the given
    //   rule refuses, with everything below it; and one named like a staging folder;
    // - anything but a folder, a file or a symbolic link;
    // - a file that shares its data with a file outside the staging folder (a hard link);
    // - an entry that would land on or pass through a link already in the folder, or whose
    //   place holds something of the other kind (a file where a folder goes, or the reverse);
    // - a symbolic link that is absolute, or that leads out of the folder once moved in,
    //   resolved together with the links it passes through (those staged and those already in
    //   the folder; below a level that stays a file, or whose staged entry is refused, only
    //   what is in the folder counts).
    // A file or link replaces a file of its name; a folder merges into a folder of its name.
    // win::PinnedStep() runs before each entry moves. True when everything moved in; false when
    // something was refused (nothing moved), the staged files could not be read whole (nothing
    // moved), or a move failed (what moved before stays; MoveError() says why).
    bool MoveIn(const std::function<bool(const std::string&)>& nameAllowed);

    // The staged entries the last MoveIn refused or could not move, by host name relative to
    // the staging folder.
    const std::vector<std::string>& Refused() const { return refused_; }
    // The Windows error of the last MoveIn's first move or read that failed; 0 when none did
    // (a refusal by the rules is no error).
    DWORD MoveError() const { return moveError_; }

    // Whether a host name of one level is a staging folder's.
    static bool IsStagingName(const std::string& hostName);

    // Removes from a pinned folder (a Windows path) what killed runs left: every entry with a
    // staging folder's name but those a live staging folder holds, as a tree, through
    // descriptors, links removed as links, whoever made it. Nothing when the folder is not
    // pinned or cannot be read.
    static void RemoveLeftovers(const std::string& windowsFolder);

private:
    std::unique_ptr<FolderPin> ownPin_;
    UniqueFd folder_;  // the folder it fills
    UniqueFd stage_;   // holds the lock
    UniqueFd output_;  // what the program started inside wrote
    std::string name_;
    std::vector<std::string> refused_;
    DWORD moveError_ = 0;
};

// The seam where tests choose the random part of the next staging folders' names; nullptr
// puts the random source back.
void SetStagingNameSource(std::function<std::string()> source);

}  // namespace win
