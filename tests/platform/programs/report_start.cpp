// Test child: writes how it was started to the file named by REPORT_OUT, one item a line: its
// user, its group, its supplementary groups, its current folder, its open descriptors, then
// argv[0] and each argument.
#include <algorithm>
#include <dirent.h>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "TestPrograms.h"

int main(int argc, char** argv)
{
    const char* out = std::getenv("REPORT_OUT");
    if (!out)
        return 2;
    std::string text = std::to_string(::getuid()) + "\n" + std::to_string(::getgid()) + "\n";
    std::vector<gid_t> groups(static_cast<std::size_t>(::getgroups(0, nullptr)));
    groups.resize(static_cast<std::size_t>(::getgroups(static_cast<int>(groups.size()), groups.data())));
    std::string line;
    for (gid_t g : groups)
        line += (line.empty() ? "" : " ") + std::to_string(g);
    text += line + "\n" + std::filesystem::current_path().string() + "\n";
    // The descriptors it was given, without the one that reads the list.
    std::vector<int> fds;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        for (dirent* e; (e = ::readdir(d));)
            if (e->d_name[0] != '.' && std::atoi(e->d_name) != ::dirfd(d))
                fds.push_back(std::atoi(e->d_name));
        ::closedir(d);
    }
    std::sort(fds.begin(), fds.end());
    line.clear();
    for (int fd : fds)
        line += (line.empty() ? "" : " ") + std::to_string(fd);
    text += line + "\n";
    for (int i = 0; i < argc; ++i)
        text += std::string(argv[i]) + "\n";
    testprog::WriteFileWhole(out, text);
    return 0;
}
