#include "URelativeName.h"

#include "Machine.h"

bool IsSafeRelativeName(const std::string& name)
{
    if (name.empty() || name[0] == '\\' || name[0] == '/')
        return false;
    bool anyComponent = false;
    std::string part;
    // Walks one character past the end so the last component is judged like the others.
    for (std::size_t i = 0; i <= name.size(); ++i) {
        char c = i < name.size() ? name[i] : '\\';
        if (c != '\\' && c != '/') {
            if (win::IsForbiddenNameChar(static_cast<unsigned char>(c)))
                return false;
            part += c;
            continue;
        }
        if (!part.empty() && part != ".") {
            // Windows drops trailing dots and blanks, so "..", "..." and ". ." all climb or stay.
            if (part.find_first_not_of(". ") == std::string::npos)
                return false;
            anyComponent = true;
        }
        part.clear();
    }
    return anyComponent;
}

bool IsSafeSingleName(const std::string& name)
{
    return name.find_first_of("\\/") == std::string::npos && name != "." && IsSafeRelativeName(name);
}
