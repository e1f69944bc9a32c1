#include "Library.h"

#include <dlfcn.h>
#include <map>

#include "LastError.h"
#include "Machine.h"

namespace win {

namespace {
std::map<std::string, std::vector<std::string>>& Overrides()
{
    static std::map<std::string, std::vector<std::string>> overrides;
    return overrides;
}

std::string Lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}
}  // namespace

std::vector<std::string> LibraryCandidates(const std::string& name)
{
    std::string key = Lower(name);
    if (auto it = Overrides().find(key); it != Overrides().end())
        return it->second;
    if (key == "unrar.dll")
        return {"libunrar.so", (HostModulePath().parent_path() / "libunrar-standin.so").string()};
    return {name};
}

void SetLibraryCandidates(const std::string& name, const std::vector<std::string>& candidates)
{
    if (candidates.empty())
        Overrides().erase(Lower(name));
    else
        Overrides()[Lower(name)] = candidates;
}

HMODULE LoadLibrary(const std::string& name)
{
    for (const auto& candidate : LibraryCandidates(name)) {
        if (void* h = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL))
            return h;
    }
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
