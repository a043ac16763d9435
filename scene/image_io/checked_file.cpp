/*
 * Writes a file through a stdio stream and keeps the first error text in `failure`, which makes
 * later writes and seeks return false at once. A caller ends with finishOutput, which returns only
 * after a successful flush and close, or with failOutput, which removes the file and throws. If
 * neither ran, the destructor removes what was written.
 */
#include "scene/image_io/checked_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "scene/atomic_output.h"
#include "scene/input_error.h"

namespace vorlen::scene {
namespace {

// Callers zero errno before a stdio call, so a failure that sets no code reads "write error", not
// a stale reason.
std::string errnoText(int code) { return code ? std::strerror(code) : "write error"; }

void discard(CheckedOutput& out) {
    if (out.file) std::fclose(out.file);
    out.file = nullptr;
    std::error_code ignored;
    std::filesystem::remove(out.path, ignored);
}

}  // namespace

CheckedOutput::CheckedOutput(const std::string& target) : path(target) {
    const int fd = openOutputFile(path);
    if (fd < 0) throw InputError("cannot write " + path + ": " + errnoText(errno));
    file = fdopen(fd, "wb");
    if (!file) {
        // Saved first because close may change errno; the descriptor is closed by hand since a
        // throwing constructor never runs its destructor.
        const int error = errno;
        close(fd);
        throw InputError("cannot write " + path + ": " + errnoText(error));
    }
}

CheckedOutput::~CheckedOutput() {
    if (file) discard(*this);
}

bool writeBytes(CheckedOutput& out, const void* data, size_t size) {
    if (!out.failure.empty() || !out.file) return false;
    errno = 0;
    if (size > 0 && std::fwrite(data, 1, size, out.file) != size) {
        out.failure = errnoText(errno);
        return false;
    }
    return true;
}

bool seekOutput(CheckedOutput& out, uint64_t position) {
    if (!out.failure.empty() || !out.file) return false;
    errno = 0;
    if (fseeko(out.file, static_cast<off_t>(position), SEEK_SET) != 0) {
        out.failure = errnoText(errno);
        return false;
    }
    return true;
}

void finishOutput(CheckedOutput& out) {
    if (out.failure.empty()) {
        errno = 0;
        if (std::fflush(out.file) != 0 || std::ferror(out.file)) out.failure = errnoText(errno);
    }
    if (out.failure.empty()) {
        // fclose ends the stream even when it fails, so the handle is cleared first and discard
        // cannot close it twice.
        std::FILE* file = out.file;
        out.file = nullptr;
        errno = 0;
        if (std::fclose(file) == 0) return;
        out.failure = errnoText(errno);
    }
    failOutput(out, out.failure);
}

void failOutput(CheckedOutput& out, const std::string& reason) {
    // A failed write's own reason says more than the codec's report of it.
    // A codec often notices trouble before the buffered bytes meet the disk: flushing tells why.
    errno = 0;
    if (out.failure.empty() && out.file && std::fflush(out.file) != 0) out.failure = errnoText(errno);
    if (out.failure.empty()) out.failure = reason;
    const std::string why = out.failure;
    // This leaves `file` null, so the destructor does nothing as the exception unwinds.
    discard(out);
    throw InputError("cannot write " + out.path + ": " + why);
}

}  // namespace vorlen::scene
