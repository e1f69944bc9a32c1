// Letter-case rules of Windows names: ASCII letters compared and folded without regard to case.
#pragma once
#include <string>

namespace win {

inline char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

inline bool EqualNoCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (FoldAscii(a[i]) != FoldAscii(b[i]))
            return false;
    return true;
}

inline std::string LowerAscii(std::string s)
{
    for (char& c : s)
        c = FoldAscii(c);
    return s;
}

}  // namespace win
