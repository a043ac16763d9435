// A video file as a layer, through FFmpeg's libraries: opening reads the container and lists
// every frame's timestamp (packets only, nothing is decoded); a frame is decoded only when a
// render checks it out, into the host's frame cache and its budget, as a sequence's files are.
//
// Seeking is exact: frame n is the n-th presentation time of the stream, reached by decoding from
// the keyframe before it and counting frames by timestamp, so it is the same picture whether it
// is reached in order or by a seek. A few decoders are kept, each where it last stopped, so
// renders running at once (-j) mostly decode forward. Alpha is kept where the codec has it.
// Colour as video_files.h states.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "host/composition.h"
#include "scene/scene.h"

namespace vorlen::scene {

struct VideoReader;  // the file's frame list and its decoders

struct VideoInfo {
    int32_t width = 0, height = 0;
    int32_t rateNum = 0, rateDen = 1;  // frames per second, as a fraction (30000/1001)
    int64_t frames = 0;                // frames in the stream
    bool alpha = false;                // the decoded pixels carry alpha
    bool audio = false;                // the file has an audio stream
    std::string codec;                 // "h264", "prores", ...
};

// Opens the file and lists its frames. Throws InputError with one line for a missing, truncated,
// unknown or frameless file.
std::shared_ptr<VideoReader> openVideo(const std::string& path);
const VideoInfo& videoInfo(const VideoReader& reader);

// Frame `index` (0 = the first) as straight RGBA: 8-bit sources as 8-bit levels, deeper ones as
// floats. Safe to call from several threads at once. Throws InputError when it cannot be decoded.
host::StillPixels readVideoFrame(VideoReader& reader, int64_t index);

// A composition made for the video as its input: the video's rate (or `fps` when given: its frames
// then show at their own times) and its length. Returns the video's description. Throws InputError.
VideoInfo useVideoTiming(Scene& scene, const std::string& path, std::optional<double> fps);

// The layer showing the video's frames at their own rate (frame n from n / rate seconds on, the
// last one holding), scaled to `size` when given; its duration is the video's.
host::Layer videoLayer(int32_t id, const std::string& name, std::shared_ptr<VideoReader> reader,
                       std::optional<std::array<int32_t, 2>> size);

}  // namespace vorlen::scene
