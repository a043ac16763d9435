#include "scene/video_input.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

#include "scene/image_io.h"
#include "scene/input_error.h"
#include "scene/video_ffmpeg.h"

namespace vorlen::scene {
namespace {

// One demuxer and decoder, and where it stopped.
struct Decoder {
    FormatInput input;
    CodecContext codec;
    Frame frame;
    Packet packet;
    SwsContext* sws = nullptr;
    int swsFormat = -1, swsWidth = 0, swsHeight = 0;
    int64_t lastPts = AV_NOPTS_VALUE;  // the last frame it gave
    bool drained = false;              // the demuxer is at its end and the decoder flushed
    bool busy = false;
    uint64_t lastUse = 0;

    Decoder() = default;
    Decoder(const Decoder&) = delete;
    ~Decoder() { sws_freeContext(sws); }
};

// Decoders kept per file: enough for the renders one command runs at once to decode forward.
constexpr size_t kMaxDecoders = 8;

}  // namespace

struct VideoReader {
    std::string path;
    VideoInfo info;
    int streamIndex = -1;
    std::vector<int64_t> times;     // every frame's presentation time, ascending (stream time base)
    std::vector<int64_t> keyTimes;  // the keyframes' times, ascending
    AVRational timeBase{1, 1};
    std::mutex lock;  // guards the pool
    std::vector<std::unique_ptr<Decoder>> decoders;
    uint64_t uses = 0;
};

namespace {

[[noreturn]] void failVideo(const std::string& path, const std::string& reason) {
    throw InputError("cannot read the video " + path + ": " + reason);
}

std::unique_ptr<Decoder> openDecoder(const VideoReader& reader) {
    auto decoder = std::make_unique<Decoder>();
    decoder->input = openFormatInput(reader.path);
    const AVStream* stream = decoder->input.get()->streams[reader.streamIndex];
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    // FFmpeg's own VP8/VP9 decoders drop the alpha a WebM track carries beside the picture; libvpx's keep it.
    const AVDictionaryEntry* alphaMode = av_dict_get(stream->metadata, "alpha_mode", nullptr, 0);
    if (alphaMode && std::string(alphaMode->value) == "1") {
        const char* withAlpha = stream->codecpar->codec_id == AV_CODEC_ID_VP9   ? "libvpx-vp9"
                                : stream->codecpar->codec_id == AV_CODEC_ID_VP8 ? "libvpx"
                                                                                : nullptr;
        if (const AVCodec* vpx = withAlpha ? avcodec_find_decoder_by_name(withAlpha) : nullptr) codec = vpx;
    }
    if (!codec)
        failVideo(reader.path, "no decoder for its " + codecName(stream->codecpar->codec_id) + " video");
    decoder->codec = CodecContext(avcodec_alloc_context3(codec));
    AVCodecContext* context = decoder->codec.get();
    if (!context || avcodec_parameters_to_context(context, stream->codecpar) < 0)
        failVideo(reader.path, "cannot set up its decoder");
    context->thread_count = 1;  // the renders run in parallel; one decoder per render at a time
    context->pkt_timebase = stream->time_base;
    if (const int err = avcodec_open2(context, codec, nullptr); err < 0)
        failVideo(reader.path, "cannot open its decoder: " + errorText(err));
    return decoder;
}

// The greatest of `sorted` at or below `value`, else the first.
int64_t atOrBefore(const std::vector<int64_t>& sorted, int64_t value) {
    const auto it = std::upper_bound(sorted.begin(), sorted.end(), value);
    return it == sorted.begin() ? sorted.front() : *std::prev(it);
}

void seekTo(Decoder& decoder, const VideoReader& reader, int64_t time) {
    avcodec_flush_buffers(decoder.codec.get());
    decoder.lastPts = AV_NOPTS_VALUE;
    decoder.drained = false;
    if (av_seek_frame(decoder.input.get(), reader.streamIndex, time, AVSEEK_FLAG_BACKWARD) < 0 &&
        av_seek_frame(decoder.input.get(), reader.streamIndex, time, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY) <
            0)
        failVideo(reader.path, "cannot seek");
}

// The next decoded frame into decoder.frame; false at the end of the stream.
bool nextFrame(Decoder& decoder, const VideoReader& reader) {
    AVCodecContext* context = decoder.codec.get();
    for (;;) {
        const int got = avcodec_receive_frame(context, decoder.frame.get());
        if (got == 0) return true;
        if (got == AVERROR_EOF) return false;
        if (got != AVERROR(EAGAIN)) failVideo(reader.path, "damaged frame data: " + errorText(got));
        if (decoder.drained) return false;
        const int read = av_read_frame(decoder.input.get(), decoder.packet.get());
        if (read == AVERROR_EOF) {
            decoder.drained = true;
            avcodec_send_packet(context, nullptr);
            continue;
        }
        if (read < 0) failVideo(reader.path, "damaged: " + errorText(read));
        if (decoder.packet.get()->stream_index == reader.streamIndex) {
            const int sent = avcodec_send_packet(context, decoder.packet.get());
            if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_INVALIDDATA)
                failVideo(reader.path, "damaged frame data: " + errorText(sent));
        }
        av_packet_unref(decoder.packet.get());
    }
}

int64_t frameTime(const AVFrame& frame) {
    return frame.best_effort_timestamp != AV_NOPTS_VALUE ? frame.best_effort_timestamp : frame.pts;
}

// Decodes until the frame at `target` (a time of reader.times) is in decoder.frame.
void decodeAt(Decoder& decoder, const VideoReader& reader, int64_t target) {
    const int64_t key = atOrBefore(reader.keyTimes, target);
    // Forward from where it stopped when no keyframe lies between; else from the keyframe.
    const bool forward =
        decoder.lastPts != AV_NOPTS_VALUE && decoder.lastPts < target && decoder.lastPts >= key;
    if (!forward) seekTo(decoder, reader, key);
    // A demuxer may land after the keyframe asked for: then from further back, at last the start.
    std::vector<int64_t> retries{reader.times.front()};
    if (key > reader.keyTimes.front()) retries.insert(retries.begin(), atOrBefore(reader.keyTimes, key - 1));
    for (;;) {
        bool overshot = false;
        while (nextFrame(decoder, reader)) {
            const int64_t time = frameTime(*decoder.frame.get());
            decoder.lastPts = time;
            if (time == target) return;
            if (time > target) {
                overshot = true;
                break;
            }
        }
        if (!overshot && decoder.lastPts == AV_NOPTS_VALUE && retries.empty())
            failVideo(reader.path, "its frames cannot be decoded");
        if (retries.empty())
            failVideo(reader.path, "frame at " + std::to_string(target) + " cannot be decoded (damaged)");
        seekTo(decoder, reader, retries.front());
        retries.erase(retries.begin());
    }
}

host::StillPixels convertFrame(Decoder& decoder, const VideoReader& reader) {
    const AVFrame& frame = *decoder.frame.get();
    if (frame.width != reader.info.width || frame.height != reader.info.height)
        failVideo(reader.path, "its frame size changes within the stream");
    const auto format = static_cast<AVPixelFormat>(frame.format);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    if (!desc) failVideo(reader.path, "unknown pixel format");
    const bool deep = desc->comp[0].depth > 8;
    const AVPixelFormat target = deep ? AV_PIX_FMT_RGBA64LE : AV_PIX_FMT_RGBA;
    if (!decoder.sws || decoder.swsFormat != frame.format || decoder.swsWidth != frame.width ||
        decoder.swsHeight != frame.height) {
        sws_freeContext(decoder.sws);
        decoder.sws =
            sws_getContext(frame.width, frame.height, format, frame.width, frame.height, target,
                           SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
        if (!decoder.sws)
            failVideo(reader.path, "cannot convert its pixel format " + std::string(desc->name));
        decoder.swsFormat = frame.format;
        decoder.swsWidth = frame.width;
        decoder.swsHeight = frame.height;
    }
    if (!(desc->flags & AV_PIX_FMT_FLAG_RGB)) {
        const YuvColour colour = yuvColourOf(frame, format);
        sws_setColorspaceDetails(decoder.sws, sws_getCoefficients(colour.swsMatrix), colour.fullRange ? 1 : 0,
                                 sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    }
    host::StillPixels still;
    still.width = frame.width;
    still.height = frame.height;
    const size_t pixels = static_cast<size_t>(frame.width) * frame.height;
    if (!deep) {
        still.form = host::StillPixels::Form::Levels8;
        still.levels.resize(pixels * 4);
        uint8_t* planes[4] = {still.levels.data(), nullptr, nullptr, nullptr};
        int strides[4] = {frame.width * 4, 0, 0, 0};
        sws_scale(decoder.sws, frame.data, frame.linesize, 0, frame.height, planes, strides);
        return still;
    }
    std::vector<uint16_t> rgba(pixels * 4);
    uint8_t* planes[4] = {reinterpret_cast<uint8_t*>(rgba.data()), nullptr, nullptr, nullptr};
    int strides[4] = {frame.width * 8, 0, 0, 0};
    sws_scale(decoder.sws, frame.data, frame.linesize, 0, frame.height, planes, strides);
    still.form = host::StillPixels::Form::Floats;
    still.floats = host::makeImage(frame.width, frame.height);
    for (size_t i = 0; i < pixels; ++i)
        still.floats.pixels[i] = {rgba[i * 4] / 65535.0f, rgba[i * 4 + 1] / 65535.0f,
                                  rgba[i * 4 + 2] / 65535.0f, rgba[i * 4 + 3] / 65535.0f};
    return still;
}

// A decoder that can go forward to `target` without a seek, else a free or the least recently
// used one (a new one while fewer than kMaxDecoders exist).
Decoder& takeDecoder(VideoReader& reader, int64_t target) {
    std::lock_guard guard(reader.lock);
    const int64_t key = atOrBefore(reader.keyTimes, target);
    Decoder* best = nullptr;
    for (auto& d : reader.decoders)
        if (!d->busy && d->lastPts != AV_NOPTS_VALUE && d->lastPts < target && d->lastPts >= key &&
            (!best || d->lastPts > best->lastPts))
            best = d.get();
    if (!best && reader.decoders.size() < kMaxDecoders) {
        reader.decoders.push_back(openDecoder(reader));
        best = reader.decoders.back().get();
    }
    if (!best)
        for (auto& d : reader.decoders)
            if (!d->busy && (!best || d->lastUse < best->lastUse)) best = d.get();
    if (!best) {  // every decoder is in use: one more, beyond the pool's size, for this call
        reader.decoders.push_back(openDecoder(reader));
        best = reader.decoders.back().get();
    }
    best->busy = true;
    best->lastUse = ++reader.uses;
    return *best;
}

void giveBack(VideoReader& reader, Decoder& decoder) {
    std::lock_guard guard(reader.lock);
    decoder.busy = false;
    if (reader.decoders.size() > kMaxDecoders)
        std::erase_if(reader.decoders,
                      [&](const std::unique_ptr<Decoder>& d) { return d.get() == &decoder; });
}

// The stream's length as its header declares it: the stream's duration, else a Matroska track's
// DURATION tag ("00:00:02.000000000"); 0 when neither is there (the file's own duration may be
// another stream's, its audio's say).
double declaredSeconds(const AVStream& stream) {
    if (stream.duration != AV_NOPTS_VALUE && stream.duration > 0)
        return stream.duration * av_q2d(stream.time_base);
    const AVDictionaryEntry* tag = av_dict_get(stream.metadata, "DURATION", nullptr, 0);
    int hours = 0, minutes = 0;
    double seconds = 0;
    if (tag && std::sscanf(tag->value, "%d:%d:%lf", &hours, &minutes, &seconds) == 3)
        return hours * 3600.0 + minutes * 60.0 + seconds;
    return 0;
}

// Every video packet's time and key flag, in one pass over the file without decoding.
void listFrames(VideoReader& reader, AVFormatContext* format) {
    Packet packet;
    const AVStream* stream = format->streams[reader.streamIndex];
    for (;;) {
        const int read = av_read_frame(format, packet.get());
        if (read == AVERROR_EOF) break;
        if (read < 0) failVideo(reader.path, "damaged or truncated: " + errorText(read));
        const AVPacket& p = *packet.get();
        if (p.stream_index == reader.streamIndex) {
            if (p.flags & AV_PKT_FLAG_CORRUPT) failVideo(reader.path, "truncated or damaged frame data");
            const int64_t time = p.pts != AV_NOPTS_VALUE ? p.pts : p.dts;
            if (time == AV_NOPTS_VALUE) failVideo(reader.path, "its frames carry no timestamps");
            if (!(p.flags & AV_PKT_FLAG_DISCARD)) {
                reader.times.push_back(time);
                if (p.flags & AV_PKT_FLAG_KEY) reader.keyTimes.push_back(time);
            }
        }
        av_packet_unref(packet.get());
    }
    std::sort(reader.times.begin(), reader.times.end());
    reader.times.erase(std::unique(reader.times.begin(), reader.times.end()), reader.times.end());
    std::sort(reader.keyTimes.begin(), reader.keyTimes.end());
    if (reader.times.empty()) failVideo(reader.path, "it holds no video frames");
    if (reader.keyTimes.empty()) reader.keyTimes.push_back(reader.times.front());
    // A file cut short keeps the length its header declares: frames missing at the end are lost.
    const double frameSeconds = static_cast<double>(reader.info.rateDen) / reader.info.rateNum;
    const double tb = av_q2d(stream->time_base);
    const double declared = declaredSeconds(*stream);
    const double found = (reader.times.back() - reader.times.front()) * tb + frameSeconds;
    if (declared > 0 && found + 2.5 * frameSeconds < declared)
        failVideo(reader.path, "truncated: its header declares " + std::to_string(declared) +
                                   " s, its frames end after " + std::to_string(found) + " s");
}

}  // namespace

std::shared_ptr<VideoReader> openVideo(const std::string& path) {
    auto reader = std::make_shared<VideoReader>();
    reader->path = path;
    FormatInput input = openFormatInput(path);
    AVFormatContext* format = input.get();
    reader->streamIndex = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (reader->streamIndex < 0) failVideo(path, "it has no video stream");
    const AVStream* stream = format->streams[reader->streamIndex];
    const AVCodecParameters& par = *stream->codecpar;
    VideoInfo& info = reader->info;
    info.width = par.width;
    info.height = par.height;
    info.codec = codecName(par.codec_id);
    info.audio = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0) >= 0;
    AVRational rate = stream->avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) rate = stream->r_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) failVideo(path, "its frame rate is unknown");
    av_reduce(&rate.num, &rate.den, rate.num, rate.den, 1 << 30);
    info.rateNum = rate.num;
    info.rateDen = rate.den;
    if (!(av_q2d(rate) >= 1.0 && av_q2d(rate) <= 1000.0))
        failVideo(path, "its frame rate " + std::to_string(av_q2d(rate)) + " is outside 1 to 1000 fps");
    checkImageSize(path + " declares", info.width, info.height);
    listFrames(*reader, format);
    info.frames = static_cast<int64_t>(reader->times.size());
    reader->timeBase = stream->time_base;
    info.spanFrames = 1 + std::llround(static_cast<double>(reader->times.back() - reader->times.front()) *
                                       av_q2d(stream->time_base) * av_q2d(rate));
    // The first frame is decoded now, so a file no decoder reads fails before anything renders.
    Decoder& decoder = takeDecoder(*reader, reader->times.front());
    try {
        decodeAt(decoder, *reader, reader->times.front());
        const AVPixFmtDescriptor* desc =
            av_pix_fmt_desc_get(static_cast<AVPixelFormat>(decoder.frame.get()->format));
        info.alpha = desc && (desc->flags & AV_PIX_FMT_FLAG_ALPHA);
    } catch (...) {
        giveBack(*reader, decoder);
        throw;
    }
    giveBack(*reader, decoder);
    return reader;
}

