// FFmpeg's objects as owning handles, and the little every video and audio file here shares:
// opening a file's container, error text, codec names, the YUV matrix and range of a frame.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

#include <memory>
#include <new>
#include <string>

namespace vorlen::scene {

struct FormatInputClose {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecContextFree {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
using FormatInput = std::unique_ptr<AVFormatContext, FormatInputClose>;
using CodecContext = std::unique_ptr<AVCodecContext, CodecContextFree>;

// An FFmpeg object allocated when made (std::bad_alloc when it cannot be) and freed with it.
template <typename T, T* (*allocate)(), void (*release)(T**)>
class Allocated {
  public:
    Allocated() : object_(allocate()) {
        if (!object_) throw std::bad_alloc();
    }
    T* get() const { return object_.get(); }

  private:
    struct Release {
        void operator()(T* object) const { release(&object); }
    };
    std::unique_ptr<T, Release> object_;
};
using Frame = Allocated<AVFrame, av_frame_alloc, av_frame_free>;
using Packet = Allocated<AVPacket, av_packet_alloc, av_packet_free>;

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
