// A render written as one video file, through FFmpeg's libraries; the extension picks the codec:
//   .mov   ProRes 4444 with alpha (yuva444p10le, 16-bit alpha)
//   .webm  VP9 with alpha (yuva420p; the track says alpha_mode 1); --crf sets the quality (default 30)
//   .mkv   FFV1, lossless RGBA (8-bit levels at --depth 8, 16-bit otherwise)
//   .mp4   H.264 (yuv420p, no alpha); --crf sets the quality (default 18)
// Colour as video_files.h states. The file is written to a temporary beside the final name and
// renamed only when whole, so no file under a final name is ever partial.
//
//   VideoWriter video(path, settings);
//   for (each frame in order) video.write(rows);
//   video.finish();                     // without it the temporary is removed
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "host/images.h"

namespace vorlen::scene {

// Whether the file the extension names keeps alpha (.mp4 does not).
bool videoKeepsAlpha(const std::string& path);

// Throws InputError unless `crf` suits the codec `path` picks (none takes it but VP9 and H.264).
void checkVideoQuality(const std::string& path, std::optional<int> crf);

struct VideoSettings {
    int32_t width = 0, height = 0;
    int32_t rateNum = 30, rateDen = 1;  // frames per second, as a fraction
    int depth = 8;                      // the render's: FFV1 stores 8-bit levels at 8, else 16 bits
    std::optional<int> crf;
    int threads = 1;        // the encoder's
    std::string audioFrom;  // a file whose audio is copied in; empty: none
    double audioStart = 0;  // the span of it copied, in seconds of that file
    double audioEnd = 0;
};

struct VideoWriterState;

class VideoWriter {
  public:
    // Opens the encoder and the temporary. Throws InputError (an odd size for 4:2:0, a folder
    // that takes no file, a missing encoder).
    VideoWriter(const std::string& path, const VideoSettings& settings);
    VideoWriter(const VideoWriter&) = delete;
    VideoWriter& operator=(const VideoWriter&) = delete;
    ~VideoWriter();

    // The next frame: straight RGBA rows of the settings' size. Throws InputError.
    void write(const host::PixelRows& frame);
    // Flushes the encoder, writes the rest of the audio and the trailer, and renames the file.
    void finish();

  private:
    std::unique_ptr<VideoWriterState> state_;
};

}  // namespace vorlen::scene
