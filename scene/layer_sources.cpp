#include "scene/layer_sources.h"

#include <algorithm>
#include <utility>

#include "scene/image_io.h"
#include "scene/input_error.h"

namespace vorlen::scene {

ImageFrames openImageFile(const std::string& path) {
    const ImageInfo info = readImageInfo(path);
    // Refused now, while a front end can still name the file and go on without it.
    checkImageSize(path + " declares", info.width, info.height);
    ImageFrames frames;
    frames.width = info.width;
    frames.height = info.height;
    frames.files = {SequenceFile{0, path}};
    return frames;
}

ImageFrames openImageSequence(const std::string& pattern) {
    ImageFrames frames;
    frames.files = findSequenceFiles(pattern);
    for (const SequenceFile& file : frames.files) {
        const ImageInfo info = readImageInfo(file.path);
        checkImageSize(file.path + " declares", info.width, info.height);
        if (&file == &frames.files.front()) {
            frames.width = info.width;
            frames.height = info.height;
        } else if (info.width != frames.width || info.height != frames.height) {
            throw InputError("the frames of " + pattern + " differ in size: " + file.path + " is " +
                             std::to_string(info.width) + " x " + std::to_string(info.height) + ", " +
                             frames.files.front().path + " " + std::to_string(frames.width) + " x " +
                             std::to_string(frames.height));
        }
    }
    return frames;
}

host::Layer imageFramesLayer(int32_t id, const std::string& name, std::shared_ptr<const ImageFrames> frames,
                             std::optional<std::array<int32_t, 2>> size, bool sequence, A_u_long timeScale,
                             A_long timeStep) {
    const int32_t width = size ? (*size)[0] : frames->width;
    const int32_t height = size ? (*size)[1] : frames->height;
    const bool resized = width != frames->width || height != frames->height;
    std::vector<int32_t> starts;
    // Files numbered 10, 11 and 15 give starts 0, 1 and 5, so at a step of 1001 the duration below
    // is (5 + 1) * 1001 = 6006 time units.
    for (const SequenceFile& file : frames->files) starts.push_back(file.frame - frames->files.front().frame);
    const A_long step = std::max<A_long>(timeStep, 1);
    const A_u_long scale = std::max<A_u_long>(timeScale, 1);
    const double framesPerSecond = static_cast<double>(scale) / step;
    // A sequence lasts to its last number, in composition frames.
    const A_Time duration = sequence ? A_Time{(starts.back() + 1) * step, scale} : A_Time{0, 0};
    host::FrameSource source;
    // Moving `starts` empties the local, so the duration has to be computed before this. The inner
    // `scale` belongs to the time asked for and hides the composition's.
    source.frameAt = [starts = std::move(starts), framesPerSecond](A_long time, A_u_long scale) -> int64_t {
        return starts.size() == 1 ? 0 : host::sequenceFrameAt(starts, framesPerSecond, time, scale);
    };
    // The captured shared pointer keeps the file list alive as long as the source.
    source.decode = [frames, width, height, resized](int64_t index) {
        const std::string& path = frames->files[static_cast<size_t>(index)].path;
        if (!resized) return readStill(path);
        return host::compactStill(resizeImage(readImage(path), width, height));
    };
    return host::sourceLayer(id, name, width, height, duration, std::move(source));
}

}  // namespace vorlen::scene
