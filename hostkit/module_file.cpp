#include "module_file.h"

#include <cstdlib>
#include <filesystem>

#include "hostkit/plugin_process.h"

namespace vorlen::hostkit {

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
