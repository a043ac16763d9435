#include "scene/video_output.h"

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <filesystem>
#include <vector>

#include "scene/audio_passthrough.h"
#include "scene/input_error.h"
#include "scene/video_encoder.h"
#include "scene/video_ffmpeg.h"

namespace vorlen::scene {
namespace {

enum class Codec { ProRes4444, Vp9Alpha, Ffv1, H264 };

std::string lowerExtension(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

Codec codecFor(const std::string& path) {
    const std::string ext = lowerExtension(path);
    if (ext == ".mov") return Codec::ProRes4444;
    if (ext == ".webm") return Codec::Vp9Alpha;
    if (ext == ".mkv") return Codec::Ffv1;
    if (ext == ".mp4" || ext == ".m4v") return Codec::H264;
    throw InputError("unknown video format for '" + path + "' (use .mov, .webm, .mkv or .mp4)");
}

struct SwsFree {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};

}  // namespace

struct VideoEncoder {
    std::string path;
    VideoSettings settings;
    Codec codec = Codec::H264;
    std::string temp;
    AVFormatContext* output = nullptr;
    CodecContext encoder;
    AVStream* stream = nullptr;
    std::unique_ptr<SwsContext, SwsFree> sws;
    Frame frame;
    Packet packet;
    std::unique_ptr<AudioPassthrough, void (*)(AudioPassthrough*)> audio{nullptr, nullptr};
    std::vector<uint16_t> rgba;  // one frame packed for the converter
    int64_t written = 0;
    bool headerWritten = false;

