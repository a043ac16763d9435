/*
 * Works out which frames of a plan still have to be rendered by testing their outputs on disk.
 * framesNotOnDisk runs frameIsOnDisk on each planned frame, which turns the plan's patterns into
 * paths and tests the data files before the image. Nothing is cached, so a later call sees the
 * disk as it is then.
 */
#include "existing_frames.h"

#include <filesystem>
#include <optional>
#include <string>

#include "scene/image_io.h"
#include "scene/input_error.h"
#include "scene/particle_export.h"
#include "scene/sequence_pattern.h"
#include "scene_names.h"

namespace vorlen::cli {
namespace {

bool imageIsWhole(const std::string& path, int32_t width, int32_t height) {
    // A missing file or a directory is answered here, without going through readImage's exception.
    if (!std::filesystem::is_regular_file(path)) return false;
    try {
        const Image image = readImage(path);
        return image.width == width && image.height == height;
    } catch (const InputError&) {
        return false;  // truncated or not an image: render it again
    }
}

// An unset pattern counts as done, because the plan writes no such file.
bool dataFileIsDone(const std::optional<std::string>& pattern, int frame) {
    return !pattern || dataFileIsWhole(framePath(*pattern, frame));
}

}  // namespace

bool frameIsOnDisk(const RenderPlan& plan, int frame, int32_t width, int32_t height) {
    // The image comes last because it has to be decoded in full; && skips that when a data file
    // already fails.
    return dataFileIsDone(plan.particles, frame) && dataFileIsDone(plan.drawList, frame) &&
           imageIsWhole(framePath(plan.output, frame), width, height);
}

std::vector<int> framesNotOnDisk(const RenderPlan& plan, int32_t width, int32_t height) {
    std::vector<int> missing;
    for (const int frame : plan.frames)
        if (!frameIsOnDisk(plan, frame, width, height)) missing.push_back(frame);
    return missing;
}

}  // namespace vorlen::cli
