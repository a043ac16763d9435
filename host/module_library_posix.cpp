#include <dlfcn.h>

#include "host/module_library.h"

namespace vorlen::host {

void* openModuleLibrary(const std::string& path, std::string* error) {
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* why = dlerror();
        *error = why ? why : "unknown error";
    }
    return library;
}

void* moduleSymbol(void* library, const char* name) { return dlsym(library, name); }

void closeModuleLibrary(void* library) { dlclose(library); }

}  // namespace vorlen::host
