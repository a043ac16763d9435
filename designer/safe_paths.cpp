#include "designer/safe_paths.h"

#include <filesystem>

#include "scene/input_error.h"

namespace vorlen::designer {
namespace fs = std::filesystem;
using scene::InputError;

namespace {

bool isInside(const fs::path& root, const fs::path& path) {
    auto r = root.begin(), p = path.begin();
    for (; r != root.end(); ++r, ++p)
        if (p == path.end() || *r != *p) return false;
    return true;
}

}  // namespace

std::string realFolder(const std::string& folder) {
    std::error_code ec;
    const fs::path real = fs::canonical(folder, ec);
    if (ec || !fs::is_directory(real)) throw InputError(folder + " is not a folder");
    return real.string();
}

std::string pathUnderRoot(const std::string& root, const std::string& name, const std::string& what) {
    if (name.empty()) throw InputError(what + ": no file name given");
    if (name.find('\0') != std::string::npos || name.size() > 4096)
        throw InputError(what + ": not a file name");
    const fs::path relative(name);
    if (relative.is_absolute() || relative.has_root_name() || relative.has_root_directory())
        throw InputError(what + " '" + name +
                         "': give a path inside the designer's folder, not an absolute one");
    for (const fs::path& part : relative)
        if (part == "..")
            throw InputError(what + " '" + name + "': '..' may not leave the designer's folder");
    const fs::path rootPath(root);
    const fs::path full = (rootPath / relative).lexically_normal();
    if (!isInside(rootPath, full) || full == rootPath)
        throw InputError(what + " '" + name + "' is not a file inside the designer's folder");
    // Symbolic links on the way (or the file itself) must stay inside the root: resolve the
    // deepest part that exists and compare.
    fs::path existing = full;
    std::error_code ec;
    while (!fs::exists(fs::symlink_status(existing, ec)) && existing != rootPath)
        existing = existing.parent_path();
    const fs::path real = fs::weakly_canonical(existing, ec);
    if (ec || !isInside(rootPath, real))
        throw InputError(what + " '" + name + "' leads outside the designer's folder");
    if (fs::is_symlink(fs::symlink_status(full, ec)))
        throw InputError(what + " '" + name + "' is a symbolic link; give the file's own name");
    return full.string();
}

}  // namespace vorlen::designer
