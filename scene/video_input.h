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
    int64_t spanFrames = 0;            // frames at the rate from its first timestamp to its last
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

// The frame (an index for readVideoFrame) on show at frame n of the video's rate: the last whose
// timestamp is not past n / rate, with half a frame's grace for timestamps rounded to the time
// base, so a constant-rate file's frame n is its nth and a variable-rate one keeps its timing.
int64_t videoFrameShownAt(const VideoReader& reader, int64_t n);

// A composition made for the video as its input: the video's rate (or `fps` when given: its frames
// then show at their own times) and its length. Returns the video's description. Throws InputError.
VideoInfo useVideoTiming(Scene& scene, const std::string& path, std::optional<double> fps);

// The layer showing the video's frames at their own times (at n / rate seconds, the last frame
// whose timestamp is not past it, so a variable-rate file keeps its timing; the last one holding),
// scaled to `size` when given; its duration is the video's.
host::Layer videoLayer(int32_t id, const std::string& name, std::shared_ptr<VideoReader> reader,
                       std::optional<std::array<int32_t, 2>> size);

}  // namespace vorlen::scene
