/*
 * Builds a throwaway machine root under the temporary folder and points SETUP_MACHINE at it for
 * the fixture's lifetime, restoring the variable's earlier value or absence afterwards. The static
 * helpers write and read host files byte for byte and turn host paths into Windows paths.
 */
#include "TempMachine.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

namespace fs = std::filesystem;

TempMachine::TempMachine()
{
    if (const char* m = std::getenv("SETUP_MACHINE")) {
        hadMachine_ = true;
        oldMachine_ = m;
    }
    std::random_device rd;
    root = fs::temp_directory_path() / ("setup-test-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(root);
    // The canonical form resolves any link in the temporary folder's path, so root matches fully
    // resolved paths.
    root = fs::canonical(root);
    ::setenv("SETUP_MACHINE", root.c_str(), 1);
    win::MachineRoot();  // lay out drives and the seeded registry
}

TempMachine::~TempMachine()
{
    std::error_code ec;
    // Give back write permission first, or read-only folders would survive the clean-up.
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Links are skipped because fs::permissions follows them and would change whatever they
        // point to, possibly outside root.
        if (!it->is_symlink())
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(root, ec);
    if (hadMachine_)
        ::setenv("SETUP_MACHINE", oldMachine_.c_str(), 1);
    else
        ::unsetenv("SETUP_MACHINE");
}

void TempMachine::WriteHostFile(const fs::path& file, const std::string& bytes)
{
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string TempMachine::ReadHostFile(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string TempMachine::Win(const fs::path& host) { return win::ToWindowsPath(host); }

