// The stand-in library loaded by its path and called through its C interface, with temp folders,
// folder trees and the independent readers (bsdtar, 7z) for comparison.
#pragma once
#include "RarInterface.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace standintest {

namespace fs = std::filesystem;

struct Api {
    void* lib = nullptr;
    decltype(&RAROpenArchive) open = nullptr;
    decltype(&RAROpenArchiveEx) openEx = nullptr;
    decltype(&RARCloseArchive) close = nullptr;
    decltype(&RARReadHeader) readHeader = nullptr;
    decltype(&RARReadHeaderEx) readHeaderEx = nullptr;
    decltype(&RARProcessFile) processFile = nullptr;
    decltype(&RARProcessFileW) processFileW = nullptr;
    decltype(&RARSetCallback) setCallback = nullptr;
    decltype(&RARSetChangeVolProc) setChangeVolProc = nullptr;
    decltype(&RARSetProcessDataProc) setProcessDataProc = nullptr;
    decltype(&RARSetPassword) setPassword = nullptr;
    decltype(&RARGetDllVersion) getDllVersion = nullptr;

    static const Api& get() {
        static Api api = load();
        return api;
    }

private:
    template <typename F>
    static void bind(void* lib, F& f, const char* name) {
        f = reinterpret_cast<F>(dlsym(lib, name));
    }
    static Api load() {
        Api a;
        a.lib = dlopen(UNRAR_STANDIN_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!a.lib) return a;
        bind(a.lib, a.open, "RAROpenArchive");
        bind(a.lib, a.openEx, "RAROpenArchiveEx");
        bind(a.lib, a.close, "RARCloseArchive");
        bind(a.lib, a.readHeader, "RARReadHeader");
        bind(a.lib, a.readHeaderEx, "RARReadHeaderEx");
        bind(a.lib, a.processFile, "RARProcessFile");
        bind(a.lib, a.processFileW, "RARProcessFileW");
        bind(a.lib, a.setCallback, "RARSetCallback");
        bind(a.lib, a.setChangeVolProc, "RARSetChangeVolProc");
        bind(a.lib, a.setProcessDataProc, "RARSetProcessDataProc");
        bind(a.lib, a.setPassword, "RARSetPassword");
        bind(a.lib, a.getDllVersion, "RARGetDllVersion");
        return a;
    }
};

class TempDir {
public:
    TempDir() {
        std::string t = (fs::temp_directory_path() / "standin-XXXXXX").string();
        path_ = mkdtemp(t.data());
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

private:
    std::string path_;
};

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void writeFile(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), std::streamsize(data.size()));
}

// A folder's tree: relative path -> file content, "<dir>" for folders, "-> target" for links.
inline std::map<std::string, std::string> tree(const std::string& root) {
    std::map<std::string, std::string> out;
    if (!fs::exists(root)) return out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        std::string rel = it->path().lexically_relative(root).string();
        if (it->is_symlink())
            out[rel] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            out[rel] = "<dir>";
        else
            out[rel] = readFile(it->path().string());
    }
    return out;
}

// Compares two trees; on a difference names the paths that differ instead of printing contents.
inline ::testing::AssertionResult sameTree(const std::map<std::string, std::string>& got,
                                           const std::map<std::string, std::string>& want) {
    if (got == want) return ::testing::AssertionSuccess();
    auto r = ::testing::AssertionFailure();
    for (auto& [k, v] : got) {
        auto it = want.find(k);
        if (it == want.end()) r << "\n  unexpected: " << k;
        else if (it->second != v) r << "\n  differs: " << k << " (" << v.size() << " bytes, want " << it->second.size() << ")";
    }
    for (auto& [k, v] : want)
        if (!got.count(k)) r << "\n  missing: " << k;
    return r;
}

inline int run(const std::string& command, std::string* output = nullptr) {
    std::string cmd = command + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return -1;
    std::string text;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    int status = pclose(p);
    if (output) *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// What the callback saw, and how it answers.
struct CallbackLog {
    struct Message {
        unsigned msg;
        std::string text;  // volume name or password buffer contents, as UTF-8
        long p2;
    };
    std::vector<Message> messages;
    std::string processed;  // bytes handed over with UCM_PROCESSDATA
    int stopAfterBlocks = -1;  // answer -1 to UCM_PROCESSDATA after this many blocks
    int blocks = 0;
    std::vector<std::string> volumeAnswers;  // names written for RAR_VOL_ASK, in turn; empty: -1
    std::string password;  // written for UCM_NEEDPASSWORD; empty: -1
    bool answerWide = false;  // handle the wide messages instead of the 8-bit ones

    static int callback(unsigned int msg, RAR_LPARAM user, RAR_LPARAM p1, RAR_LPARAM p2);
};

}  // namespace standintest
