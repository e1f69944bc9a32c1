/*
 * Runs lnkinfo through the shell and turns its report into a map from trimmed field name to the
 * text after the first ": ". Lines without that separator are skipped, and a later line with the
 * same name replaces an earlier one.
 */
#include "Lnkinfo.h"

#include <cstdio>
#include <cstdlib>

// system returns 0 only when command -v finds the tool.
bool HaveLnkinfo() { return std::system("command -v lnkinfo >/dev/null 2>&1") == 0; }

std::map<std::string, std::string> Lnkinfo(const std::filesystem::path& file)
{
    std::map<std::string, std::string> fields;
    // With 2>&1, error messages are read too and parsed like any other line.
    std::string cmd = "lnkinfo '" + file.string() + "' 2>&1";
    FILE* f = ::popen(cmd.c_str(), "r");
    if (!f)
        return fields;
    char buf[2048];
    while (std::fgets(buf, sizeof(buf), f)) {
        std::string line = buf;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        auto colon = line.find(": ");
        if (colon == std::string::npos)
            continue;
        std::string key = line.substr(0, colon);
        key.erase(0, key.find_first_not_of("\t "));
        key.erase(key.find_last_not_of("\t ") + 1);
        fields[key] = line.substr(colon + 2);
    }
    ::pclose(f);
    return fields;
}
