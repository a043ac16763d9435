#include "host/composition.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace vorlen::host {

Track constantTrack(double value) { return Track{{Key{0, value, Interp::Linear}}}; }

void setKey(Track& track, double frame, double value, Interp interp) {
    auto it = std::lower_bound(track.keys.begin(), track.keys.end(), frame,
                               [](const Key& k, double f) { return k.frame < f; });
    if (it != track.keys.end() && it->frame == frame)
        *it = Key{frame, value, interp};
    else
        track.keys.insert(it, Key{frame, value, interp});
}

double trackValue(const Track& track, double frame) {
    const std::vector<Key>& keys = track.keys;
    if (keys.empty()) return 0;
    if (frame <= keys.front().frame) return keys.front().value;
    if (frame >= keys.back().frame) return keys.back().value;
    auto right =
        std::upper_bound(keys.begin(), keys.end(), frame, [](double f, const Key& k) { return f < k.frame; });
    const Key& l = *(right - 1);
    const Key& r = *right;
    if (l.interp == Interp::Hold || r.frame <= l.frame) return l.value;
    const double t = (frame - l.frame) / (r.frame - l.frame);
    return l.value + (r.value - l.value) * t;
}

Layer stillLayer(int32_t id, std::string name, StillPixels pixels) {
    Layer layer{id, std::move(name), pixels.width, pixels.height, {0, 0}, {}, true, nullptr, nullptr, {}};
    auto shared = std::make_shared<const StillPixels>(std::move(pixels));
    layer.pixels = [shared](A_long, A_u_long) { return expandStill(*shared); };
    layer.stillPixels = std::move(shared);
    return layer;
}

Layer stillLayer(int32_t id, std::string name, Image image) {
    return stillLayer(id, std::move(name), compactStill(std::move(image)));
}

Layer sequenceLayer(int32_t id, std::string name, std::vector<Image> frames, A_u_long timeScale,
                    A_long timeStep) {
    std::vector<int32_t> numbers(frames.size());
    for (size_t i = 0; i < numbers.size(); ++i) numbers[i] = static_cast<int32_t>(i);
    return numberedSequenceLayer(id, std::move(name), std::move(frames), std::move(numbers), timeScale,
                                 timeStep);
}

Layer numberedSequenceLayer(int32_t id, std::string name, std::vector<Image> frames,
                            std::vector<int32_t> numbers, A_u_long timeScale, A_long timeStep) {
    Layer layer{id, std::move(name), 0, 0, {0, 0}, {}, false, nullptr, nullptr, {}};
    if (frames.empty() || frames.size() != numbers.size()) return layer;
    layer.width = frames.front().width;
    layer.height = frames.front().height;
    layer.duration = A_Time{(static_cast<A_long>(numbers.back()) + 1) * std::max<A_long>(timeStep, 1),
                            std::max<A_u_long>(timeScale, 1)};
    auto shared = std::make_shared<const std::vector<Image>>(std::move(frames));
    auto starts = std::make_shared<const std::vector<int32_t>>(std::move(numbers));
    layer.fixedFrames = shared;
    const double framesPerSecond =
        timeStep > 0 && timeScale > 0 ? static_cast<double>(timeScale) / timeStep : 1.0;
    layer.pixels = [shared, starts, framesPerSecond](A_long time, A_u_long scale) {
        const double seconds = scale > 0 ? static_cast<double>(time) / scale : 0.0;
        // A small epsilon keeps a frame boundary from rounding down to the previous frame.
        const double n = std::floor(seconds * framesPerSecond + 1e-9);
        // The last frame that starts at or before n; before the first, the first.
        const auto after = std::upper_bound(starts->begin(), starts->end(), n,
                                            [](double frame, int32_t start) { return frame < start; });
        const size_t index = after == starts->begin() ? 0 : static_cast<size_t>(after - starts->begin()) - 1;
        return (*shared)[index];
    };
    return layer;
}

Layer solidLayer(int32_t id, std::string name, int32_t width, int32_t height, Rgba color) {
    StillPixels solid;
    solid.form = StillPixels::Form::Uniform;
    solid.width = std::max(width, 0);
    solid.height = std::max(height, 0);
    solid.colour = color;
    return stillLayer(id, std::move(name), std::move(solid));
}

Layer codeLayer(int32_t id, std::string name, int32_t width, int32_t height, FramePixels pixels,
                bool framesFixed) {
    Layer layer{id, std::move(name), width, height, {0, 0}, std::move(pixels), false, nullptr, nullptr, {}};
    if (framesFixed) layer.fixedFrames = std::make_shared<const int>(0);
    return layer;
}

Layer heldFramesLayer(int32_t id, std::string name, int32_t width, int32_t height, HeldFrame frames) {
    Layer layer{id, std::move(name), width, height, {0, 0}, {}, false, nullptr, nullptr, frames};
    layer.pixels = [frames](A_long time, A_u_long scale) {
        const std::shared_ptr<const StillPixels> held = frames(time, scale);
        return held ? expandStill(*held) : Image{};
    };
    return layer;
}

const Layer* findLayer(const Composition& comp, int32_t id) {
    if (id == 0) return nullptr;
    for (const Layer& layer : comp.layers)
        if (layer.id == id) return &layer;
    return nullptr;
}

double frameOfTime(const Composition& comp, A_long time, A_u_long scale) {
    if (scale == 0 || comp.timeStep <= 0) return 0;
    return static_cast<double>(time) / scale * comp.timeScale / comp.timeStep;
}

}  // namespace vorlen::host
