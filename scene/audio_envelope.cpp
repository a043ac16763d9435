#include "scene/audio_envelope.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>

#include "scene/audio_meter.h"
#include "scene/input_error.h"
#include "scene/video_ffmpeg.h"

namespace vorlen::scene {
namespace {

constexpr int kRate = 48000;

[[noreturn]] void failAudio(const std::string& path, const std::string& reason) {
    throw InputError("cannot read the audio of " + path + ": " + reason);
}

struct SwrFree {
    void operator()(SwrContext* context) const { swr_free(&context); }
};

// The file's first audio stream, mixed to mono floats at kRate, handed to `take` a block at a time
// until it returns false or the stream ends: memory stays a block's, however long the file.
template <typename Take>
void decodeMono(const std::string& path, Take&& take) {
    FormatInput input = openFormatInput(path, "the audio of");
    AVFormatContext* format = input.get();
    const int index = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index < 0) failAudio(path, "it has no audio track");
    const AVStream* stream = format->streams[index];
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) failAudio(path, "no decoder for its " + codecName(stream->codecpar->codec_id) + " audio");
    CodecContext context(avcodec_alloc_context3(codec));
    if (!context || avcodec_parameters_to_context(context.get(), stream->codecpar) < 0)
        failAudio(path, "cannot set up its decoder");
    context->thread_count = 1;
    context->pkt_timebase = stream->time_base;
    if (const int err = avcodec_open2(context.get(), codec, nullptr); err < 0)
        failAudio(path, "cannot open its decoder: " + errorText(err));
    AVChannelLayout inLayout{};
    if (context->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || context->ch_layout.nb_channels <= 0)
        av_channel_layout_default(&inLayout, std::max(1, context->ch_layout.nb_channels));
    else
        av_channel_layout_copy(&inLayout, &context->ch_layout);
    AVChannelLayout mono{};  // AV_CHANNEL_LAYOUT_MONO leaves a field uninitialised
    av_channel_layout_default(&mono, 1);
    SwrContext* raw = nullptr;
    const int made = swr_alloc_set_opts2(&raw, &mono, AV_SAMPLE_FMT_FLT, kRate, &inLayout,
                                         context->sample_fmt, context->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&inLayout);
    std::unique_ptr<SwrContext, SwrFree> swr(raw);
    if (made < 0 || !swr || swr_init(swr.get()) < 0) failAudio(path, "cannot convert its samples");

    std::vector<float> block;
    Packet packet;
    Frame frame;
    bool more = true;  // `take` wants more
    const auto convert = [&](const AVFrame* in) {
        const int room = swr_get_out_samples(swr.get(), in ? in->nb_samples : 0);
        if (room <= 0 || !more) return;
        block.resize(static_cast<size_t>(room));
        uint8_t* out[1] = {reinterpret_cast<uint8_t*>(block.data())};
        const int got =
            swr_convert(swr.get(), out, room, in ? const_cast<const uint8_t**>(in->extended_data) : nullptr,
                        in ? in->nb_samples : 0);
        if (got < 0) failAudio(path, "cannot convert its samples");
        more = take(block.data(), static_cast<size_t>(got));
    };
    const auto drain = [&] {
        for (;;) {
            const int got = avcodec_receive_frame(context.get(), frame.get());
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return;
            if (got < 0) failAudio(path, "damaged audio data: " + errorText(got));
            convert(frame.get());
            av_frame_unref(frame.get());
        }
    };
    while (more) {
        const int read = av_read_frame(format, packet.get());
        if (read == AVERROR_EOF) break;
        if (read < 0) failAudio(path, "damaged or truncated: " + errorText(read));
        if (packet.get()->stream_index == index) {
            const int sent = avcodec_send_packet(context.get(), packet.get());
            if (sent < 0 && sent != AVERROR_INVALIDDATA)
                failAudio(path, "damaged audio data: " + errorText(sent));
            drain();
        }
        av_packet_unref(packet.get());
    }
    avcodec_send_packet(context.get(), nullptr);
    drain();
    convert(nullptr);
}

}  // namespace

std::vector<double> audioEnvelope(const std::string& path, AudioBand band, double attack, double release,
                                  A_u_long timeScale, A_long timeStep, A_long frames) {
    BandFilter filter = makeBandFilter(band, kRate);
    const double frameSeconds =
        static_cast<double>(std::max<A_long>(timeStep, 1)) / std::max<A_u_long>(timeScale, 1);
    LevelFollower follower = makeLevelFollower(attack, release, frameSeconds);
    std::vector<double> envelope(static_cast<size_t>(std::max<A_long>(frames, 0)));
    const int64_t span = std::max<int64_t>(1, static_cast<int64_t>(std::llround(frameSeconds * kRate)));
    // Frame k's samples are [from, to): the frame's duration of audio ending at its time. Only the
    // samples from the oldest frame not yet measured are kept.
    const auto sampleAt = [](double seconds) {
        return static_cast<int64_t>(std::llround(std::max(seconds * kRate, 0.0)));
    };
    const auto window = [&](size_t k) {
        const double end = static_cast<double>(k) * frameSeconds;
        return std::pair{sampleAt(end - frameSeconds), sampleAt(end)};
    };
    std::vector<float> kept;  // samples from `keptFrom` on
    int64_t keptFrom = 0, decoded = 0;
    size_t next = 0;  // the next frame to measure
    const auto measure = [&](size_t k, int64_t available) {
        const auto [from, to] = window(k);
        double power = 0;
        for (int64_t i = from; i < std::min(to, available); ++i) {
            const double sample = kept[static_cast<size_t>(i - keptFrom)];
            power += sample * sample;
        }
        envelope[k] = followLevel(follower, power / static_cast<double>(span));
    };
    if (!envelope.empty())
        decodeMono(path, [&](const float* block, size_t count) {
            for (size_t i = 0; i < count; ++i) kept.push_back(filterSample(filter, block[i]));
            decoded += static_cast<int64_t>(count);
            while (next < envelope.size() && window(next).second <= decoded) measure(next++, decoded);
            if (next == envelope.size()) return false;  // the audio past the last frame is not needed
            const int64_t needFrom = std::min(window(next).first, decoded);
            if (needFrom > keptFrom) {
                kept.erase(kept.begin(), kept.begin() + (needFrom - keptFrom));
                keptFrom = needFrom;
            }
            return true;
        });
    // After the audio ends it is silent: the level falls until it no longer changes, and the frames
    // after hold that value, so a long timeline needs no value per frame.
    while (next < envelope.size()) {
        measure(next, decoded);
        if (next > 0 && window(next).first >= decoded && envelope[next] == envelope[next - 1]) {
            envelope.resize(next);
            break;
        }
        ++next;
    }
    return envelope;
}

}  // namespace vorlen::scene
