#include "UremoveFolder.h"

#include <algorithm>
#include <filesystem>

#include "Attributes.h"
#include "FileSearch.h"
#include "Files.h"
#include "FolderTree.h"
#include "LastError.h"
#include "Machine.h"

namespace {

std::string StripTrailingBackslashes(std::string path)
{
    while (!path.empty() && (path.back() == '\\' || path.back() == '/'))
        path.pop_back();
    return path;
}

// An empty path would mean the root of the current drive, and a drive root is no folder to
// remove: either would empty a whole drive. A path that leads nowhere has nothing to remove.
bool RemovableFolder(const std::string& path)
{
    std::string p = StripTrailingBackslashes(path);
    if (p.empty() || (p.size() == 2 && p[1] == ':'))
        return false;
    auto host = win::ToHostPath(p);
    if (!host)
        return false;
    std::filesystem::path h = host->lexically_normal();
    return h != h.root_path() && !win::IsDriveFolder(h);
}

}  // namespace

void RemoveFolder(const std::string& path, bool recursive) { RemoveFolderTree(path, recursive, true, nullptr); }

void RemoveFolderTree(const std::string& path, bool recursive, bool removeRoot,
                      const std::vector<std::string>* keepList)
{
    if (!RemovableFolder(path))
        return;
    // The whole list first: deleting changes what a search would find.
    win::FolderTreeRemoval tree(StripTrailingBackslashes(path), recursive);
    if (!tree.Opened())
        return;
    while (tree.ListNextFolder()) {
    }
    for (std::size_t k = 0; k < tree.FileCount(); ++k)
        if (!NameInList(tree.FileName(k), keepList))
            tree.DeleteFile(k);
    // Every folder after all folders below it, the root last (when it goes at all).
    for (std::size_t i = tree.FolderCount(); i > (removeRoot ? 0 : 1); --i)
        tree.EmptyFolder(i - 1);
}

void DeleteFolderFiles(const std::string& path, bool removeFolder) { DeleteFilesInFolder(path, removeFolder, nullptr); }

void DeleteFilesInFolder(const std::string& path, bool removeFolder, const std::vector<std::string>* keepList)
{
    if (!RemovableFolder(path))
        return;
    win::FolderTreeRemoval folder(StripTrailingBackslashes(path), false);
    if (folder.Opened())
        folder.EmptyFolder(0, [keepList](const std::string& full) { return NameInList(full, keepList); });
}

void ListFolder(const std::string& folder, std::vector<std::string>* subDirs, std::vector<std::string>* fileNames)
{
    win::TSearchRec rec;
    if (win::FindFirst(folder + "\\*.*", win::faAnyFile, rec) != 0)
        return;
    do {
        // "." and ".." name the folder and its parent, never an entry of it.
        if (rec.Name == "." || rec.Name == "..")
            continue;
        if (fileNames && rec.Attr != win::faDirectory)
            fileNames->push_back(rec.Name);
        // A folder link leads out of the tree (or round in a loop): it is removed as the
        // link among its parent's files, and nothing behind it is ever listed.
        if (subDirs && (rec.Attr & win::faDirectory) &&
            !(rec.Attr & (win::faHidden | win::faSysFile | win::faSymLink)))
            subDirs->push_back(folder + "\\" + rec.Name);
    } while (win::FindNext(rec) == 0);
}

void ListFilesInDir(const std::string& folder, std::vector<std::string>& list)
{
    ListFolder(folder.substr(0, folder.size() - 1), nullptr, &list);
}

void ListSubDirs(const std::string& folder, std::vector<std::string>& list) { ListFolder(folder, &list, nullptr); }

void ListSubDirsRecursive(const std::string& folder, std::vector<std::string>& list, const FolderSearched& searched)
{
    std::size_t first = list.size();
    if (searched) {
        std::vector<std::string> fileNames;
        ListFolder(folder, &list, &fileNames);
        searched(folder, fileNames);
    } else {
        ListSubDirs(folder, list);
    }
    std::size_t last = list.size();
    for (std::size_t i = first; i < last; ++i) {
        std::string sub = list[i];
        ListSubDirsRecursive(sub, list, searched);
    }
}

bool NameInList(const std::string& name, const std::vector<std::string>* keepList)
{
    return keepList && std::find(keepList->begin(), keepList->end(), name) != keepList->end();
}

std::vector<std::string> FindFileNames(const std::string& mask)
{
    std::vector<std::string> names;
    win::TSearchRec rec;
    if (win::FindFirst(mask, win::faReadOnly | win::faArchive | win::faNormal | win::faSymLink, rec) != 0)
        return names;
    do {
        names.push_back(rec.Name);
    } while (win::FindNext(rec) == 0);
    return names;
}
