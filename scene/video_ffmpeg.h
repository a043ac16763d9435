// FFmpeg's objects as owning handles, and the little every video and audio file here shares:
// opening a file's container, error text, codec names, the YUV matrix and range of a frame.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

#include <memory>
#include <string>

namespace vorlen::scene {

struct FormatInputClose {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecContextFree {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

using FormatInput = std::unique_ptr<AVFormatContext, FormatInputClose>;
using CodecContext = std::unique_ptr<AVCodecContext, CodecContextFree>;

// A frame and a packet, allocated when made (std::bad_alloc when they cannot be).
class Frame {
  public:
    Frame();
    AVFrame* get() const { return frame_.get(); }

  private:
    std::unique_ptr<AVFrame, FrameFree> frame_;
};
class Packet {
  public:
    Packet();
    AVPacket* get() const { return packet_.get(); }

  private:
    std::unique_ptr<AVPacket, PacketFree> packet_;
};

// Silences FFmpeg's own log (its codecs' lines would stand beside the command's one-line errors and
// warnings); called before any file is opened or any encoder made.
void quietLibraries();

// Opens a file's container and reads its stream information. Throws InputError with one line for
// a missing file, a folder, or a file no demuxer recognises.
FormatInput openFormatInput(const std::string& path, const std::string& kind = "the video");

std::string errorText(int error);        // FFmpeg's text for an AVERROR code
std::string codecName(AVCodecID codec);  // "h264", "prores"

// How a YUV frame's levels become RGB (video_files.h states the rule).
struct YuvColour {
    int swsMatrix = 0;  // SWS_CS_ITU709, SWS_CS_ITU601, SWS_CS_BT2020
    bool fullRange = false;
};
YuvColour yuvColourOf(const AVFrame& frame, AVPixelFormat format);

}  // namespace vorlen::scene
