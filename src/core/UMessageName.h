// Names from outside (manifest file names and sections, paths, server answers) inside log lines
// and message boxes.
#pragma once
#include <cstddef>
#include <string>

// A name longer than this is shown shortened.
constexpr std::size_t NameInMessageLimit = 260;

// The name as a message shows it: whole up to NameInMessageLimit bytes; a longer one as its
// beginning, "..." and its end, at most NameInMessageLimit bytes in all. A message that names
// a megabyte-long file thus still says what happened and why, and the end keeps the extension.
// Cut only between characters of UTF-8.
std::string NameInMessage(const std::string& name);

// The first n bytes of a text, less the bytes of a UTF-8 character that n would split.
std::string TextBeginning(const std::string& text, std::size_t n);
