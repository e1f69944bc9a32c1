/*
 * Records a folder tree as data that compares in one step: Snapshot gives the set of relative
 * entry names with a suffix marking links and folders, and ContentSnapshot maps each name to its
 * mode, type and contents. Both walk without descending through links and give an empty result for
 * a missing root; an iteration error ends the walk and leaves what was gathered so far.
 */
#include "TreeSnapshot.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

std::set<std::string> Snapshot(const fs::path& root)
{
    std::set<std::string> out;
    std::error_code ec;
    // A root that does not exist gives an empty result instead of an iterator error.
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

std::map<std::string, std::string> ContentSnapshot(const fs::path& root, const fs::path& skip)
{
    std::map<std::string, std::string> out;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(root, ec)))
        return out;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!skip.empty() && it->path() == skip) {
            // Leaves out the skipped folder itself as well as everything below it.
            it.disable_recursion_pending();
            continue;
        }
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0)
            continue;
        std::string rel = it->path().lexically_relative(root).string();
        std::ostringstream what;
        what << std::oct << (st.st_mode & 07777) << std::dec;
        if (S_ISLNK(st.st_mode)) {
            what << " link " << fs::read_symlink(it->path(), ec).string();
        } else if (S_ISDIR(st.st_mode)) {
            what << " folder";
        } else {
            // For entries that are neither link nor folder, the type bits tell regular files,
            // fifos, sockets and devices apart; only regular files add their bytes.
            what << " links " << st.st_nlink << " type " << (st.st_mode & S_IFMT) << " ";
            if (S_ISREG(st.st_mode)) {
                std::ifstream in(it->path(), std::ios::binary);
                what << in.rdbuf();
            }
        }
        out[rel] = what.str();
    }
    return out;
}
