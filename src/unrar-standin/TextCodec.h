// Name conversions between the archive's encodings, UTF-8 and wchar_t (UTF-32 on Linux).
#pragma once
#include <cstddef>
#include <string>

namespace standin {

std::string utf8FromUtf16(const std::u16string& s);
std::string utf8FromWide(const wchar_t* s);
std::wstring wideFromUtf8(const std::string& s);
bool isValidUtf8(const std::string& s);
// An 8-bit name without a declared encoding: kept when it is UTF-8, else read as Latin-1.
std::string utf8FromLegacy(const std::string& s);

// Copies `s` into `dst` of `size` characters, cut at a character boundary, zero-terminated.
void copyUtf8(char* dst, std::size_t size, const std::string& s);
void copyWide(wchar_t* dst, std::size_t size, const std::string& utf8);

}  // namespace standin
