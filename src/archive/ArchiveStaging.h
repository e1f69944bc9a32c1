// Extraction of an install archive through a staging folder inside the install folder.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ExtractResult.h"
#include "WinTypes.h"

class TCheckedFile;

namespace win {
class StagingFolder;
}

// Makes a private staging folder inside InstallDir (InstallDir is made when missing), lets the
// extractor fill it through the staging folder's paths, then moves into InstallDir what it
// made, whole or not at all: nothing when the extractor says the archive did not come out
// whole (its result comes back as it is), nothing when an entry fails the name rule
// (IsSafeRelativeName on each entry's Windows name) or the link rules of
// win::StagingFolder::MoveIn. The files already in InstallDir then stay as they were. Whole
// only when everything moved in; the reason says why not. No extractor runs when no staging
// folder could be made. The staging folder is gone afterwards, also when the extractor throws.
ExtractResult ExtractThroughStaging(const std::function<ExtractResult(win::StagingFolder&)>& extract);

// Why a move-in did not bring everything in, as a sentence: a full disk, the entries refused
// (host names relative to the staging folder, as StagingFolder::Refused gives them), or the
// system's reason for a move or read that failed (error 0: none).
std::string MoveInFailureReason(win::DWORD error, const std::vector<std::string>& refused);

// Links in a staging folder through which an extractor reads files that were opened and checked
// beforehand (an archive and its volumes), by their descriptors: an extractor that opens names
// reads exactly those files, whatever is swapped in the folder they came from. Each link is the
// file's name after a prefix with a colon, which no entry that moves in can have; the links go
// before anything moves in, and with the object.
class StagedVolumes {
public:
    // folder: the Windows folder (with its trailing backslash) that further volumes are opened
    // in, beside the first.
    StagedVolumes(const win::StagingFolder& staging, std::string folder);
    ~StagedVolumes();
    StagedVolumes(const StagedVolumes&) = delete;
    StagedVolumes& operator=(const StagedVolumes&) = delete;

    // Links the name to the checked file, for this program and for the programs it starts; the
    // link's name relative to the staging folder, or empty when it cannot be made.
    std::string Link(const std::string& name, const TCheckedFile& file);
    // An extractor asks for a further volume by the name it derived from a link's name: the
    // volume is opened beside the first (a plain file, no link followed below a pinned folder,
    // copied first where another user could change it) and linked under that name. False when it
    // cannot be; Refusal() then says why when the volume is there but cannot be used.
    bool Supply(const std::string& asked);
    // For the first volume of a split set ("name.001"): links "name.002", "name.003", ... as long
    // as they are there, so that an extractor that looks for them by name finds them. False when
    // one is there but cannot be used (Refusal() says why).
    bool LinkSplitSet(const std::string& firstName);
    void Remove();
    const std::string& Refusal() const { return refusal_; }

private:
    // Opens the volume named name beside the first and links it; 0 linked, 1 not there, -1 there
    // but refused.
    int OpenAndLink(const std::string& name);

    const win::StagingFolder& staging_;
    std::string folder_;
    std::vector<std::string> links_;
    std::vector<std::unique_ptr<TCheckedFile>> volumes_;
    std::string refusal_;
};
