#include "Library.h"

#include <dlfcn.h>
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
    if (key == "unrar.dll")
        return {"libunrar.so", (HostModulePath().parent_path() / "libunrar-standin.so").string()};
    return {name};
}

void SetLibraryCandidates(const std::string& name, const std::vector<std::string>& candidates)
{
    if (candidates.empty())
        Overrides().erase(LowerAscii(name));
    else
        Overrides()[LowerAscii(name)] = candidates;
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
