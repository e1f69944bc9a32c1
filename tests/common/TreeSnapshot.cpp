#include "TreeSnapshot.h"

namespace fs = std::filesystem;

std::set<std::string> Snapshot(const fs::path& root)
{
    std::set<std::string> out;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(root, ec)))
        return out;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        std::string rel = it->path().lexically_relative(root).string();
        if (it->is_symlink())
            rel += "@";
        else if (it->is_directory())
            rel += "/";
        out.insert(rel);
    }
    return out;
}