const VideoInfo& videoInfo(const VideoReader& reader) { return reader.info; }

int64_t videoFrameShownAt(const VideoReader& reader, int64_t n) {
    const double seconds =
        (static_cast<double>(n) + 0.5) * reader.info.rateDen / static_cast<double>(reader.info.rateNum);
    const double ticks = std::floor(seconds / av_q2d(reader.timeBase));
    const int64_t limit =
        reader.times.front() + static_cast<int64_t>(std::min(ticks, static_cast<double>(INT64_MAX / 2)));
    const auto shown = std::upper_bound(reader.times.begin(), reader.times.end(), limit);
    return std::max<int64_t>(0, (shown - reader.times.begin()) - 1);
}

host::StillPixels readVideoFrame(VideoReader& reader, int64_t index) {
    if (index < 0 || index >= static_cast<int64_t>(reader.times.size()))
        throw InputError("frame " + std::to_string(index) + " is outside the video " + reader.path);
    const int64_t target = reader.times[static_cast<size_t>(index)];
    Decoder& decoder = takeDecoder(reader, target);
    try {
        decodeAt(decoder, reader, target);
        host::StillPixels pixels = convertFrame(decoder, reader);
        giveBack(reader, decoder);
        return pixels;
    } catch (...) {
        decoder.lastPts = AV_NOPTS_VALUE;  // a failed decoder seeks before it is used again
        giveBack(reader, decoder);
        throw;
    }
}

}  // namespace vorlen::scene
