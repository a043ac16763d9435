// The command's video and audio files go through FFmpeg's libraries, which bring some hundred shared
// libraries (codecs, their own helpers) and cost a start of the program several times what the rest
// of it does. So the code that calls them is a library of its own (vorlen-media.so), opened the
// first time a video or sound file is read or written; a run naming none loads none of them.
//
// Both sides are built from one tree: the functions video_input.h, video_output.h and
// audio_envelope.h declare are, in the program, calls through this record into the library, and in
// the library the FFmpeg code itself. The library calls back into the program for what must be the
// program's own (the memory budget a frame's size is checked against).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "aesdk/aesdk.h"
#include "host/images.h"
#include "scene/scene.h"
#include "scene/video_input.h"
#include "scene/video_output.h"

namespace vorlen::scene {

struct VideoEncoder;  // one video file being encoded, in the library

// What the library asks of the program.
struct MediaServices {
    uint32_t size = sizeof(MediaServices);
    void (*checkImageSize)(const std::string& subject, int64_t width, int64_t height) = nullptr;
};

// What the library does. `size` is the record's size the library was built with: a library of
// another build is refused rather than called.
struct MediaFunctions {
    uint32_t size = sizeof(MediaFunctions);
    std::shared_ptr<VideoReader> (*openVideo)(const std::string& path) = nullptr;
    const VideoInfo& (*videoInfo)(const VideoReader& reader) = nullptr;
    host::StillPixels (*readVideoFrame)(VideoReader& reader, int64_t index) = nullptr;
    int64_t (*videoFrameShownAt)(const VideoReader& reader, int64_t n) = nullptr;
    bool (*videoKeepsAlpha)(const std::string& path) = nullptr;
    void (*checkVideoQuality)(const std::string& path, std::optional<int> crf) = nullptr;
    // An encoder writing `temp` (made already, a temporary for `path`, whose extension picks the codec).
    VideoEncoder* (*openVideoEncoder)(const std::string& path, const std::string& temp,
                                      const VideoSettings& settings) = nullptr;
    void (*encodeVideoFrame)(VideoEncoder& encoder, const host::PixelRows& frame) = nullptr;
    // Flushes the encoder, writes the rest of the audio and the trailer, and closes the file.
    void (*finishVideoEncoder)(VideoEncoder& encoder) = nullptr;
    void (*closeVideoEncoder)(VideoEncoder* encoder) = nullptr;
    std::vector<double> (*audioEnvelope)(const std::string& path, AudioBand band, double attack,
                                         double release, A_u_long timeScale, A_long timeStep,
                                         A_long frames) = nullptr;
};

// The library's one export: its functions, given the program's services (kept for the process).
#define VORLEN_MEDIA_ENTRY "VorlenMediaFunctions"
using MediaEntry = const MediaFunctions* (*)(const MediaServices* services);

// The library's functions, loading it on the first call: beside the program, in the folder above
// it (the build tree) or in ../lib/vorlen (installed). Throws InputError with one line when it
// cannot be found or loaded, or is of another build.
const MediaFunctions& mediaLibrary();

}  // namespace vorlen::scene
