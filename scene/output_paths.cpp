#include "scene/output_paths.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>

#include "scene/atomic_output.h"
#include "scene/input_error.h"

namespace vorlen::scene {
namespace {

namespace fs = std::filesystem;

// The path as the file system resolves it, so "a/../r.png" and "./r.png" compare equal.
std::string sameFileKey(const std::string& path) {
    std::error_code ec;
    const fs::path resolved = fs::weakly_canonical(fs::absolute(path, ec), ec);
    return ec ? fs::path(path).lexically_normal().string() : resolved.string();
}

void makeFolder(const std::string& what, const fs::path& folder) {
    fs::path existing = folder;
    std::error_code ec;
    while (!existing.empty() && !fs::exists(existing, ec)) existing = existing.parent_path();
    if (existing.empty()) existing = ".";
    if (!fs::is_directory(existing, ec))
        throw InputError(what + ": " + existing.string() + " is not a folder");
    if (existing == existing.root_path() && existing != folder)
        throw InputError(what + ": folder " + folder.string() + " does not exist (not created at the root)");
    // Each missing level, parents first, so that a failed run takes back what it made.
    std::vector<fs::path> missing;
    for (fs::path level = folder; level != existing && !level.empty(); level = level.parent_path())
        missing.insert(missing.begin(), level);
    for (const fs::path& level : missing) {
        const bool made = fs::create_directory(level, ec);
        if (ec) throw InputError(what + ": cannot create folder " + level.string() + ": " + ec.message());
        if (made) noteFolderMade(level.string());  // not one another process made meanwhile
    }
}

}  // namespace

void checkFileNameLength(const std::string& what, const std::string& filePath) {
    const std::string name = fs::path(filePath).filename().string();
    if (name.size() > kMaxFileNameBytes)
        throw InputError(what + ": the file name " + name.substr(0, 40) + "... is " +
                         std::to_string(name.size()) + " bytes long; file systems take at most " +
                         std::to_string(kMaxFileNameBytes));
}

void prepareOutputFolder(const std::string& what, const std::string& filePath) {
    checkFileNameLength(what, filePath);
    const fs::path folder = fs::path(filePath).parent_path();
    std::error_code ec;
    if (!folder.empty() && !fs::is_directory(folder, ec)) makeFolder(what, folder);
    const std::string probe = temporaryPathFor((folder / "write-check").string());
    const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        throw InputError(what + ": cannot write in folder " + (folder.empty() ? "." : folder.string()) +
                         ": " + std::strerror(errno));
    close(fd);
    unlink(probe.c_str());
}

void checkOutputsSpareInputs(const std::vector<OutputFiles>& outputs,
                             const std::vector<std::string>& inputs) {
    std::map<std::string, std::string> inputKeys;
    for (const std::string& input : inputs) inputKeys.emplace(sameFileKey(input), input);
    std::map<std::string, std::string> taken;  // file -> the option writing it
    for (const OutputFiles& output : outputs)
        for (const std::string& path : output.paths) {
            const std::string key = sameFileKey(path);
            if (const auto in = inputKeys.find(key); in != inputKeys.end())
                throw InputError(output.what + " '" + path + "' would overwrite the input " + in->second);
            const auto [other, fresh] = taken.emplace(key, output.what);
            if (!fresh && other->second != output.what)
                throw InputError(output.what + " and " + other->second + " both write " + path);
        }
}

}  // namespace vorlen::scene
