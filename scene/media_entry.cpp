// The media library's export: its video and audio functions for the program that opened it.
#include "scene/audio_envelope.h"
#include "scene/image_io.h"
#include "scene/media_library.h"
#include "scene/video_encoder.h"

namespace vorlen::scene {
namespace {

const MediaServices* program = nullptr;

}  // namespace

// A frame's size is checked against the program's memory budget, which is the program's to know.
void checkImageSize(const std::string& subject, int64_t width, int64_t height) {
    program->checkImageSize(subject, width, height);
}

}  // namespace vorlen::scene

extern "C" __attribute__((visibility("default"))) const vorlen::scene::MediaFunctions* VorlenMediaFunctions(
    const vorlen::scene::MediaServices* services) {
    using namespace vorlen::scene;
    if (!services || services->size != sizeof(MediaServices)) return nullptr;
    program = services;
    static const MediaFunctions functions = [] {
        MediaFunctions f;
        f.openVideo = openVideo;
        f.videoInfo = videoInfo;
        f.readVideoFrame = readVideoFrame;
        f.videoFrameShownAt = videoFrameShownAt;
        f.videoKeepsAlpha = videoKeepsAlpha;
        f.checkVideoQuality = checkVideoQuality;
        f.openVideoEncoder = openVideoEncoder;
        f.encodeVideoFrame = encodeVideoFrame;
        f.finishVideoEncoder = finishVideoEncoder;
        f.closeVideoEncoder = closeVideoEncoder;
        f.audioEnvelope = audioEnvelope;
        return f;
    }();
    return &functions;
}