    ~VideoEncoder() {
        if (output) {
            if (output->pb) avio_closep(&output->pb);
            avformat_free_context(output);
        }
    }
};

namespace {

[[noreturn]] void failWrite(const VideoEncoder& state, const std::string& reason) {
    throw InputError("cannot write the video " + state.path + ": " + reason);
}

AVPixelFormat pixelFormatOf(Codec codec, int depth) {
    switch (codec) {
        case Codec::ProRes4444:
            return AV_PIX_FMT_YUVA444P10LE;
        case Codec::Vp9Alpha:
            return AV_PIX_FMT_YUVA420P;
        case Codec::Ffv1:
            return depth == 8 ? AV_PIX_FMT_BGRA : AV_PIX_FMT_RGBA64LE;
        case Codec::H264:
            break;
    }
    return AV_PIX_FMT_YUV420P;
}

const char* encoderName(Codec codec) {
    switch (codec) {
        case Codec::ProRes4444:
            return "prores_ks";
        case Codec::Vp9Alpha:
            return "libvpx-vp9";
        case Codec::Ffv1:
            return "ffv1";
        case Codec::H264:
            break;
    }
    return "libx264";
}

void setOption(VideoEncoder& state, const char* name, const std::string& value) {
    if (av_opt_set(state.encoder.get()->priv_data, name, value.c_str(), 0) < 0)
        failWrite(state, std::string("the encoder takes no ") + name + " " + value);
}

void openEncoder(VideoEncoder& state) {
    const AVCodec* codec = avcodec_find_encoder_by_name(encoderName(state.codec));
    if (!codec) failWrite(state, std::string("FFmpeg lacks the ") + encoderName(state.codec) + " encoder");
    state.encoder = CodecContext(avcodec_alloc_context3(codec));
    AVCodecContext* c = state.encoder.get();
    if (!c) throw std::bad_alloc();
    const VideoSettings& s = state.settings;
    c->width = s.width;
    c->height = s.height;
    c->time_base = {s.rateDen, s.rateNum};
    c->framerate = {s.rateNum, s.rateDen};
    c->pix_fmt = pixelFormatOf(state.codec, s.depth);
    c->thread_count = std::max(1, s.threads);
    if (state.codec == Codec::Ffv1) {
        c->colorspace = AVCOL_SPC_RGB;
        c->color_range = AVCOL_RANGE_JPEG;
        c->gop_size = 1;
        c->level = 3;
        setOption(state, "slicecrc", "1");
    } else {
        c->colorspace = AVCOL_SPC_BT709;
        c->color_primaries = AVCOL_PRI_BT709;
        c->color_trc = AVCOL_TRC_BT709;
        c->color_range = AVCOL_RANGE_MPEG;
    }
    switch (state.codec) {
        case Codec::ProRes4444:
            setOption(state, "profile", "4444");
            setOption(state, "alpha_bits", "16");
            setOption(state, "vendor", "apl0");
            c->codec_tag = MKTAG('a', 'p', '4', 'h');
            break;
        case Codec::Vp9Alpha:
            c->bit_rate = 0;
            setOption(state, "crf", std::to_string(s.crf.value_or(30)));
            setOption(state, "deadline", "good");
            setOption(state, "cpu-used", "4");
            setOption(state, "row-mt", "1");
            break;
        case Codec::H264:
            setOption(state, "crf", std::to_string(s.crf.value_or(18)));
            setOption(state, "preset", "medium");
            break;
        case Codec::Ffv1:
            break;
    }
    if (state.output->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (const int err = avcodec_open2(c, codec, nullptr); err < 0)
        failWrite(state,
                  std::string("cannot open the ") + encoderName(state.codec) + " encoder: " + errorText(err));
    state.stream = avformat_new_stream(state.output, nullptr);
    if (!state.stream || avcodec_parameters_from_context(state.stream->codecpar, c) < 0)
        failWrite(state, "cannot add its video stream");
    state.stream->time_base = c->time_base;
    state.stream->avg_frame_rate = c->framerate;
    if (state.codec == Codec::Vp9Alpha) av_dict_set(&state.stream->metadata, "alpha_mode", "1", 0);
}

void openConverter(VideoEncoder& state) {
    const VideoSettings& s = state.settings;
    const AVPixelFormat target = pixelFormatOf(state.codec, s.depth);
    if (target == AV_PIX_FMT_BGRA || target == AV_PIX_FMT_RGBA64LE) return;  // packed directly
    state.sws.reset(sws_getContext(s.width, s.height, AV_PIX_FMT_RGBA64LE, s.width, s.height, target,
                                   SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP, nullptr, nullptr,
                                   nullptr));
    if (!state.sws) failWrite(state, "cannot convert RGBA to " + std::string(av_get_pix_fmt_name(target)));
    // RGB in full range to BT.709 YUV in limited range.
    sws_setColorspaceDetails(state.sws.get(), sws_getCoefficients(SWS_CS_ITU709), 1,
                             sws_getCoefficients(SWS_CS_ITU709), 0, 0, 1 << 16, 1 << 16);
    state.rgba.resize(static_cast<size_t>(s.width) * s.height * 4);
}

void openFile(VideoEncoder& state) {
    if (const int err = avio_open(&state.output->pb, ("file:" + state.temp).c_str(), AVIO_FLAG_WRITE);
        err < 0)
        failWrite(state, errorText(err));
}

// Sends `frame` (null: the end) and writes every packet the encoder gives back.
void encode(VideoEncoder& state, const AVFrame* frame) {
    AVCodecContext* c = state.encoder.get();
    if (const int err = avcodec_send_frame(c, frame); err < 0)
        failWrite(state, "encoding: " + errorText(err));
    for (;;) {
        const int got = avcodec_receive_packet(c, state.packet.get());
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return;
        if (got < 0) failWrite(state, "encoding: " + errorText(got));
        AVPacket* p = state.packet.get();
        av_packet_rescale_ts(p, c->time_base, state.stream->time_base);
        p->stream_index = state.stream->index;
        if (const int err = av_interleaved_write_frame(state.output, p); err < 0)
            failWrite(state, errorText(err));
    }
}

uint16_t level16(float v) {
    return static_cast<uint16_t>(host::roundLevel(std::clamp(v, 0.0f, 1.0f) * 65535.0f));
}
uint8_t level8(float v) { return static_cast<uint8_t>(host::roundLevel(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

// A row of pixels as levels, four to a pixel, blue first where the format is BGRA.
template <typename Level, typename Channel>
void storeRow(const std::vector<host::Rgba>& row, bool blueFirst, Level level, Channel* out) {
    for (size_t x = 0; x < row.size(); ++x) {
        const host::Rgba& p = row[x];
        out[x * 4] = level(blueFirst ? p.b : p.r);
        out[x * 4 + 1] = level(p.g);
        out[x * 4 + 2] = level(blueFirst ? p.r : p.b);
        out[x * 4 + 3] = level(p.a);
    }
}

// The frame's rows into state.frame, in the encoder's pixel format.
void fillFrame(VideoEncoder& state, const host::PixelRows& rows) {
    const VideoSettings& s = state.settings;
    AVFrame* f = state.frame.get();
    if (const int err = av_frame_make_writable(f); err < 0) failWrite(state, errorText(err));
    std::vector<host::Rgba> row(static_cast<size_t>(s.width));
    const AVPixelFormat format = static_cast<AVPixelFormat>(f->format);
    for (int32_t y = 0; y < s.height; ++y) {
        rows.read(y, row.data());
        if (format == AV_PIX_FMT_BGRA) {
            storeRow(row, true, level8, f->data[0] + static_cast<ptrdiff_t>(y) * f->linesize[0]);
            continue;
        }
        uint16_t* out =
            format == AV_PIX_FMT_RGBA64LE
                ? reinterpret_cast<uint16_t*>(f->data[0] + static_cast<ptrdiff_t>(y) * f->linesize[0])
                : &state.rgba[static_cast<size_t>(y) * s.width * 4];
        storeRow(row, false, level16, out);
    }
    if (state.sws) {
        const uint8_t* planes[4] = {reinterpret_cast<const uint8_t*>(state.rgba.data()), nullptr, nullptr,
                                    nullptr};
        const int strides[4] = {s.width * 8, 0, 0, 0};
        sws_scale(state.sws.get(), planes, strides, 0, s.height, f->data, f->linesize);
    }
}

}  // namespace

bool videoKeepsAlpha(const std::string& path) { return codecFor(path) != Codec::H264; }

void checkVideoQuality(const std::string& path, std::optional<int> crf) {
    const Codec codec = codecFor(path);
    if (!crf) return;
    if (codec == Codec::H264 && (*crf < 0 || *crf > 51))
        throw InputError("--crf for H.264 (.mp4) runs from 0 to 51");
    if (codec == Codec::Vp9Alpha && (*crf < 0 || *crf > 63))
        throw InputError("--crf for VP9 (.webm) runs from 0 to 63");
    if (codec == Codec::ProRes4444 || codec == Codec::Ffv1)
        throw InputError(
            std::string("--crf sets the quality of .mp4 and .webm; ") +
            (codec == Codec::Ffv1 ? "FFV1 (.mkv) is lossless" : "ProRes 4444 (.mov) has a fixed quality"));
}

VideoEncoder* openVideoEncoder(const std::string& path, const std::string& temp,
                               const VideoSettings& settings) {
    quietLibraries();
    auto encoder = std::make_unique<VideoEncoder>();
    VideoEncoder& state = *encoder;
    state.path = path;
    state.temp = temp;
    state.settings = settings;
    state.codec = codecFor(path);
    checkVideoQuality(path, settings.crf);
    // x264 takes 4:2:0 only at even sizes (libvpx pads odd ones itself).
    if (state.codec == Codec::H264 && (settings.width % 2 || settings.height % 2))
        throw InputError("a " + lowerExtension(path) +
                         " video stores colour at half size: its width and height must be even, not " +
                         std::to_string(settings.width) + " x " + std::to_string(settings.height) +
                         " (use .mov or .mkv, or another size)");
    if (avformat_alloc_output_context2(&state.output, nullptr, nullptr, path.c_str()) < 0 || !state.output)
        failWrite(state, "no container for its extension");
    openEncoder(state);
    if (!settings.audioFrom.empty())
        state.audio =
            openAudioPassthrough(settings.audioFrom, state.output, settings.audioStart, settings.audioEnd);
    openConverter(state);
    AVFrame* f = state.frame.get();
    f->format = state.encoder.get()->pix_fmt;
    f->width = settings.width;
    f->height = settings.height;
    f->color_range = state.encoder.get()->color_range;
    f->colorspace = state.encoder.get()->colorspace;
    if (const int err = av_frame_get_buffer(f, 0); err < 0) failWrite(state, errorText(err));
    openFile(state);
    if (const int err = avformat_write_header(state.output, nullptr); err < 0)
        failWrite(state, "cannot write its header: " + errorText(err));
    state.headerWritten = true;
    return encoder.release();
}

void encodeVideoFrame(VideoEncoder& state, const host::PixelRows& frame) {
    if (frame.width != state.settings.width || frame.height != state.settings.height)
        failWrite(state, "a frame of another size");
    fillFrame(state, frame);
    state.frame.get()->pts = state.written++;
    encode(state, state.frame.get());
    if (state.audio)
        copyAudioUntil(*state.audio,
                       static_cast<double>(state.written) * state.settings.rateDen / state.settings.rateNum);
}

void finishVideoEncoder(VideoEncoder& state) {
    encode(state, nullptr);
    if (state.audio) copyAudioUntil(*state.audio, 1e300);
    if (const int err = av_write_trailer(state.output); err < 0) failWrite(state, errorText(err));
    avio_flush(state.output->pb);
    if (state.output->pb->error < 0) failWrite(state, errorText(state.output->pb->error));
    const int err = avio_closep(&state.output->pb);
    if (err < 0) failWrite(state, errorText(err));
}

void closeVideoEncoder(VideoEncoder* encoder) { delete encoder; }

}  // namespace vorlen::scene
