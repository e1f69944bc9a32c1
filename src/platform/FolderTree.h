// Folder trees removed through descriptors: a tree listed once, its files deleted, then each
// folder emptied and removed from the deepest up, every entry reached from the descriptor of
// the folder that holds it.
#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "Pinned.h"
#include "WinTypes.h"

namespace win {

// A folder (a Windows path) and, when listed recursively, every folder below it, as the folder
// removal lists them: the folder list holds the folder, then each folder's subfolders appended
// after it, in the order a search gives them (SearchOrderLess), then searched in the order
// appended, so every folder comes after its parent. Hidden and system folders are not entered,
// and a link is never followed. The file list holds, folder by folder in folder-list order,
// every entry whose attributes are not exactly the directory attribute: files of every
// attribute, links (to folders too) and folders with a further attribute (read-only, hidden,
// system, archive).
//
// The folder is opened once, below a pin from the pin without following a link, elsewhere as
// the host does; every folder below it is opened from its parent's descriptor without following
// a link, and its entries are listed, judged and deleted relative to it. Descriptors are held
// from the listing on as far as the process's descriptor limit allows; a folder whose
// descriptor was not kept is entered again from its parent's and must be the very folder that
// was listed (device and inode), or it is left alone, with everything below it.
//
// Work goes step by step, so that the caller can process window messages between the steps;
// PinnedStep() runs before each.
class FolderTreeRemoval {
public:
    // removeStagingLeftovers: a folder directly in the root whose name is a staging folder's
    // (StagingFolder::IsStagingName) and that belongs to this program's user is what a killed
    // extraction left: it is listed among the root's files, as a hidden folder is, and
    // DeleteFile removes it with everything in it.
    FolderTreeRemoval(const std::string& windowsFolder, bool recursive, bool removeStagingLeftovers = false);
    ~FolderTreeRemoval();
    FolderTreeRemoval(const FolderTreeRemoval&) = delete;
    FolderTreeRemoval& operator=(const FolderTreeRemoval&) = delete;

    // False (last error set) when the folder could not be opened.
    bool Opened() const { return !folders_.empty(); }

    // Lists the next folder, in the order the recursive search takes them; false once every
    // folder has been listed. The file list is complete after that.
    bool ListNextFolder();

    std::size_t FolderCount() const { return folders_.size(); }
    // The Windows path of folder i of the folder list (the root first, as it was given).
    const std::string& FolderPath(std::size_t i) const { return folders_[i].windows; }

    std::size_t FileCount() const { return files_.size(); }
    // The Windows path and the bare Windows name of entry k of the file list, and the index of
    // its folder in the folder list.
    std::string FilePath(std::size_t k) const;
    const std::string& FileName(std::size_t k) const;
    std::size_t FileFolder(std::size_t k) const { return files_[k].first; }

    // Deletes entry k of the file list as a Windows DeleteFile does, links removed as links (a
    // folder link too): a read-only file (one its owner may not write) and a folder stay, with
    // ERROR_ACCESS_DENIED as the last error, and so does what cannot be deleted, with the
    // delete's error. A staging leftover goes whole; between runs after each entry removed in it.
    void DeleteFile(std::size_t k, const std::function<void()>& between = nullptr);

    // Deletes the entries still in folder i that a search for files finds (neither hidden,
    // system nor folders; links to files included), in search order, unless keep (given the
    // entry's Windows path) says to keep it; a read-only one gets its owner's write permission
    // back first, except where EntryChangeRefusal refuses the change: such an entry keeps its
    // mode, only its name is deleted, and it is appended to leftUnchanged when given. Then
    // removes the folder when it is empty by then. The folder's descriptor is let go.
    void EmptyFolder(std::size_t i, const std::function<bool(const std::string&)>& keep = nullptr,
                     std::vector<LeftUnchanged>* leftUnchanged = nullptr);

private:
    struct Entry {
        std::string host;     // name in its folder
        std::string windows;  // its Windows name where that is not the host name
        bool leftover = false;
        const std::string& Windows() const { return windows.empty() ? host : windows; }
    };
    struct Folder {
        std::size_t parent;
        std::string host;
        std::string windows;  // Windows path
        dev_t dev = 0;
        ino_t ino = 0;
        UniqueFd fd;
        bool gone = false;       // not the folder that was listed any more
        std::vector<Entry> files;
    };
    // The folder's descriptor, entering it again where it was let go; -1 when it cannot be.
    int Enter(std::size_t i);
    void Keep(std::size_t i, UniqueFd fd);
    void ListFolder(std::size_t i);
    void BuildFileList();

    std::vector<Folder> folders_;
    std::vector<std::size_t> toList_;  // the folders still to be listed, the next last
    std::vector<std::pair<std::size_t, std::size_t>> files_;  // (folder, index in its files)
    // Descriptors of folders entered again that were not kept: the path down to the last one.
    std::vector<std::pair<std::size_t, UniqueFd>> entered_;
    std::size_t held_ = 0;
    std::size_t budget_ = 0;
    bool recursive_;
    bool leftovers_;
};

}  // namespace win
