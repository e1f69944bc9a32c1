#include "Library.h"

#include <dlfcn.h>
#include <link.h>

#include <cstdio>
#include <cstdlib>
#include <map>

#include "LastError.h"
#include "WinText.h"
#include "Machine.h"

namespace win {

namespace {
std::map<std::string, std::vector<std::string>>& Overrides()
{
    static std::map<std::string, std::vector<std::string>> overrides;
    return overrides;
}

}  // namespace

std::vector<std::string> LibraryCandidates(const std::string& name)
{
    std::string key = LowerAscii(name);
    if (auto it = Overrides().find(key); it != Overrides().end())
        return it->second;
    // The runtime package of the UnRAR library ships only the versioned name; the plain name
    // comes with its development package.
    if (key == "unrar.dll")
        return {"libunrar.so.5", "libunrar.so", (HostModulePath().parent_path() / "libunrar-standin.so").string()};
    return {name};
}

void SetLibraryCandidates(const std::string& name, const std::vector<std::string>& candidates)
{
    if (candidates.empty())
        Overrides().erase(LowerAscii(name));
    else
        Overrides()[LowerAscii(name)] = candidates;
}

namespace {

// For developers: with SETUP_DEBUG_LIBRARIES set, one line on standard error per library
// loaded, naming the file the system's loader chose.
void ReportLoaded(const std::string& name, void* handle)
{
    const char* debug = std::getenv("SETUP_DEBUG_LIBRARIES");
    if (!debug || !*debug)
        return;
    const char* path = nullptr;
    struct link_map* map = nullptr;
    if (handle && ::dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map)
        path = map->l_name;
    std::fprintf(stderr, "LoadLibrary(%s): %s\n", name.c_str(), handle ? (path && *path ? path : "?") : "not found");
}

}  // namespace

HMODULE LoadLibrary(const std::string& name)
{
    for (const auto& candidate : LibraryCandidates(name)) {
        if (void* h = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL)) {
            ReportLoaded(name, h);
            return h;
        }
    }
    ReportLoaded(name, nullptr);
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

void* GetProcAddress(HMODULE module, const char* symbol)
{
    if (!module) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    void* p = ::dlsym(module, symbol);
    if (!p)
        SetLastError(ERROR_PROC_NOT_FOUND);
    return p;
}

bool FreeLibrary(HMODULE module) { return module && ::dlclose(module) == 0; }

}  // namespace win
