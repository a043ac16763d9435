// The scene's side of a video input: the composition timed by it and the layer showing it, over
// the media library's reader (video_input.h).
#include <algorithm>
#include <cmath>

#include "scene/image_io.h"
#include "scene/video_input.h"

namespace vorlen::scene {

VideoInfo useVideoTiming(Scene& scene, const std::string& path, std::optional<double> fps) {
    const VideoInfo info = videoInfo(*openVideo(path));
    if (fps) {
        setFrameRate(scene, *fps);
    } else {
        scene.timeScale = static_cast<A_u_long>(info.rateNum);
        scene.timeStep = info.rateDen;
    }
    const double seconds = static_cast<double>(info.spanFrames) * info.rateDen / info.rateNum;
    scene.durationFrames =
        std::max<A_long>(1, static_cast<A_long>(std::lround(seconds * framesPerSecond(scene))));
    return info;
}

host::Layer videoLayer(int32_t id, const std::string& name, std::shared_ptr<VideoReader> reader,
                       std::optional<std::array<int32_t, 2>> size) {
    const VideoInfo info = videoInfo(*reader);
    const int32_t width = size ? (*size)[0] : info.width;
    const int32_t height = size ? (*size)[1] : info.height;
    const bool resized = width != info.width || height != info.height;
    const A_Time duration{static_cast<A_long>(info.spanFrames * info.rateDen),
                          static_cast<A_u_long>(info.rateNum)};
    host::FrameSource source;
    source.frameAt = [info, reader](A_long time, A_u_long scale) -> int64_t {
        if (scale == 0 || time <= 0) return 0;
        // Frame n of the rate from n / rate seconds: exact in integers at any time base.
        const int64_t n =
            static_cast<int64_t>(time) * info.rateNum / (static_cast<int64_t>(scale) * info.rateDen);
        return videoFrameShownAt(*reader, n);
    };
    source.decode = [reader, width, height, resized](int64_t index) {
        host::StillPixels pixels = readVideoFrame(*reader, index);
        if (!resized) return pixels;
        return host::compactStill(resizeImage(host::expandStill(pixels), width, height));
    };
    return host::sourceLayer(id, name, width, height, duration, std::move(source));
}

}  // namespace vorlen::scene
