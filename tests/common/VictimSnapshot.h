// Test helper: what another user's files outside the folder a run works in hold, so that
// "nothing outside changed" is one comparison: contents, modes, link counts, owners and ACLs.
#pragma once
#include <filesystem>
#include <map>
#include <string>

// ContentSnapshot (TreeSnapshot.h) of the folder and everything below it, each entry with its
// owner, its group and its ACL (a folder's default ACL too) added; the folder itself as ".".
std::map<std::string, std::string> VictimSnapshot(const std::filesystem::path& root);
