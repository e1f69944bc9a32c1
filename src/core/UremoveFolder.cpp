#include "UremoveFolder.h"

#include <algorithm>
#include <filesystem>

#include "Attributes.h"
#include "FileSearch.h"
#include "Files.h"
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

// A folder link is no file to DeleteFile: it goes as a folder.
void DeleteFileOrLink(const std::string& path)
{
    if (win::DeleteFile(path))
        return;
    win::DWORD error = win::GetLastError();
    win::DWORD attrs = win::GetFileAttributes(path);
    if (attrs != win::INVALID_FILE_ATTRIBUTES && (attrs & win::FILE_ATTRIBUTE_DIRECTORY) &&
        (attrs & win::FILE_ATTRIBUTE_REPARSE_POINT)) {
        win::RemoveDirectory(path);
        return;
    }
    win::SetLastError(error);
}

void RemoveFolder(const std::string& path, bool recursive) { RemoveFolderTree(path, recursive, true, nullptr); }

void RemoveFolderTree(const std::string& path, bool recursive, bool removeRoot,
                      const std::vector<std::string>* keepList)
{
    if (!RemovableFolder(path))
        return;
    std::string root = StripTrailingBackslashes(path);
    std::vector<std::string> folders{root};
    if (recursive)
        ListSubDirsRecursive(root, folders);

    // The whole list first: deleting changes what a search would find.
    std::vector<std::string> files;
    for (const auto& folder : folders) {
        std::vector<std::string> names;
        ListFilesInDir(folder + "\\", names);
        for (const auto& name : names)
            files.push_back(folder + "\\" + name);
    }
    for (const auto& file : files)
        if (!NameInList(win::ExtractFileName(file), keepList))
            DeleteFileOrLink(file);

    if (!removeRoot)
        folders.erase(folders.begin());
    for (auto it = folders.rbegin(); it != folders.rend(); ++it)
        DeleteFolderFiles(*it, removeRoot);
}

void DeleteFolderFiles(const std::string& path, bool removeFolder) { DeleteFilesInFolder(path, removeFolder, nullptr); }

void DeleteFilesInFolder(const std::string& path, bool removeFolder, const std::vector<std::string>* keepList)
{
    if (!RemovableFolder(path))
        return;
    std::string folder = StripTrailingBackslashes(path);
    for (const auto& name : FindFileNames(folder + "\\*.*")) {
        std::string full = folder + "\\" + name;
        win::DWORD attrs = win::GetFileAttributes(full);
        if (attrs != win::INVALID_FILE_ATTRIBUTES && (attrs & win::FILE_ATTRIBUTE_READONLY)) {
            attrs &= ~win::FILE_ATTRIBUTE_READONLY;
            win::SetFileAttributes(full, attrs == 0 ? win::FILE_ATTRIBUTE_NORMAL : attrs);
        }
        if (!NameInList(full, keepList))
            DeleteFileOrLink(full);
    }
    // Goes only when empty by now; a folder that still holds something stays.
    win::RemoveDirectory(folder);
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
