// Test helper: every entry below a host folder, so "nothing changed outside" is one comparison.
#pragma once
#include <filesystem>
#include <set>
#include <string>

// Relative paths, links not followed: "dir/", "link@", "file".
std::set<std::string> Snapshot(const std::filesystem::path& root);
