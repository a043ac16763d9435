/*
 * Turns names relative to a root folder into paths or open folders under that root. pathUnderRoot
 * checks the text of the name first, then the links found on disk, and gives back a path without
 * creating anything. openFolderUnderRoot repeats that check, walks down from the root's handle one
 * folder at a time, and hands the last handle to an OpenFolder, which closes it when destroyed.
 * Refusals are thrown as InputError.
 */
#include "designer/safe_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "scene/input_error.h"

namespace vorlen::designer {
namespace fs = std::filesystem;
using scene::InputError;

namespace {

// Compares whole parts, not text: /data/output is not inside /data/out, though it starts with the
// same letters. Equal paths count as inside. The root must have no trailing slash, which would add
// an empty last part to match.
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
    // A NUL would end the name early in the C calls, so the file opened would differ from the name
    // checked.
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
    // symlink_status does not follow links, so a link whose target is missing still counts as
    // existing. With just folder a on disk, a/b/c.png stops at a.
    while (!fs::exists(fs::symlink_status(existing, ec)) && existing != rootPath)
        existing = existing.parent_path();
    const fs::path real = fs::weakly_canonical(existing, ec);
    if (ec || !isInside(rootPath, real))
        throw InputError(what + " '" + name + "' leads outside the designer's folder");
    // Refused even when the link's target is inside the root.
    if (fs::is_symlink(fs::symlink_status(full, ec)))
        throw InputError(what + " '" + name + "' is a symbolic link; give the file's own name");
    return full.string();
}

}  // namespace vorlen::designer

namespace vorlen::designer {

OpenFolder::~OpenFolder() {
    // A moved-from folder holds -1, so the handle is closed once, by its last owner.
    if (fd_ >= 0) ::close(fd_);
}

std::string OpenFolder::pathFor(const std::string& fileName) const {
    return "/proc/self/fd/" + std::to_string(fd_) + "/" + fileName;
}

std::string OpenFolder::shown(const std::string& text) const {
    const std::string handle = "/proc/self/fd/" + std::to_string(fd_);
    std::string out = text;
    // The search resumes after the inserted text, so a replacement is not scanned again.
    for (size_t at = out.find(handle); at != std::string::npos; at = out.find(handle, at + shown_.size()))
        out.replace(at, handle.size(), shown_);
    return out;
}

// The caller owns the returned handle and must close it.
int openRootFolder(const std::string& root) {
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw InputError(root + " is not a folder: " + std::strerror(errno));
    return fd;
}

OpenFolder openFolderUnderRoot(int rootFd, const std::string& rootPath, const std::string& name,
                               const std::string& what, bool create) {
    // The same refusals as pathUnderRoot (absolute, "..", a link leading out), with its messages.
    const fs::path full(pathUnderRoot(rootPath, name, what));
    const fs::path folder = fs::path(name).lexically_normal().parent_path();
    // The walk closes each handle it leaves, so it starts from a duplicate and rootFd stays open
    // for the caller. For a name with no folder, such as a.png, the duplicate itself is the
    // result.
    int fd = ::fcntl(rootFd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) throw InputError(what + " '" + name + "': " + std::strerror(errno));
    fs::path reached(rootPath);
    for (const fs::path& part : folder) {
        if (part.empty() || part == ".") continue;
        reached /= part;
        int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT && create) {
            // EEXIST means the name appeared since the openat above; the second openat then
            // decides whether it is a plain folder.
            if (::mkdirat(fd, part.c_str(), 0777) != 0 && errno != EEXIST) {
                const int error = errno;
                ::close(fd);
                throw InputError(what + " '" + name + "': cannot make " + reached.string() + ": " +
                                 std::strerror(error));
            }
            next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        // Saved before close, which may change errno.
        const int error = errno;
        ::close(fd);
        if (next < 0) {
            if (error == ELOOP || error == ENOTDIR)
                throw InputError(what + " '" + name + "': " + reached.string() +
                                 " is a symbolic link or not a folder; give a folder's own name");
            throw InputError(what + " '" + name + "': " + reached.string() + ": " + std::strerror(error));
        }
        fd = next;
    }
    return OpenFolder(fd, full.parent_path().string());
}

}  // namespace vorlen::designer
