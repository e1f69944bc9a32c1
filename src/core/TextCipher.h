// Text cipher for setup.cfg lines, manifest texts and the archive password.
#pragma once
#include <string>

// Stored text: digits and upper-case letters only (one letter case, no blank, no "=",
// never ";" or "[" first), so it stands as an ini section name, key name or value.
// The same text always gives the same stored text; every byte string round-trips.
class TTextCipher {
public:
    std::string EncipherString(const std::string& plain) const;
    // Text that no encipherment produced comes back unchanged.
    std::string DecipherString(const std::string& stored) const;
    // True when the text is something EncipherString can have produced.
    bool IsStoredText(const std::string& stored) const;
};

std::string EncipherString(const std::string& plain);
std::string DecipherString(const std::string& stored);
