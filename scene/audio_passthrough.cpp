#include "scene/audio_passthrough.h"

#include <cstdio>

#include "scene/input_error.h"
#include "scene/video_ffmpeg.h"

namespace vorlen::scene {

struct AudioPassthrough {
    FormatInput input;
    AVFormatContext* output = nullptr;
    int inIndex = -1;
    int outIndex = -1;
    double start = 0, end = 0;
    int64_t shift = 0;  // input ticks subtracted from every time
    Packet packet;
    bool held = false;  // `packet` holds the next packet to write
    bool done = false;
};

namespace {

void freeAudio(AudioPassthrough* audio) { delete audio; }

// The next packet of the audio stream within the span into audio.packet; false at the end.
bool nextPacket(AudioPassthrough& audio) {
    AVStream* in = audio.input.get()->streams[audio.inIndex];
    for (;;) {
        const int read = av_read_frame(audio.input.get(), audio.packet.get());
        if (read < 0) return false;  // the end, or damage after which the audio stops
        AVPacket& p = *audio.packet.get();
        if (p.stream_index != audio.inIndex || p.pts == AV_NOPTS_VALUE) {
            av_packet_unref(&p);
            continue;
        }
        const double seconds = p.pts * av_q2d(in->time_base);
        if (seconds >= audio.end) {
            av_packet_unref(&p);
            return false;
        }
        if (seconds + 1e-9 < audio.start) {
            av_packet_unref(&p);
            continue;
        }
        return true;
    }
}

}  // namespace

std::unique_ptr<AudioPassthrough, void (*)(AudioPassthrough*)> openAudioPassthrough(const std::string& input,
                                                                                    AVFormatContext* output,
                                                                                    double start,
                                                                                    double end) {
    std::unique_ptr<AudioPassthrough, void (*)(AudioPassthrough*)> audio(new AudioPassthrough, freeAudio);
    audio->input = openFormatInput(input);
    audio->inIndex = av_find_best_stream(audio->input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (audio->inIndex < 0) return {nullptr, freeAudio};
    AVStream* in = audio->input.get()->streams[audio->inIndex];
    const AVCodecID codec = in->codecpar->codec_id;
    if (avformat_query_codec(output->oformat, codec, FF_COMPLIANCE_NORMAL) != 1) {
        std::fprintf(stderr,
                     "vorlen: warning: %s audio does not go in a %s file: the video is written without it\n",
                     codecName(codec).c_str(), output->oformat->name);
        return {nullptr, freeAudio};
    }
    AVStream* out = avformat_new_stream(output, nullptr);
    if (!out || avcodec_parameters_copy(out->codecpar, in->codecpar) < 0)
        throw InputError("cannot add the audio of " + input + " to the video");
    out->codecpar->codec_tag = 0;  // the output container picks its own tag
    out->time_base = in->time_base;
    audio->output = output;
    audio->outIndex = out->index;
    audio->start = start;
    audio->end = end;
    audio->shift = static_cast<int64_t>(start / av_q2d(in->time_base) + 0.5);
    if (start > 0) av_seek_frame(audio->input.get(), audio->inIndex, audio->shift, AVSEEK_FLAG_BACKWARD);
    return audio;
}

void copyAudioUntil(AudioPassthrough& audio, double until) {
    AVStream* in = audio.input.get()->streams[audio.inIndex];
    AVStream* out = audio.output->streams[audio.outIndex];
    while (!audio.done) {
        if (!audio.held && !(audio.held = nextPacket(audio))) {
            audio.done = true;
            break;
        }
        AVPacket& p = *audio.packet.get();
        if ((p.pts - audio.shift) * av_q2d(in->time_base) >= until) break;
        p.pts -= audio.shift;
        if (p.dts != AV_NOPTS_VALUE) p.dts -= audio.shift;
        av_packet_rescale_ts(&p, in->time_base, out->time_base);
        p.stream_index = audio.outIndex;
        p.pos = -1;
        audio.held = false;
        if (const int err = av_interleaved_write_frame(audio.output, &p); err < 0)
            throw InputError("cannot write the audio: " + errorText(err));
    }
}

}  // namespace vorlen::scene
