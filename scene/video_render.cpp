#include "scene/video_render.h"

#include <cstdio>
#include <limits>
#include <numeric>

#include "scene/image_io.h"
#include "scene/input_error.h"
#include "scene/sequence_pattern.h"

namespace vorlen::scene {
namespace {

// The effect's layer at a frame, at the output's size; empty when it has no pixels there.
host::Image layerUnder(host::Host& h, const RenderPlan& plan, int frame, int32_t width, int32_t height) {
    const host::Composition& comp = host::composition(h);
    const host::Layer* layer = host::findLayer(comp, comp.effectLayerId);
    if (!layer) return {};
    const A_long time = static_cast<A_long>(frame - plan.firstFrame) * comp.timeStep;
    host::Image image;
    if (layer->source) {
        const int64_t index = layer->source->frameAt(time, comp.timeScale);
        if (index >= 0) image = host::expandStill(layer->source->decode(index));
    } else if (layer->stillPixels) {
        image = host::expandStill(*layer->stillPixels);
    } else if (layer->pixels) {
        image = layer->pixels(time, comp.timeScale);
    }
    if (image.empty()) return image;
    if (plan.downsample > 1) {
        const PF_RationalScale scale{1, static_cast<A_u_long>(plan.downsample)};
        image = host::downsampleImage(image, scale, scale);
    }
    if (image.width != width || image.height != height) image = resizeImage(image, width, height);
    return image;
}

// Straight `top` over straight `under` over black: the file has no alpha.
host::Rgba over(const host::Rgba& top, const host::Rgba& under) {
    const float rest = under.a * (1.0f - top.a);
    return {top.r * top.a + under.r * rest, top.g * top.a + under.g * rest, top.b * top.a + under.b * rest,
            1.0f};
}

}  // namespace

void checkVideoPlan(const RenderPlan& plan) {
    if (hasFramePattern(plan.output))
        throw InputError("-o '" + plan.output +
                         "': a video is one file; drop the frame pattern (#### or %04d)");
    checkVideoQuality(plan.output, plan.crf);
}

std::unique_ptr<OrderedVideo> openOrderedVideo(host::Host& h, const RenderPlan& plan, int32_t width,
                                               int32_t height) {
    const host::Composition& comp = host::composition(h);
    VideoSettings settings;
    settings.width = width;
    settings.height = height;
    // The time base as a frame rate in lowest terms (a container keeps 32-bit signed fractions).
    const int64_t scale = std::max<int64_t>(comp.timeScale, 1), step = std::max<int64_t>(comp.timeStep, 1);
    const int64_t common = std::gcd(scale, step);
    if (scale / common > std::numeric_limits<int32_t>::max())
        throw InputError("a video cannot carry the frame rate " + std::to_string(scale) + "/" +
                         std::to_string(step) + " (the time base's scale is too fine)");
    settings.rateNum = static_cast<int32_t>(scale / common);
    settings.rateDen = static_cast<int32_t>(step / common);
    settings.depth = plan.depth;
    settings.crf = plan.crf;
    // The encoder is the one step frames queue for: it takes the threads one frame would.
    settings.threads = frameThreads(plan.threads, 1);
    if (!plan.audioFrom.empty()) {
        // The audio follows the frames only when they are a run of consecutive frames.
        bool run = true;
        for (size_t i = 1; i < plan.frames.size(); ++i) run = run && plan.frames[i] == plan.frames[i - 1] + 1;
        if (run) {
            const double frameSeconds = static_cast<double>(settings.rateDen) / settings.rateNum;
            settings.audioFrom = plan.audioFrom;
            settings.audioStart = (plan.frames.front() - plan.firstFrame) * frameSeconds;
            settings.audioEnd = (plan.frames.back() - plan.firstFrame + 1) * frameSeconds;
        } else {
            std::fprintf(
                stderr,
                "vorlen: warning: the frames are not one consecutive run: %s is written without audio\n",
                printableText(plan.output).c_str());
        }
    }
    auto video = std::make_unique<OrderedVideo>();
    video->overLayer = !videoKeepsAlpha(plan.output) && !plan.particlesOnly;
    video->writer = std::make_unique<VideoWriter>(plan.output, settings);
    return video;
}

void writeInOrder(OrderedVideo& video, host::Host& h, const RenderPlan& plan, size_t slot,
                  const host::PixelRows& frame) {
    host::Image under;
    if (video.overLayer) under = layerUnder(h, plan, plan.frames[slot], frame.width, frame.height);
    host::PixelRows rows = frame;
    if (!videoKeepsAlpha(plan.output)) {
        rows.read = [&frame, &under](int32_t y, host::Rgba* out) {
            frame.read(y, out);
            for (int32_t x = 0; x < frame.width; ++x)
                out[x] = over(out[x], under.empty() ? host::Rgba{0, 0, 0, 1} : under.at(x, y));
        };
        rows.readLevels8 = nullptr;  // the world's own levels are not these rows
    }
    std::unique_lock lock(video.lock);
    video.turn.wait(lock, [&] { return video.abandoned || video.next == slot; });
    if (video.abandoned) return;
    try {
        video.writer->write(rows);
    } catch (...) {
        video.abandoned = true;
        video.turn.notify_all();
        throw;
    }
    ++video.next;
    video.turn.notify_all();
}

void abandonVideo(OrderedVideo& video) {
    std::lock_guard lock(video.lock);
    video.abandoned = true;
    video.turn.notify_all();
}

}  // namespace vorlen::scene
