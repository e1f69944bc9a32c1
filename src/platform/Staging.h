// Staging folders: an extractor writes into a private folder inside the folder it fills, and
// what it made is judged there and moved in through descriptors.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Pinned.h"

namespace win {

// A folder that only this program can enter (mode 0700), made inside a folder that other users
// may change, on the same file system, so that what an extractor writes there can be judged
// before it is moved in, and cannot be changed by anyone in between.
//
// The folder is held by a descriptor: extractors reach it through a /proc path of that
// descriptor, which no rename of a folder above it can redirect. Its name holds a colon, so no
// name that passes the name rule can be it; a run that was killed leaves one behind, and the next
// staging folder made in the same folder removes it first.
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
    // The staging folder's path for this process and for a process it starts.
    std::string PathHere() const;
    std::string PathForChild() const;
    // Runs the work with the staging folder as the current folder, where "." reaches it: the
    // UnRAR library makes no links at all below a path that passes through /proc. The current
    // folder comes back afterwards, also when the work throws. False when it could not be
    // entered (the work then does not run).
    bool RunInside(const std::function<void()>& work) const;

    // Moves everything staged into the folder and says whether all of it moved. Refused, and
    // left to be removed with the staging folder:
    // - an entry whose Windows name (relative to the folder, levels joined with '\') the given
    //   rule refuses, with everything below it; and one named like a staging folder;
    // - anything but a folder, a file or a symbolic link;
    // - a file that shares its data with a file outside the staging folder (a hard link);
    // - a symbolic link that is absolute, or that leads out of the folder once moved in,
    //   resolved together with the links it passes through (those staged and those already in
    //   the folder);
    // - an entry that would land on or pass through a link already in the folder, or whose
    //   place holds something of the other kind (a file where a folder goes, or the reverse).
    // A file or link replaces a file of its name; a folder merges into a folder of its name.
    // win::PinnedStep() runs before each entry moves.
    bool MoveIn(const std::function<bool(const std::string&)>& nameAllowed);

    // The staged entries the last MoveIn refused, by host name relative to the staging folder.
    const std::vector<std::string>& Refused() const { return refused_; }

    // Whether a host name of one level is a staging folder's.
    static bool IsStagingName(const std::string& hostName);

private:
    std::unique_ptr<FolderPin> ownPin_;
    UniqueFd folder_;  // the folder it fills
    UniqueFd stage_;
    std::string name_;
    std::vector<std::string> refused_;
};

}  // namespace win
