#include <windows.h>

#include <string>

#include "host/module_library.h"
#include "host/windows_text.h"

namespace vorlen::host {

void* openModuleLibrary(const std::string& path, std::string* error) {
    // The altered search path finds what the module itself loads beside it, not beside the program.
    HMODULE library = LoadLibraryExW(wideText(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!library) *error = systemErrorText(GetLastError());
    return reinterpret_cast<void*>(library);
}

void* moduleSymbol(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void closeModuleLibrary(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }

}  // namespace vorlen::host
