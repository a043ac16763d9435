#include "scene/video_ffmpeg.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include <filesystem>
#include <new>

#include "scene/input_error.h"

namespace vorlen::scene {

void quietLibraries() {
    static const bool once = [] {
        av_log_set_level(AV_LOG_QUIET);
        return true;
    }();
    (void)once;
}

std::string errorText(int error) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return text;
}

std::string codecName(AVCodecID codec) {
    const char* name = avcodec_get_name(codec);
    return name ? name : "unknown";
}

FormatInput openFormatInput(const std::string& path, const std::string& kind) {
    quietLibraries();
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) throw InputError("no such file: " + path);
    if (!std::filesystem::is_regular_file(path, ec)) throw InputError("cannot read " + path + ": not a file");
    AVFormatContext* raw = nullptr;
    // "file:" keeps a name with a colon in it from being read as another protocol.
    if (const int err = avformat_open_input(&raw, ("file:" + path).c_str(), nullptr, nullptr); err < 0)
        throw InputError("cannot read " + kind + " " + path + ": " +
                         (err == AVERROR_INVALIDDATA
                              ? std::string("not a media file FFmpeg knows, or truncated")
                              : errorText(err)));
    FormatInput input(raw);
    if (const int err = avformat_find_stream_info(raw, nullptr); err < 0)
        throw InputError("cannot read " + kind + " " + path + ": " + errorText(err));
    return input;
}

YuvColour yuvColourOf(const AVFrame& frame, AVPixelFormat format) {
    YuvColour colour;
    switch (frame.colorspace) {
        case AVCOL_SPC_BT709:
            colour.swsMatrix = SWS_CS_ITU709;
            break;
        case AVCOL_SPC_BT470BG:
        case AVCOL_SPC_SMPTE170M:
            colour.swsMatrix = SWS_CS_ITU601;
            break;
        case AVCOL_SPC_BT2020_NCL:
        case AVCOL_SPC_BT2020_CL:
            colour.swsMatrix = SWS_CS_BT2020;
            break;
        case AVCOL_SPC_FCC:
            colour.swsMatrix = SWS_CS_FCC;
            break;
        case AVCOL_SPC_SMPTE240M:
            colour.swsMatrix = SWS_CS_SMPTE240M;
            break;
        default:  // untagged: as players take it
            colour.swsMatrix = frame.height >= 720 ? SWS_CS_ITU709 : SWS_CS_ITU601;
    }
    const bool jpegFormat = format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P ||
                            format == AV_PIX_FMT_YUVJ444P || format == AV_PIX_FMT_YUVJ440P ||
                            format == AV_PIX_FMT_YUVJ411P;
    colour.fullRange = frame.color_range == AVCOL_RANGE_JPEG || jpegFormat;
    return colour;
}

}  // namespace vorlen::scene
