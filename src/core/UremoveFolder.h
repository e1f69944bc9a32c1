// Folder removal: a folder with everything below it, or the plain files of one folder, deleted
// without asking and without reporting. What cannot be deleted stays.
#pragma once
#include <functional>
#include <string>
#include <vector>

// RemoveFolderTree(path, recursive, true, no keep list).
void RemoveFolder(const std::string& path, bool recursive);

// Deletes every file of the folder (and, when recursive, of every folder below it) whose bare
// name is not in the keep list, then empties and removes the folders from the deepest up; the
// root goes only when removeRoot is set. Hidden and system folders are not entered, and a
// folder link is removed as the link, never followed. An empty path or a drive root does
// nothing. The tree is listed once and worked through descriptors (win::FolderTreeRemoval).
void RemoveFolderTree(const std::string& path, bool recursive, bool removeRoot,
                      const std::vector<std::string>* keepList);

// DeleteFilesInFolder(path, removeFolder, no keep list).
void DeleteFolderFiles(const std::string& path, bool removeFolder);

// Deletes the folder's plain files (read-only ones after clearing that attribute; hidden and
// system ones are left) unless their full path is in the keep list, then removes the folder
// when it is empty by then. A hard link or another user's file keeps its mode: only its name
// is deleted.
void DeleteFilesInFolder(const std::string& path, bool removeFolder, const std::vector<std::string>* keepList);

// Appends the bare name of every entry of the folder (given with its trailing backslash)
// except plain folders: files of every attribute, and folders that carry any further attribute
// (read-only, hidden, system, archive, or a folder link).
void ListFilesInDir(const std::string& folder, std::vector<std::string>& list);

// Appends folder + "\" + name for every subfolder of the folder itself. Hidden and system
// folders are left out, and so are folder links.
void ListSubDirs(const std::string& folder, std::vector<std::string>& list);

// Both listings of one folder (given without a trailing backslash) from one search; either
// list may be absent.
void ListFolder(const std::string& folder, std::vector<std::string>* subDirs, std::vector<std::string>* fileNames);

// Called after each folder's search with the folder and what ListFilesInDir gives for it.
using FolderSearched = std::function<void(const std::string& folder, const std::vector<std::string>& fileNames)>;

// ListSubDirs at every depth: each folder's subfolders are appended after the folder's whole
// level, then searched in the order appended, so every folder comes after its parent. With
// searched given, each folder's file names come from the same search (a long listing can also
// keep a window alive from it).
void ListSubDirsRecursive(const std::string& folder, std::vector<std::string>& list,
                          const FolderSearched& searched = nullptr);

// True when the list is given and holds the name exactly (letter case counts).
bool NameInList(const std::string& name, const std::vector<std::string>* keepList);

// The names of the files matching the mask that are neither hidden, system nor folders.
std::vector<std::string> FindFileNames(const std::string& mask);
