// A render's frames written into one video file: frames render in parallel (-j) and go into the
// encoder in the plan's order, each waiting for the one before it; a file without alpha (.mp4)
// shows them over the effect's layer at that frame, or over black (particlesOnly).
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "host/reference_host.h"
#include "scene/render_session.h"
#include "scene/video_output.h"

namespace vorlen::scene {

struct OrderedVideo {
    std::unique_ptr<VideoWriter> writer;
    bool overLayer = false;
    std::mutex lock;
    std::condition_variable turn;
    size_t next = 0;  // the slot of the plan's frames written next
    bool abandoned = false;
};

// Checks a plan writing a video: one file, so no frame pattern, and a quality its codec takes.
void checkVideoPlan(const RenderPlan& plan);

// Opens the plan's output at the render's size.
std::unique_ptr<OrderedVideo> openOrderedVideo(host::Host& host, const RenderPlan& plan, int32_t width,
                                               int32_t height);

// Writes slot `slot`'s frame once every slot before it is written. Returns at once, writing nothing,
// when the video was abandoned. Throws InputError.
void writeInOrder(OrderedVideo& video, host::Host& host, const RenderPlan& plan, size_t slot,
                  const host::PixelRows& frame);

// No frame will come for a slot (a render failed, or was cancelled): wakes every waiting frame.
void abandonVideo(OrderedVideo& video);

}  // namespace vorlen::scene
