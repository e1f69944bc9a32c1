// Test helper: reads a shortcut file back with the independent reader lnkinfo.
#pragma once
#include <filesystem>
#include <map>
#include <string>

bool HaveLnkinfo();

// The "Name : value" lines of lnkinfo's report on a link file.
std::map<std::string, std::string> Lnkinfo(const std::filesystem::path& file);
