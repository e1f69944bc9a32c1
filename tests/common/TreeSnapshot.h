// Test helper: every entry below a host folder, so "nothing changed outside" is one comparison.
#pragma once
#include <filesystem>
#include <map>
#include <set>
#include <string>

// Relative paths, links not followed: "dir/", "link@", "file".
std::set<std::string> Snapshot(const std::filesystem::path& root);

// The same with what each entry holds: a file's mode, link count and bytes, a link's target, a
// folder's mode. Nothing below `skip` (the folder a run may change) is taken.
std::map<std::string, std::string> ContentSnapshot(const std::filesystem::path& root,
                                                   const std::filesystem::path& skip = {});
