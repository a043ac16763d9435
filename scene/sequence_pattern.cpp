/*
 * Finds the frame-number slot in a sequence pattern, writes numbers into it and reads them back
 * out of file names. findSlot alone decides what a slot is, and the public functions work from the
 * begin, end and width it returns. Reading pads the parsed number again and compares the text, so
 * a name is accepted only if writing that frame would produce it. Only findSequenceFiles reads the
 * disk.
 */
#include "scene/sequence_pattern.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "scene/input_error.h"

namespace vorlen::scene {
namespace {

// Where the frame number goes: [begin, end) in the pattern and its zero-padded width.
struct PatternSlot {
    // npos means the pattern has no slot; callers test this before using the other fields.
    size_t begin = std::string::npos;
    size_t end = 0;
    // A minimum, not a limit. It is 0 for "%d", which pads nothing.
    int width = 0;
};

// The leftmost slot in the file name wins, so "a#_##.png" uses the single '#'.
PatternSlot findSlot(const std::string& path) {
    PatternSlot slot;
    // Only the file name may hold the slot, so a '#' in a folder name is left alone.
    const size_t nameStart = path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1;
    for (size_t i = nameStart; i < path.size(); ++i) {
        if (path[i] == '#') {
            size_t j = i;
            while (j < path.size() && path[j] == '#') ++j;
            // "f.####.png" gives begin 2, end 6 and width 4.
            return {i, j, static_cast<int>(j - i)};
        }
        if (path[i] == '%') {
            size_t j = i + 1;
            int width = 0;
            while (j < path.size() && std::isdigit(static_cast<unsigned char>(path[j])))
                width = std::min(width * 10 + (path[j++] - '0'), 1000);  // too wide either way; no overflow
            // A '%' that starts no accepted form, such as "%x" or "%20d", is passed over and the
            // scan goes on. In "100%_##.png" the slot is "##".
            if (j < path.size() && path[j] == 'd' && width <= 16) return {i, j + 1, width};
        }
    }
    return slot;
}

// Adds zeros but cuts nothing: with width 4, 7 becomes "0007" and 12345 stays "12345".
std::string padded(int frame, int width) {
    std::string digits = std::to_string(frame);
    if (static_cast<int>(digits.size()) < width)
        digits.insert(0, static_cast<size_t>(width) - digits.size(), '0');
    return digits;
}

}  // namespace

bool hasFramePattern(const std::string& path) { return findSlot(path).begin != std::string::npos; }

std::string framePath(const std::string& pattern, int frame) {
    const PatternSlot slot = findSlot(pattern);
    if (slot.begin == std::string::npos) return pattern;
    return pattern.substr(0, slot.begin) + padded(frame, slot.width) + pattern.substr(slot.end);
}

std::optional<int> frameNumberIn(const std::string& pattern, const std::string& name) {
    const PatternSlot slot = findSlot(pattern);
    if (slot.begin == std::string::npos) return std::nullopt;
    const size_t suffix = pattern.size() - slot.end;
    // The size test comes first. It leaves at least one character for the number, keeps prefix and
    // suffix from overlapping, and keeps the compare offsets within the name.
    if (name.size() <= slot.begin + suffix || name.compare(0, slot.begin, pattern, 0, slot.begin) != 0 ||
        name.compare(name.size() - suffix, suffix, pattern, slot.end, suffix) != 0)
        return std::nullopt;
    const std::string digits = name.substr(slot.begin, name.size() - slot.begin - suffix);
    // Nine digits at most, so std::stoi cannot overflow a 32-bit int.
    if (digits.size() > 9 || !std::all_of(digits.begin(), digits.end(),
                                          [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
        return std::nullopt;
    const int frame = std::stoi(digits);
    if (digits != padded(frame, slot.width)) return std::nullopt;
    return frame;
}

std::vector<SequenceFile> findSequenceFiles(const std::string& pattern) {
    const PatternSlot slot = findSlot(pattern);
    if (slot.begin == std::string::npos) throw InputError("not a sequence pattern: " + pattern);
    // The slot lies in the file name (findSlot), so the folder is everything up to the last '/' before it.
    const size_t slash = pattern.find_last_of('/', slot.begin);
    // Keeps the trailing slash, so folder + name below is a complete path. With no folder, "." is
    // used only for listing and the results stay bare names.
    const std::string folder = slash == std::string::npos ? std::string() : pattern.substr(0, slash + 1);
    const std::string prefix = pattern.substr(slash == std::string::npos ? 0 : slash + 1,
                                              slot.begin - (slash == std::string::npos ? 0 : slash + 1));
    const std::string suffix = pattern.substr(slot.end);

    std::vector<SequenceFile> files;
    // With an error code, a folder that cannot be opened gives an empty listing instead of an
    // exception, and ends in the "no files match" error.
    std::error_code ec;
    for (const auto& entry :
         std::filesystem::directory_iterator(folder.empty() ? std::string(".") : folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
        if (digits.size() > 9 || !std::all_of(digits.begin(), digits.end(), [](char c) {
                return std::isdigit(static_cast<unsigned char>(c));
            }))
            continue;
        const int frame = std::stoi(digits);
        // "f.0007.png" matches "f.####.png" but "f.07.png" does not; "%d" takes any unpadded number.
        if (digits != padded(frame, slot.width)) continue;
        files.push_back({frame, folder + name});
    }
    if (files.empty()) throw InputError("no files match the sequence " + pattern);
    // Directory order is unspecified. Only one spelling per frame passes the padding test, so
    // there are no ties to settle.
    std::sort(files.begin(), files.end(),
              [](const SequenceFile& a, const SequenceFile& b) { return a.frame < b.frame; });
    return files;
}

}  // namespace vorlen::scene
