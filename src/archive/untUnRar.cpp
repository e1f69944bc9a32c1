/*
 * Binds the UnRAR library at run time: LoadUnrarDll resolves every entry point into locals and
 * publishes them into the untUnRar globals only when all seven it requires are present, so a
 * library that lacks one leaves handle, flag and pointers as they were. The extended open, the
 * extended header read and the two volume and data procedures may stay null even when loaded.
 * UnloadUnrarDll frees the handle and returns every global to its empty state.
 */
#include "untUnRar.h"

namespace untUnRar {
win::HMODULE hUnrarDll = nullptr;
bool UnrarLoaded = false;

TRAROpenArchive RAROpenArchive = nullptr;
TRAROpenArchiveEx RAROpenArchiveEx = nullptr;
TRARCloseArchive RARCloseArchive = nullptr;
TRARReadHeader RARReadHeader = nullptr;
TRARReadHeaderEx RARReadHeaderEx = nullptr;
TRARProcessFile RARProcessFile = nullptr;
TRARSetCallback RARSetCallback = nullptr;
void* RARSetChangeVolProc = nullptr;
void* RARSetProcessDataProc = nullptr;
TRARSetPassword RARSetPassword = nullptr;
TRARGetDllVersion RARGetDllVersion = nullptr;
}  // namespace untUnRar

using namespace untUnRar;

namespace {
// Casts the raw export address to the requested pointer type; a missing export gives null, which
// the load then checks.
template <typename F>
F Lookup(win::HMODULE h, const char* name)
{
    return reinterpret_cast<F>(win::GetProcAddress(h, name));
}

void ClearEntryPoints()
{
    RAROpenArchive = nullptr;
    RAROpenArchiveEx = nullptr;
    RARCloseArchive = nullptr;
    RARReadHeader = nullptr;
    RARReadHeaderEx = nullptr;
    RARProcessFile = nullptr;
    RARSetCallback = nullptr;
    RARSetChangeVolProc = nullptr;
    RARSetProcessDataProc = nullptr;
    RARSetPassword = nullptr;
    RARGetDllVersion = nullptr;
}
}  // namespace

void LoadUnrarDll()
{
    // A failed load returns before any global is touched, so the state of an earlier load stays.
    win::HMODULE h = win::LoadLibrary("unrar.dll");
    if (!h)
        return;
    auto openArchive = Lookup<TRAROpenArchive>(h, "RAROpenArchive");
    auto openArchiveEx = Lookup<TRAROpenArchiveEx>(h, "RAROpenArchiveEx");
    auto closeArchive = Lookup<TRARCloseArchive>(h, "RARCloseArchive");
    auto readHeader = Lookup<TRARReadHeader>(h, "RARReadHeader");
    auto readHeaderEx = Lookup<TRARReadHeaderEx>(h, "RARReadHeaderEx");
    auto processFile = Lookup<TRARProcessFile>(h, "RARProcessFile");
    auto setCallback = Lookup<TRARSetCallback>(h, "RARSetCallback");
    auto setChangeVolProc = Lookup<void*>(h, "RARSetChangeVolProc");
    auto setProcessDataProc = Lookup<void*>(h, "RARSetProcessDataProc");
    auto setPassword = Lookup<TRARSetPassword>(h, "RARSetPassword");
    auto getDllVersion = Lookup<TRARGetDllVersion>(h, "RARGetDllVersion");
    // Never call what is not there: a library without one of these is no use to us.
    if (!openArchive || !closeArchive || !readHeader || !processFile || !setCallback || !setPassword ||
        !getDllVersion) {
        win::FreeLibrary(h);
        return;
    }
    // Reached only with all required entry points found; the optional ones are published as they
    // came, possibly null.
    hUnrarDll = h;
    UnrarLoaded = true;
    RAROpenArchive = openArchive;
    RAROpenArchiveEx = openArchiveEx;
    RARCloseArchive = closeArchive;
    RARReadHeader = readHeader;
    RARReadHeaderEx = readHeaderEx;
    RARProcessFile = processFile;
    RARSetCallback = setCallback;
    RARSetChangeVolProc = setChangeVolProc;
    RARSetProcessDataProc = setProcessDataProc;
    RARSetPassword = setPassword;
    RARGetDllVersion = getDllVersion;
}

void UnloadUnrarDll()
{
    if (!hUnrarDll)
        return;
    // The flag and the pointers are cleared together with the handle, so IsUnrarLoaded turns false
    // once nothing is left to call.
    win::FreeLibrary(hUnrarDll);
    UnrarLoaded = false;
    ClearEntryPoints();
    hUnrarDll = nullptr;
}

bool IsUnrarLoaded() { return UnrarLoaded; }
