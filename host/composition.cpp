/*
 * Evaluates keyframe tracks, builds the different kinds of layer, and finds layers and frame
 * numbers in a composition. A layer delivers its picture through a pixels callback taking a time
 * and a scale. Image sequences pass through several builders: sequenceLayer numbers the frames,
 * numberedSequenceLayer wraps them in a FrameSource, and sourceLayer makes the callback that picks
 * an index and then decodes it. Still and sequence callbacks hold their data by shared pointer, so
 * it lives as long as they do.
 */
#include "host/composition.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace vorlen::host {

// trackValue extends the first and last key outward, so a single key at frame 0 gives this value
// before and after it too.
Track constantTrack(double value) { return Track{{Key{0, value, Interp::Linear}}}; }

// Keeps the keys sorted with at most one per frame, which the search in trackValue relies on. A
// key at exactly the same frame is replaced, including its interpolation.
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
    // Besides holding the end values, these two returns ensure that the search below finds a key
    // on both sides of the frame.
    if (frame <= keys.front().frame) return keys.front().value;
    if (frame >= keys.back().frame) return keys.back().value;
    auto right =
        std::upper_bound(keys.begin(), keys.end(), frame, [](double f, const Key& k) { return f < k.frame; });
    const Key& l = *(right - 1);
    const Key& r = *right;
    // The left key's mode governs the whole span up to the next key.
    if (l.interp == Interp::Hold || r.frame <= l.frame) return l.value;
    // Between a key of 0 at frame 10 and one of 50 at frame 20, frame 14 gives t = 0.4 and a value
    // of 20.
    const double t = (frame - l.frame) / (r.frame - l.frame);
    return l.value + (r.value - l.value) * t;
}

Layer stillLayer(int32_t id, std::string name, StillPixels pixels) {
    // The size is read here because pixels is moved away just below.
    Layer layer{id,      std::move(name), pixels.width, pixels.height, {0, 0}, {}, true,
                nullptr, nullptr,         {},           nullptr};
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
    // Gives image i the start frame i, so each lasts one frame.
    for (size_t i = 0; i < numbers.size(); ++i) numbers[i] = static_cast<int32_t>(i);
    return numberedSequenceLayer(id, std::move(name), std::move(frames), std::move(numbers), timeScale,
                                 timeStep);
}

// With starts 0, 5 and 10 at 24 frames per second, time 7 at scale 24 is frame 7; the first later
// start is 10 at position 2, so the result is index 1. The starts must be in ascending order for
// the binary search.
int64_t sequenceFrameAt(const std::vector<int32_t>& starts, double framesPerSecond, A_long time,
                        A_u_long scale) {
    const double seconds = scale > 0 ? static_cast<double>(time) / scale : 0.0;
    // A small epsilon keeps a frame boundary from rounding down to the previous frame.
    const double n = std::floor(seconds * framesPerSecond + 1e-9);
    // The last frame that starts at or before n; before the first, the first.
    const auto after = std::upper_bound(starts.begin(), starts.end(), n,
                                        [](double frame, int32_t start) { return frame < start; });
    return after == starts.begin() ? 0 : static_cast<int64_t>(after - starts.begin()) - 1;
}

Layer sourceLayer(int32_t id, std::string name, int32_t width, int32_t height, A_Time duration,
                  FrameSource source) {
    Layer layer{id, std::move(name), width, height, duration, {}, false, nullptr, nullptr, {}, nullptr};
    auto shared = std::make_shared<const FrameSource>(std::move(source));
    layer.pixels = [shared](A_long time, A_u_long scale) {
        const int64_t index = shared->frameAt(time, scale);
        // A negative index from the source means no frame at this time and gives an empty image
        // without decoding.
        return index < 0 ? Image{} : expandStill(shared->decode(index));
    };
    layer.source = std::move(shared);
    return layer;
}

Layer numberedSequenceLayer(int32_t id, std::string name, std::vector<Image> frames,
                            std::vector<int32_t> numbers, A_u_long timeScale, A_long timeStep) {
    // Returns a layer of size zero with no pixels callback, which layerWorld hands out as a world
    // without pixels.
    if (frames.empty() || frames.size() != numbers.size())
        return Layer{id, std::move(name), 0, 0, {0, 0}, {}, false, nullptr, nullptr, {}, nullptr};
    const int32_t width = frames.front().width, height = frames.front().height;
    // The last image is given one frame: numbers 0, 5 and 10 with a timeStep of 100 last 1100
    // ticks.
    const A_Time duration{(static_cast<A_long>(numbers.back()) + 1) * std::max<A_long>(timeStep, 1),
                          std::max<A_u_long>(timeScale, 1)};
    auto held = std::make_shared<const std::vector<Image>>(std::move(frames));
    auto starts = std::make_shared<const std::vector<int32_t>>(std::move(numbers));
    // Without a usable time base, sequences run at one frame per second.
    const double framesPerSecond =
        timeStep > 0 && timeScale > 0 ? static_cast<double>(timeScale) / timeStep : 1.0;
    FrameSource source;
    source.frameAt = [starts, framesPerSecond](A_long time, A_u_long scale) {
        return sequenceFrameAt(*starts, framesPerSecond, time, scale);
    };
    source.decode = [held](int64_t index) { return compactStill((*held)[static_cast<size_t>(index)]); };
    return sourceLayer(id, std::move(name), width, height, duration, std::move(source));
}

Layer solidLayer(int32_t id, std::string name, int32_t width, int32_t height, Rgba color) {
    // Only the colour and size are stored; the picture is expanded when the callback is asked for
    // it.
    StillPixels solid;
    solid.form = StillPixels::Form::Uniform;
    solid.width = std::max(width, 0);
    solid.height = std::max(height, 0);
    solid.colour = color;
    return stillLayer(id, std::move(name), std::move(solid));
}

Layer codeLayer(int32_t id, std::string name, int32_t width, int32_t height, FramePixels pixels,
                bool framesFixed) {
    Layer layer{id,    std::move(name), width,   height, {0, 0}, std::move(pixels),
                false, nullptr,         nullptr, {},     nullptr};
    // Each call makes its own object, so copies of one layer share this pointer while separately
    // built layers do not.
    if (framesFixed) layer.fixedFrames = std::make_shared<const int>(0);
    return layer;
}

Layer heldFramesLayer(int32_t id, std::string name, int32_t width, int32_t height, HeldFrame frames) {
    Layer layer{id, std::move(name), width, height, {0, 0}, {}, false, nullptr, nullptr, frames, nullptr};
    layer.pixels = [frames](A_long time, A_u_long scale) {
        const std::shared_ptr<const StillPixels> held = frames(time, scale);
        // A null frame becomes an empty image.
        return held ? expandStill(*held) : Image{};
    };
    return layer;
}

// Id 0 stands for no layer, even if one in the list carries it. If ids repeat, the first match
// wins. The pointer refers into comp.layers and is valid only until that list changes.
const Layer* findLayer(const Composition& comp, int32_t id) {
    if (id == 0) return nullptr;
    for (const Layer& layer : comp.layers)
        if (layer.id == id) return &layer;
    return nullptr;
}

// The reverse of ticksOfFrame, for any scale: time 500 at scale 1000 is half a second, which at
// timeScale 2400 and timeStep 100 is frame 12. The result may be fractional.
double frameOfTime(const Composition& comp, A_long time, A_u_long scale) {
    if (scale == 0 || comp.timeStep <= 0) return 0;
    return static_cast<double>(time) / scale * comp.timeScale / comp.timeStep;
}

}  // namespace vorlen::host
