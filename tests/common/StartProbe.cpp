/*
 * Gives tests a folder any user may write, where probe processes leave reports of how they were
 * started. ProbeScript and Take are a pair: the script writes exactly the line layout Take parses,
 * and Take deletes each report once read, so a later run with the same name starts clean.
 * ScopedEnv restores a variable's earlier state when it goes out of scope, and FileState condenses
 * a file's metadata and bytes into one comparable string.
 */
#include "StartProbe.h"

#include <acl/libacl.h>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

ReportFolder::ReportFolder()
{
    std::string pattern = (fs::temp_directory_path() / "start-report-XXXXXX").string();
    char* made = ::mkdtemp(pattern.data());
    dir = made ? fs::path(made) : fs::path();
    // mkdtemp makes the folder with mode 0700; widening it to 0777 lets a probe running as another
    // user write its report.
    if (made)
        ::chmod(made, 0777);
}

ReportFolder::~ReportFolder()
{
    std::error_code ec;
    if (!dir.empty())
        fs::remove_all(dir, ec);
}

std::string ReportFolder::ProbeScript(const std::string& name) const
{
    const std::string out = File(name).string();
    // The report is written under a ".part" name and then renamed, so Take never reads a
    // half-written file; "-" fills the descriptors line, then $0 and each argument follow on lines
    // of their own.
    return "#!/bin/sh\n{ id -u; id -g; id -G; pwd -P; echo -; echo \"$0\"; for a; do echo \"$a\"; done; } > '" +
           out + ".part' && mv '" + out + ".part' '" + out + "'\n";
}

std::optional<StartReport> ReportFolder::Take(const std::string& name) const
{
    std::ifstream in(File(name));
    if (!in)
        return std::nullopt;
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    in.close();
    fs::remove(File(name));
    // Six lines are uid, gid, groups, folder, descriptors and at least argv[0]; a shorter report
    // gives nothing, and it has already been removed.
    if (lines.size() < 6)
        return std::nullopt;
    StartReport r;
    r.uid = static_cast<uid_t>(std::stoul(lines[0]));
    r.gid = static_cast<gid_t>(std::stoul(lines[1]));
    r.groups = lines[2];
    r.folder = lines[3];
    r.descriptors = lines[4];
    r.argv.assign(lines.begin() + 5, lines.end());
    return r;
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name)
{
    if (const char* old = std::getenv(name)) {
        had_ = true;
        old_ = old;
    }
    if (value)
        ::setenv(name, value, 1);
    else
        ::unsetenv(name);
}

ScopedEnv::~ScopedEnv()
{
    if (had_)
        ::setenv(name_.c_str(), old_.c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

std::string FileState(const fs::path& file)
{
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0)
        return "missing";
    std::ostringstream what;
    what << "owner " << st.st_uid << ":" << st.st_gid << " mode " << std::oct << (st.st_mode & 07777) << std::dec
         << " links " << st.st_nlink;
    // ACL text is added only when one can be read, so the state string is still built where the
    // file system offers no ACL.
    if (acl_t acl = acl_get_file(file.c_str(), ACL_TYPE_ACCESS)) {
        if (char* text = acl_to_any_text(acl, nullptr, ',', 0)) {
            what << " acl " << text;
            acl_free(text);
        }
        acl_free(acl);
    }
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    what << " size " << bytes.str().size() << " hash " << std::hash<std::string>{}(bytes.str());
    return what.str();
}
