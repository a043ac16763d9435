/*
 * Works out the path of the effect module, relative to the binary this code is linked into, and
 * reports through a flag whether a file is there.
 */
#include "module_file.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>

namespace vorlen::ofx {
namespace {

std::filesystem::path binaryFolder() {
    Dl_info info{};
    // Looking up the address of a function in this library makes dladdr name the library itself,
    // not the host's executable.
    if (dladdr(reinterpret_cast<const void*>(&moduleFile), &info) == 0 || !info.dli_fname) return ".";
    return std::filesystem::absolute(info.dli_fname).parent_path();
}

}  // namespace

std::string moduleFile(bool* found) {
    std::error_code ec;
    // A variable that is set is final: if its file is missing, no other place is tried.
    if (const char* named = std::getenv(kModuleVariable); named && *named) {
        *found = std::filesystem::is_regular_file(named, ec);
        return named;
    }
    const std::filesystem::path folder = binaryFolder();
    const std::filesystem::path up3 = folder / ".." / ".." / "..";
    for (const std::filesystem::path& candidate :
         {folder / VORLEN_MODULE_FILE_NAME, up3 / VORLEN_MODULE_FILE_NAME,
          up3 / ".." / ".." / "lib" / "vorlen" / VORLEN_MODULE_FILE_NAME}) {
        if (std::filesystem::is_regular_file(candidate, ec)) {
            *found = true;
            return candidate.lexically_normal().string();
        }
    }
    *found = false;
    return (folder / VORLEN_MODULE_FILE_NAME).string();
}

}  // namespace vorlen::ofx
