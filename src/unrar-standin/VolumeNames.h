// Names of the next volume of a set, in both naming schemes.
#pragma once
#include <string>
#include <vector>

namespace standin {

// "x.part1.rar" -> "x.part2.rar", "x.part09.rar" -> "x.part10.rar".
// Without digits before the extension there is no such name and the result is empty.
std::string nextNewStyleName(const std::string& path);

// "x.rar" -> "x.r00", "x.r00" -> "x.r01", "x.r99" -> "x.s00"; letter case kept.
std::string nextOldStyleName(const std::string& path);

// The names to try for the volume after `path`, the scheme the archive declares first.
std::vector<std::string> nextVolumeCandidates(const std::string& path, bool newNumbering);

}  // namespace standin
