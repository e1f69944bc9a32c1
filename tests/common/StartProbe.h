// Test helper: how a started program ran, seen from outside. A report folder that any user may
// write, and probes (a shell script here, the report_start program in the platform tests) that
// write there who they ran as, where and with what.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

struct StartReport {
    uid_t uid = 0;
    gid_t gid = 0;
    std::string groups;       // the supplementary groups, blank-separated
    std::string folder;       // the current folder
    std::string descriptors;  // the open descriptors, blank-separated ("-" from a script)
    std::vector<std::string> argv;
};

class ReportFolder {
public:
    ReportFolder();  // a fresh folder in the temporary folder, mode 0777
    ~ReportFolder();
    ReportFolder(const ReportFolder&) = delete;
    ReportFolder& operator=(const ReportFolder&) = delete;

    std::filesystem::path dir;
    std::filesystem::path File(const std::string& name) const { return dir / name; }
    // A "#!/bin/sh" script that writes its report to File(name), in the report_start format.
    std::string ProbeScript(const std::string& name) const;
    // The report written to File(name), if any; it is removed once read.
    std::optional<StartReport> Take(const std::string& name) const;
};

// Sets or removes an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_, old_;
    bool had_ = false;
};

// A file's owner, mode, link count, ACL, size and a hash of its bytes as one text: what "nothing
// changed" compares.
std::string FileState(const std::filesystem::path& file);
