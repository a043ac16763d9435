#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "scene/input_error.h"
#include "scene/json_reader.h"

namespace vorlen::scene {

std::string readBoundedFile(const std::string& path, uint64_t limit, const std::string& kind) {
    if (path.empty()) throw InputError("no such file: \"\" (an empty file name)");
    // O_NONBLOCK: opening a FIFO nobody writes to returns at once (and is then refused by type).
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        const int err = errno;
        if (err == ENOENT) throw InputError("no such file: " + path);
        throw InputError("cannot read " + path + ": " + std::strerror(err));
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) throw InputError("cannot read " + path + ": " + std::strerror(errno));
    if (S_ISDIR(info.st_mode)) throw InputError(path + " is a folder, not " + kind);
    // A device, pipe or socket may never end (/dev/zero, a FIFO nobody writes to).
    if (!S_ISREG(info.st_mode)) throw InputError(path + " is not a regular file, so not " + kind);
    const auto tooLarge = [&] {
        return InputError(path + " is larger than " + kind + " may be (" + std::to_string(limit) + " bytes)");
    };
    if (static_cast<uint64_t>(info.st_size) > limit) throw tooLarge();
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // The size may change under us: read at most one byte past the limit, whatever stat said.
    std::string bytes;
    bytes.resize(static_cast<size_t>(info.st_size) + 1);
    size_t used = 0;
    for (;;) {
        if (used == bytes.size()) {
            if (used > limit) throw tooLarge();
            bytes.resize(std::min<uint64_t>(limit + 1, used * 2 + 4096));
        }
        const ssize_t got = ::read(fd, bytes.data() + used, bytes.size() - used);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw InputError("cannot read " + path + ": " + std::strerror(errno));
        if (got == 0) break;
        used += static_cast<size_t>(got);
    }
    if (used > limit) throw tooLarge();
    bytes.resize(used);
    return bytes;
}

}  // namespace vorlen::scene
