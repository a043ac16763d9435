// Checks on where a render writes, made before anything renders: the folder exists (or may
// be made) and takes files, and no output lands on an input or on another output.
#pragma once

#include <string>
#include <vector>

namespace vorlen::scene {

// Checks the file name's length (checkFileNameLength) and makes the folder of `filePath` when
// missing (each folder made is noted: noteFolderMade), but only below a folder that exists and is
// not the filesystem root (a typo in an absolute path is not turned into new top-level
// folders), then proves the folder takes files by creating and removing one. `what` names
// the option in messages ("-o"). Throws InputError with the system's reason.
void prepareOutputFolder(const std::string& what, const std::string& filePath);

// The longest file name (one path component) Linux file systems take.
constexpr size_t kMaxFileNameBytes = 255;

// Throws InputError when the file name of `filePath` is longer than kMaxFileNameBytes, so that
// an output name no file system takes is refused before anything renders.
void checkFileNameLength(const std::string& what, const std::string& filePath);

struct OutputFiles {
    std::string what;                // "-o", "--particles", "--draw-list"
    std::vector<std::string> paths;  // one per rendered frame
};

// Throws InputError when an output file is one of the inputs, or two outputs share a file.
void checkOutputsSpareInputs(const std::vector<OutputFiles>& outputs, const std::vector<std::string>& inputs);

struct OutputPattern {
    std::string what;     // "-o", "--particles", "--draw-list"
    std::string pattern;  // a file, or a pattern (####, %04d) in its file name
};

// The same check for outputs named by patterns over a render's frames, at a cost that does not
// grow with the frame count as a path per frame would: each folder is resolved once, and the
// inputs (and the other outputs) are matched against each pattern.
void checkOutputPatternsSpareInputs(const std::vector<OutputPattern>& outputs, const std::vector<int>& frames,
                                    const std::vector<std::string>& inputs);

}  // namespace vorlen::scene
