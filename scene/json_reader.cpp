/*
 * Reads whole regular files up to a byte limit and parses JSON text, reporting refused input as
 * InputError. The two jobs do not call each other: readBoundedFile returns raw bytes, while
 * readJson and readOrderedJson take text already in memory and a name used only in messages. Both
 * parsers share one template, whose callback watches the events as the tree is built. No state
 * outlives a call.
 */
#include "scene/json_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <vector>

#include "scene/input_error.h"

namespace vorlen::scene {
namespace {

template <typename Json>
Json readBounded(const std::string& text, const std::string& name) {
    // A stack with one key set per open object; arrays push nothing. So {"a":{"a":1}} passes and
    // {"a":1,"a":2} does not.
    std::vector<std::set<std::string>> open;
    std::string duplicate;
    const typename Json::parser_callback_t noteKeys = [&](int depth, nlohmann::json::parse_event_t event,
                                                          Json& parsed) {
        using Event = nlohmann::json::parse_event_t;
        // The outermost value has depth 0, so a limit of 2 would accept [[1]] and refuse [[[1]]].
        // Throwing here stops the parse at once.
        if ((event == Event::object_start || event == Event::array_start) && depth >= kMaxJsonDepth)
            throw InputError(name + ": bad JSON: lists and objects nested more than " +
                             std::to_string(kMaxJsonDepth) + " deep");
        if (event == Event::object_start) open.emplace_back();
        if (event == Event::object_end && !open.empty()) open.pop_back();
        if (event == Event::key && !open.empty() &&
            !open.back().insert(parsed.template get<std::string>()).second && duplicate.empty())
            duplicate = parsed.template get<std::string>();
        // Returning false would drop the value from the tree.
        return true;
    };
    Json root;
    try {
        root = Json::parse(text, noteKeys);
    } catch (const nlohmann::json::exception& e) {  // parse errors, and numbers beyond a double ("1e999")
        // The library's text names the position and the token, never the tree.
        std::string what = e.what();
        // Cuts the library's leading "[json.exception...] " tag from the message.
        const size_t tag = what.find("] ");
        throw InputError(name + ": bad JSON: " + (tag == std::string::npos ? what : what.substr(tag + 2)));
    }
    // Tested after the parse, so a syntax error is reported ahead of a repeated key.
    if (!duplicate.empty())
        throw InputError(name + ": the key '" + duplicate + "' is written twice in one object");
    return root;
}

}  // namespace

nlohmann::json readJson(const std::string& text, const std::string& name) {
    return readBounded<nlohmann::json>(text, name);
}

nlohmann::ordered_json readOrderedJson(const std::string& text, const std::string& name) {
    return readBounded<nlohmann::ordered_json>(text, name);
}

std::string readBoundedFile(const std::string& path, uint64_t limit, const std::string& kind) {
    if (path.empty()) throw InputError("no such file: \"\" (an empty file name)");
    // O_NONBLOCK: opening a FIFO nobody writes to returns at once (and is then refused by type).
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        // Saved at once, because building the strings could change errno.
        const int err = errno;
        if (err == ENOENT) throw InputError("no such file: " + path);
        throw InputError("cannot read " + path + ": " + std::strerror(err));
    }
    // Closes the descriptor on every return and throw below.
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
    // The spare byte lets an unchanged file reach its end without growing: for 10 bytes the buffer
    // is 11, and the second read returns 0.
    bytes.resize(static_cast<size_t>(info.st_size) + 1);
    size_t used = 0;
    for (;;) {
        // A full buffer either holds limit + 1 bytes, which is too many, or grows. With limit
        // 10000 and 11 bytes used, it becomes 4118.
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
