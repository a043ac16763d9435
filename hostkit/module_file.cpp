/*
 * Builds the module's path from an environment variable or from the location dladdr reports for
 * this code, testing candidates through an error_code so that a failed check counts as not found
 * instead of throwing.
 */
#include "module_file.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>

namespace vorlen::hostkit {
namespace {

// The folder of the shared object holding this code: the front end's plug-in file.
std::filesystem::path pluginFolder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&moduleFile), &info) == 0 || !info.dli_fname) return ".";
    return std::filesystem::absolute(info.dli_fname).parent_path();
}

}  // namespace

std::string moduleFile(const std::vector<std::string>& folders, bool* found) {
    std::error_code ec;
    if (const char* named = std::getenv(kModuleVariable); named && *named) {
        *found = std::filesystem::is_regular_file(named, ec);
        // A named file is returned even when it is missing, with `found` false; the folders are
        // not tried then.
        return named;
    }
    const std::filesystem::path folder = pluginFolder();
    for (const std::string& relative : folders) {
        const std::filesystem::path candidate = folder / relative / VORLEN_MODULE_FILE_NAME;
        if (std::filesystem::is_regular_file(candidate, ec)) {
            *found = true;
            return candidate.lexically_normal().string();
        }
    }
    *found = false;
    // Still a full path, so the caller has one to name when nothing was found.
    return (folder / VORLEN_MODULE_FILE_NAME).string();
}

}  // namespace vorlen::hostkit
