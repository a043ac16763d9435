// The media library's video encoder (video_output.h describes the files written): the program's
// VideoWriter makes the temporary and renames it; the encoder writes into it.
#pragma once

#include <string>

#include "host/images.h"
#include "scene/video_output.h"

namespace vorlen::scene {

struct VideoEncoder;

// Opens the encoder for `path` (its extension picks the codec) writing the file `temp`. Throws
// InputError (an odd size for 4:2:0, a missing encoder, a file it cannot write).
VideoEncoder* openVideoEncoder(const std::string& path, const std::string& temp,
                               const VideoSettings& settings);
// The next frame: straight RGBA rows of the settings' size. Throws InputError.
void encodeVideoFrame(VideoEncoder& encoder, const host::PixelRows& frame);
// Flushes the encoder, writes the rest of the audio and the trailer, and closes the file.
void finishVideoEncoder(VideoEncoder& encoder);
void closeVideoEncoder(VideoEncoder* encoder);

}  // namespace vorlen::scene
