// make-stored-rar: packs a folder into a stored (unpacked, unencrypted) RAR 4 archive with the
// tests' RAR writer, for demo setups on machines without a RAR archiver.
// Usage: make-stored-rar OUT.rar FOLDER
#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "RarWriter.h"

namespace fs = std::filesystem;

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: make-stored-rar OUT.rar FOLDER\n");
        return 2;
    }
    try {
        const fs::path folder = argv[2];
        std::vector<fs::path> paths;
        // The recursive listing yields directories as well as files.
        for (const auto& e : fs::recursive_directory_iterator(folder))
            paths.push_back(e.path());
        // Sorting gives a fixed order for the entries, and a parent's path sorts before its
        // children's because it is their prefix.
        std::sort(paths.begin(), paths.end());
        std::vector<rartest::RarEntry> entries;
        for (const fs::path& p : paths) {
            rartest::RarEntry entry;
            // Names are relative to the folder with forward slashes, so FOLDER/a/b.txt is stored
            // as "a/b.txt".
            entry.name = p.lexically_relative(folder).generic_string();
            entry.unixHost = true;
            entry.directory = fs::is_directory(p);
            if (!entry.directory) {
                std::ifstream in(p, std::ios::binary);
                std::ostringstream bytes;
                bytes << in.rdbuf();
                entry.data = bytes.str();
                // Only the owner's execute bit is tested: a file that has it gets the regular-file
                // mode 0100755, otherwise 0100644, while directories get 040755 below.
                bool exec = (fs::status(p).permissions() & fs::perms::owner_exec) != fs::perms::none;
                entry.attributes = exec ? 0100755 : 0100644;
            } else {
                entry.attributes = 040755;
            }
            entries.push_back(std::move(entry));
        }
        rartest::writeRar(argv[1], entries);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make-stored-rar: %s\n", e.what());
        return 1;
    }
    return 0;
}
