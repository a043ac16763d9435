// The filter on OBS's graphics thread: reads the source (and the emitter source) back from the
// GPU, hands the frame to the render thread, and uploads and draws the newest frame finished.
#include "drawing.h"

#include <obs-module.h>
#include <util/platform.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "obs_filter.h"

namespace vorlen::obs {
namespace {

double videoRate() {
    obs_video_info ovi{};
    if (!obs_get_video_info(&ovi) || ovi.fps_den == 0) return 30;
    return static_cast<double>(ovi.fps_num) / ovi.fps_den;
}

// Draws `source` into `render` at its size and reads it back as straight RGBA; null when it has
// no size or the read-back fails. The blend copies the source's pixels as they are drawn.
hostkit::FramePtr readBack(obs_source_t* source, bool direct, gs_texrender_t*& render,
                           gs_stagesurf_t*& stage) {
    const uint32_t cx = obs_source_get_base_width(source);
    const uint32_t cy = obs_source_get_base_height(source);
    if (cx == 0 || cy == 0) return nullptr;
    if (!render) render = gs_texrender_create(GS_RGBA, GS_ZS_NONE);
    gs_texrender_reset(render);
    if (!gs_texrender_begin(render, cx, cy)) return nullptr;
    vec4 clear;
    vec4_zero(&clear);
    gs_clear(GS_CLEAR_COLOR, &clear, 0.0f, 0);
    gs_ortho(0.0f, static_cast<float>(cx), 0.0f, static_cast<float>(cy), -100.0f, 100.0f);
    gs_blend_state_push();
    gs_blend_function(GS_BLEND_ONE, GS_BLEND_ZERO);
    if (direct)
        obs_source_default_render(source);
    else
        obs_source_video_render(source);
    gs_blend_state_pop();
    gs_texrender_end(render);

    if (stage && (gs_stagesurface_get_width(stage) != cx || gs_stagesurface_get_height(stage) != cy)) {
        gs_stagesurface_destroy(stage);
        stage = nullptr;
    }
    if (!stage) stage = gs_stagesurface_create(cx, cy, GS_RGBA);
    gs_stage_texture(stage, gs_texrender_get_texture(render));
    uint8_t* data = nullptr;
    uint32_t linesize = 0;
    if (!gs_stagesurface_map(stage, &data, &linesize)) return nullptr;
    hostkit::FramePtr frame;
    try {
        frame = hostkit::copyToFrame(data, linesize, static_cast<int32_t>(cx), static_cast<int32_t>(cy));
    } catch (...) {
        gs_stagesurface_unmap(stage);
        throw;
    }
    gs_stagesurface_unmap(stage);
    return frame;
}

void drawOutput(ObsFilter& f) {
    gs_effect_t* effect = obs_get_base_effect(OBS_EFFECT_DEFAULT);
    gs_effect_set_texture(gs_effect_get_param_by_name(effect, "image"), f.gpu.output);
    while (gs_effect_loop(effect, "Draw"))
        gs_draw_sprite(f.gpu.output, 0, gs_texture_get_width(f.gpu.output),
                       gs_texture_get_height(f.gpu.output));
}

// The frame this render shows, by the time rules of its parent source; false when there is none yet.
// `step`: whether the clock began again at it.
bool frameNow(ObsFilter& f, obs_source_t* parent, double fps, uint64_t videoTime, int64_t& frame,
              uint64_t& drawKey, ClockStep& step) {
    const uint32_t flags = obs_source_get_output_flags(parent);
    Filter& filter = *f.filter;
    step = ClockStep::On;
    if ((flags & OBS_SOURCE_CONTROLLABLE_MEDIA) &&
        obs_source_media_get_state(parent) != OBS_MEDIA_STATE_NONE &&
        obs_source_media_get_time(parent) >= 0) {
        // A played file is exact from its start and after a seek.
        const int64_t ms = obs_source_media_get_time(parent);
        frame = frameAtSeconds(static_cast<double>(ms) / 1000.0, fps);
        drawKey = static_cast<uint64_t>(frame) + 1;
        return true;
    }
    if (flags & OBS_SOURCE_ASYNC) {
        if (!f.asyncSeen) return false;
        const uint64_t ts = f.asyncTimestamp;
        frame = frameAtTimestamp(filter.clock, ts, fps, &step);
        drawKey = ts;
    } else {
        frame = frameAtTimestamp(filter.clock, videoTime, fps, &step);
        drawKey = videoTime;
    }
    return true;
}

// Reads the source (and the emitter source) back and hands the frame to the renderer; false when
// there is nothing to read.
bool submitFrame(ObsFilter& f, obs_source_t* target, obs_source_t* parent, int64_t frame, double fps,
                 uint64_t drawKey, uint64_t& serial, bool& startsAtOnce) {
    const uint32_t parentFlags = obs_source_get_output_flags(parent);
    const bool direct =
        target == parent && !(parentFlags & OBS_SOURCE_CUSTOM_DRAW) && !(parentFlags & OBS_SOURCE_ASYNC);
    LiveJob job;
    job.input = readBack(target, direct, f.gpu.inputRender, f.gpu.inputStage);
    if (!job.input) return false;
    std::string emitterName, spriteName;
    {
        std::lock_guard lock(f.nameMutex);
        emitterName = f.emitterName;
        spriteName = f.spriteName;
    }
    if (!emitterName.empty()) {
        obs_source_t* named = obs_get_source_by_name(emitterName.c_str());
        // The filtered source itself, or a source that shows it, would draw this filter again.
        if (named && named != parent && named != f.source)
            job.emitter = readBack(named, false, f.gpu.emitterRender, f.gpu.emitterStage);
        obs_source_release(named);
    }
    if (!spriteName.empty()) {
        obs_source_t* named = obs_get_source_by_name(spriteName.c_str());
        if (named && named != parent && named != f.source)
            job.sprite = readBack(named, false, f.gpu.spriteRender, f.gpu.spriteStage);
        obs_source_release(named);
    }
    job.key = drawKey;
    job.frame = frame;
    job.fps = fps;
    job.restart = std::exchange(f.gpu.forgetPending, false);
    // The audio up to this tick's time drives the frame, whatever clock the source runs on.
    if (f.driving) job.audioTick = tickAt(obs_get_video_frame_time(), fps);
    serial = f.renderer->submit(std::move(job), &startsAtOnce);
    return true;
}

// Uploads `shown` unless `output` holds it already; false when there is no texture.
bool upload(ObsFilter& f, const LiveFrame& shown) {
    if (f.gpu.output && f.gpu.uploadedSerial == shown.serial) return true;
    const auto cx = static_cast<uint32_t>(shown.width);
    const auto cy = static_cast<uint32_t>(shown.height);
    if (f.gpu.output &&
        (gs_texture_get_width(f.gpu.output) != cx || gs_texture_get_height(f.gpu.output) != cy)) {
        gs_texture_destroy(f.gpu.output);
        f.gpu.output = nullptr;
    }
    if (!f.gpu.output) f.gpu.output = gs_texture_create(cx, cy, GS_RGBA, 1, nullptr, GS_DYNAMIC);
    if (!f.gpu.output) return false;
    gs_texture_set_image(f.gpu.output, shown.pixels.data(), cx * 4, false);
    f.gpu.uploadedSerial = shown.serial;
    return true;
}

// The Restart button, or a synchronous source that became active: the clock starts again (an
// asynchronous source's starts at the next frame it hands over).
void restartIfAsked(ObsFilter& f, bool async) {
    const bool activated = f.activatedPending.exchange(false) && !async;
    if (!f.restartPending.exchange(false) && !activated) return;
    f.filter->clock = {};
    f.gpu.forgetPending = true;
    f.gpu.submitted = false;
}

// Hands the frame of this tick to the renderer, unless it was handed already (a second view in the
// same tick, a camera frame shown for several ticks) and nothing changed since; `drawKey` tells
// the frame. A render that fits half a frame shows at once; a longer one shows at a later tick.
void handOver(ObsFilter& f, obs_source_t* target, obs_source_t* parent, uint64_t& drawKey) {
    const double fps = videoRate();
    int64_t frame = 0;
    ClockStep step = ClockStep::On;
    if (!frameNow(f, parent, fps, obs_get_video_frame_time(), frame, drawKey, step)) return;
    const bool restarted = step != ClockStep::On;
    if (restarted) f.gpu.forgetPending = true;
    if (step == ClockStep::Ahead)
        hostkit::reportOnce(f.filter->reports, "the source's time jumped past the last frame (" +
                                                   std::to_string(hostkit::kLastFrame) +
                                                   "): the particles start again there, as after Restart");
    const uint64_t generation = f.settingsGeneration;
    if (f.gpu.submitted && drawKey == f.gpu.submittedKey && generation == f.gpu.submittedGeneration &&
        !restarted)
        return;
    uint64_t serial = 0;
    bool startsAtOnce = false;
    if (!submitFrame(f, target, parent, frame, fps, drawKey, serial, startsAtOnce)) return;
    f.gpu.submitted = true;
    f.gpu.submittedKey = drawKey;
    f.gpu.submittedGeneration = generation;
    // Behind a running render the frame would seldom fit: no wait then.
    if (startsAtOnce)
        f.renderer->waitFor(serial, std::chrono::nanoseconds(static_cast<int64_t>(0.5e9 / fps)));
}

// Draws the newest frame finished and returns it; null, drawing nothing, when there is none yet,
// it failed, or it is of another size than the source now (it would be drawn out of place).
std::shared_ptr<const LiveFrame> drawNewest(ObsFilter& f, obs_source_t* target) {
    std::shared_ptr<const LiveFrame> newest = f.renderer->newest();
    if (!newest || !newest->ok) return nullptr;
    if (newest->width != static_cast<int32_t>(obs_source_get_base_width(target)) ||
        newest->height != static_cast<int32_t>(obs_source_get_base_height(target)))
        return nullptr;
    if (!upload(f, *newest)) return nullptr;
    drawOutput(f);
    return newest;
}

void recordDraw(ObsFilter& f, uint64_t start, uint64_t drawKey, const LiveFrame* shown) {
    std::lock_guard lock(f.drawn.mutex);
    ++f.drawn.draws;
    f.drawn.drawNs = os_gettime_ns() - start;
    f.drawn.drawNsMost = std::max(f.drawn.drawNsMost, f.drawn.drawNs);
    f.drawn.drawKey = drawKey;
    f.drawn.shownSerial = shown ? shown->serial : 0;
    f.drawn.shownKey = shown ? shown->key : 0;
    f.drawn.shownFrame = shown ? shown->frame : -1;
}

}  // namespace

// The render itself never runs here: a slow one costs frames, not OBS's time.
void filterRender(void* data, gs_effect_t*) {
    ObsFilter& f = *asFilter(data);
    if (f.gpu.rendering) {
        // Inside its own emitter (a scene holding the filtered source): the source as it is.
        obs_source_skip_video_filter(f.source);
        return;
    }
    f.gpu.rendering = true;
    const uint64_t start = os_gettime_ns();
    std::shared_ptr<const LiveFrame> shown;
    uint64_t drawKey = 0;
    obs_source_t* target = obs_filter_get_target(f.source);
    obs_source_t* parent = obs_filter_get_parent(f.source);
    if (f.filter && f.renderer && target && parent) {
        try {
            restartIfAsked(f, (obs_source_get_output_flags(parent) & OBS_SOURCE_ASYNC) != 0);
            handOver(f, target, parent, drawKey);
            shown = drawNewest(f, target);
        } catch (const std::exception& e) {
            // OBS's drawing failed (out of memory, mostly): a failed frame, as the policy has it.
            hostkit::reportRenderFailure(f.filter->reports, std::string("drawing: ") + e.what(),
                                         "the source passes through unchanged");
        } catch (...) {
            hostkit::reportRenderFailure(f.filter->reports, "drawing: unexpected failure",
                                         "the source passes through unchanged");
        }
    }
    f.gpu.rendering = false;
    recordDraw(f, start, drawKey, shown.get());
    if (!shown) obs_source_skip_video_filter(f.source);
}

void destroyGpuObjects(GpuState& gpu) {
    gs_texrender_destroy(gpu.inputRender);
    gs_texrender_destroy(gpu.emitterRender);
    gs_stagesurface_destroy(gpu.inputStage);
    gs_stagesurface_destroy(gpu.emitterStage);
    gs_texrender_destroy(gpu.spriteRender);
    gs_stagesurface_destroy(gpu.spriteStage);
    gs_texture_destroy(gpu.output);
    gpu = {};
}

}  // namespace vorlen::obs
