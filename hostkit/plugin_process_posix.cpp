#include <dlfcn.h>
#include <unistd.h>

#include "hostkit/plugin_process.h"

namespace vorlen::hostkit {

std::filesystem::path pluginFolder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&pluginFolder), &info) == 0 || !info.dli_fname) return ".";
    return std::filesystem::absolute(info.dli_fname).parent_path();
}

bool processExports(const char* name) {
    // A host's libraries are linked into its program, so their symbols are in the global scope.
    return dlsym(RTLD_DEFAULT, name) != nullptr;
}

uint64_t physicalMemoryBytes() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageBytes = sysconf(_SC_PAGE_SIZE);
    return pages > 0 && pageBytes > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageBytes) : 0;
}

}  // namespace vorlen::hostkit
