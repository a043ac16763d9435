#include "scene/output_paths.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <utility>

#include "scene/atomic_output.h"
#include "scene/input_error.h"
#include "scene/sequence_pattern.h"

namespace vorlen::scene {
namespace {

namespace fs = std::filesystem;

// The path as the file system resolves it, so "a/../r.png" and "./r.png" compare equal.
std::string sameFileKey(const std::string& path) {
    std::error_code ec;
    // weakly_canonical resolves links in the part of the path that exists and tidies the rest as
    // text, so an output not yet written still gets a key.
    const fs::path resolved = fs::weakly_canonical(fs::absolute(path, ec), ec);
    // When the file system cannot resolve the path, the key falls back to a purely textual
    // clean-up.
    return ec ? fs::path(path).lexically_normal().string() : resolved.string();
}

// Climbs to the nearest ancestor that exists, then creates the levels below it. For /data/out/a
// with only /data present, it makes /data/out and then /data/out/a.
void makeFolder(const std::string& what, const fs::path& folder) {
    fs::path existing = folder;
    std::error_code ec;
    while (!existing.empty() && !fs::exists(existing, ec)) existing = existing.parent_path();
    // A relative path climbs to the empty path, which stands for the current folder.
    if (existing.empty()) existing = ".";
    // The climb stops at anything that exists, which may be a regular file.
    if (!fs::is_directory(existing, ec))
        throw InputError(what + ": " + existing.string() + " is not a folder");
    // /rendrs/out with no /rendrs climbs to / and is refused, while a folder directly below an
    // existing /renders is made.
    if (existing == existing.root_path() && existing != folder)
        throw InputError(what + ": folder " + folder.string() + " does not exist (not created at the root)");
    // Each missing level, parents first, so that a failed run takes back what it made.
    std::vector<fs::path> missing;
    // For a relative path `existing` may be ".", which the climb from "out/a" does not meet; the
    // empty test ends the loop there.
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
    // A regular file in the folder's place also fails this test, and makeFolder then reports it.
    if (!folder.empty() && !fs::is_directory(folder, ec)) makeFolder(what, folder);
    const std::string probe = temporaryPathFor((folder / "write-check").string());
    // O_EXCL makes the open fail if the probe name is already taken, so the unlink below removes
    // only a file created here.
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
    // When two inputs resolve to one file, the first spelling is kept for messages.
    for (const std::string& input : inputs) inputKeys.emplace(sameFileKey(input), input);
    std::map<std::string, std::string> taken;  // file -> the option writing it
    for (const OutputFiles& output : outputs)
        for (const std::string& path : output.paths) {
            const std::string key = sameFileKey(path);
            if (const auto in = inputKeys.find(key); in != inputKeys.end())
                throw InputError(output.what + " '" + path + "' would overwrite the input " + in->second);
            const auto [other, fresh] = taken.emplace(key, output.what);
            // One option may list the same path more than once; only two different options sharing
            // a file are refused.
            if (!fresh && other->second != output.what)
                throw InputError(output.what + " and " + other->second + " both write " + path);
        }
}

namespace {

// An output pattern split into its folder, as the file system resolves it, and its file name.
struct ResolvedOutput {
    // Points into the caller's vector, which must outlive this record.
    const OutputPattern* output;
    std::string folderKey;
    std::string name;  // the pattern's file name (the frame slot is always in it)
    bool numbered;
};

// "out/f.png" gives "out" and "f.png", "/f.png" gives "/" and "f.png", and a bare "f.png" gets the
// folder ".", which sameFileKey can resolve.
std::pair<std::string, std::string> splitFolder(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// Whether the output writes a file of this name in its folder for one of the (sorted) frames.
bool writesName(const ResolvedOutput& out, const std::string& name, const std::vector<int>& sortedFrames) {
    if (!out.numbered) return name == out.name;
    const std::optional<int> frame = frameNumberIn(out.name, name);
    // A name that fits the pattern still does not count unless its number is among the rendered
    // frames. The binary search needs them in ascending order.
    return frame && std::binary_search(sortedFrames.begin(), sortedFrames.end(), *frame);
}

// Two patterns can name one file only when one's text before the slot starts the other's, and
// one's text after the slot ends the other's.
bool mayShareNames(const std::string& a, const std::string& b) {
    // "shot_####.png" and "shot_b_####.png" have the prefixes "shot_" and "shot_b_", so they may
    // meet; "a_####.png" and "b_####.png" cannot.
    const std::string prefixA = a.substr(0, a.find_first_of("#%")),
                      prefixB = b.substr(0, b.find_first_of("#%"));
    const auto startsWith = [](const std::string& s, const std::string& p) {
        return s.compare(0, p.size(), p) == 0;
    };
    const auto tail = [](const std::string& s) {
        const size_t dot = s.find_last_of('.');
        return dot == std::string::npos ? std::string() : s.substr(dot);
    };
    const std::string endA = tail(a), endB = tail(b);
    // The ends are compared only when both are literal text. If a slot lies after the last dot, or
    // a name has no dot, the answer stays "maybe": a false "no" would make the caller skip a real
    // clash, while a false "yes" only costs time.
    const bool plainEnds =
        endA.find_first_of("#%") == std::string::npos && endB.find_first_of("#%") == std::string::npos;
    return (startsWith(prefixA, prefixB) || startsWith(prefixB, prefixA)) &&
           (!plainEnds || endA.empty() || endB.empty() || endA == endB);
}

}  // namespace

void checkOutputPatternsSpareInputs(const std::vector<OutputPattern>& outputs, const std::vector<int>& frames,
                                    const std::vector<std::string>& inputs) {
    // Sorted copy for the binary search in writesName; the caller's list stays as it is.
    std::vector<int> sorted(frames);
    std::sort(sorted.begin(), sorted.end());
    std::vector<ResolvedOutput> resolved;
    for (const OutputPattern& output : outputs) {
        const auto [folder, name] = splitFolder(output.pattern);
        resolved.push_back({&output, sameFileKey(folder), name, hasFramePattern(output.pattern)});
    }
    for (const std::string& input : inputs) {
        // The input is resolved whole before it is split, so a link is judged by the file it leads
        // to, and its folder is in the same form as folderKey.
        const auto [folder, name] = splitFolder(sameFileKey(input));
        for (const ResolvedOutput& out : resolved) {
            if (out.folderKey != folder || !writesName(out, name, sorted)) continue;
            const std::optional<int> frame = out.numbered ? frameNumberIn(out.name, name) : std::nullopt;
            throw InputError(out.output->what + " '" + framePath(out.output->pattern, frame.value_or(0)) +
                             "' would overwrite the input " + input);
        }
    }
    // Visits each pair once, with `b` the later output. Unlike the list version, two entries with
    // the same `what` clash here too.
    for (size_t j = 1; j < resolved.size(); ++j)
        for (size_t i = 0; i < j; ++i) {
            const ResolvedOutput &a = resolved[i], &b = resolved[j];
            if (a.folderKey != b.folderKey) continue;
            const auto clash = [&](const ResolvedOutput& named, const std::string& name) {
                if (!writesName(named, name, sorted)) return;
                throw InputError(b.output->what + " and " + a.output->what + " both write " +
                                 (fs::path(b.output->pattern).parent_path() / name).string());
            };
            // A plain output has a single name, so testing that name against the other output
            // settles the pair.
            if (!a.numbered) {
                clash(b, a.name);
            } else if (!b.numbered) {
                clash(a, b.name);
            } else if (mayShareNames(a.name, b.name)) {
                // Two numbered patterns need a walk over the frames: each name `a` writes is
                // matched against `b`. mayShareNames screens out pairs that cannot meet, sparing
                // them this cost.
                for (const int frame : frames) clash(b, framePath(a.name, frame));
            }
        }
}

}  // namespace vorlen::scene
