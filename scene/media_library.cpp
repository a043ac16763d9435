// The program's side of the media library: finding and opening it once, and the video and audio
// functions as calls into it.
#include "scene/media_library.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "host/module_library.h"
#include "scene/atomic_output.h"
#include "scene/audio_envelope.h"
#include "scene/image_io.h"
#include "scene/input_error.h"
#include "scene/render_session.h"

namespace vorlen::scene {
namespace {

std::atomic<const MediaFunctions*> loaded{nullptr};

const MediaFunctions* openMediaLibrary() {
    const std::string path = programLibraryPath(VORLEN_MEDIA_FILE_NAME);
    const std::string failure = "cannot load the video and audio library " + path + ": ";
    std::string why;
    void* library = host::openModuleLibrary(path, &why);
    if (!library) throw InputError(failure + why);
    const auto refuse = [&](const std::string& reason) {
        host::closeModuleLibrary(library);
        throw InputError(failure + reason);
    };
    const auto entry = reinterpret_cast<MediaEntry>(host::moduleSymbol(library, VORLEN_MEDIA_ENTRY));
    if (!entry) refuse("it exports no " VORLEN_MEDIA_ENTRY);
    static const MediaServices services{sizeof(MediaServices), checkImageSize};
    const MediaFunctions* functions = entry(&services);
    if (!functions || functions->size != sizeof(MediaFunctions))
        refuse("it is of another build than the program");
    // Kept open for the process: readers and encoders made through it may live until exit.
    return functions;
}

}  // namespace

const MediaFunctions& mediaLibrary() {
    if (const MediaFunctions* functions = loaded.load(std::memory_order_acquire)) return *functions;
    static std::mutex lock;
    std::lock_guard guard(lock);
    if (!loaded.load(std::memory_order_relaxed)) loaded.store(openMediaLibrary(), std::memory_order_release);
    return *loaded.load(std::memory_order_relaxed);
}

std::shared_ptr<VideoReader> openVideo(const std::string& path) { return mediaLibrary().openVideo(path); }

const VideoInfo& videoInfo(const VideoReader& reader) { return mediaLibrary().videoInfo(reader); }

host::StillPixels readVideoFrame(VideoReader& reader, int64_t index) {
    return mediaLibrary().readVideoFrame(reader, index);
}

int64_t videoFrameShownAt(const VideoReader& reader, int64_t n) {
    return mediaLibrary().videoFrameShownAt(reader, n);
}

bool videoKeepsAlpha(const std::string& path) { return mediaLibrary().videoKeepsAlpha(path); }

void checkVideoQuality(const std::string& path, std::optional<int> crf) {
    mediaLibrary().checkVideoQuality(path, crf);
}

std::vector<double> audioEnvelope(const std::string& path, AudioBand band, double attack, double release,
                                  A_u_long timeScale, A_long timeStep, A_long frames) {
    return mediaLibrary().audioEnvelope(path, band, attack, release, timeScale, timeStep, frames);
}

// The temporary and its rename are the program's (its interrupt cleanup knows them); the library
// encodes into the temporary.
struct VideoWriterState {
    const MediaFunctions* media = nullptr;
    OutputSet files;
    VideoEncoder* encoder = nullptr;

    ~VideoWriterState() {
        if (encoder) media->closeVideoEncoder(encoder);  // closes the file before the set removes it
    }
};

VideoWriter::VideoWriter(const std::string& path, const VideoSettings& settings)
    : state_(std::make_unique<VideoWriterState>()) {
    VideoWriterState& state = *state_;
    state.media = &mediaLibrary();
    state.files.write(path, [&](const std::string& temp) {
        const int fd = openOutputFile(temp);
        if (fd < 0) throw InputError("cannot write " + temp + ": " + std::strerror(errno));
        close(fd);
        state.encoder = state.media->openVideoEncoder(path, temp, settings);
    });
}

VideoWriter::~VideoWriter() = default;

void VideoWriter::write(const host::PixelRows& frame) {
    state_->media->encodeVideoFrame(*state_->encoder, frame);
}

void VideoWriter::finish() {
    VideoWriterState& state = *state_;
    state.media->finishVideoEncoder(*state.encoder);
    state.media->closeVideoEncoder(state.encoder);
    state.encoder = nullptr;
    state.files.commit();
}

}  // namespace vorlen::scene
