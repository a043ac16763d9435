// Image-sequence file patterns: "out/f.####.png" (as many digits as '#', zero-padded)
// or printf style "out/f.%04d.png" / "%d".
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vorlen::scene {

struct SequenceFile {
    int frame;
    std::string path;
};

bool hasFramePattern(const std::string& path);

// The path of one frame. A path without a pattern is returned as it is.
std::string framePath(const std::string& pattern, int frame);

// The frame number `name` stands for under `pattern` (the pattern with a number in its slot,
// padded as framePath pads it, so framePath(pattern, n) == name); none when it does not match.
// Compare file names with file names.
std::optional<int> frameNumberIn(const std::string& pattern, const std::string& name);

// Existing files that match the pattern, by frame number. Throws InputError when none exist.
std::vector<SequenceFile> findSequenceFiles(const std::string& pattern);

}  // namespace vorlen::scene
