// OpenEXR through its C++ library: 32-bit float RGBA, ZIP compression, straight colour as the
// renders hold it. Writes go through CheckedOutput; the library's exceptions become one line.
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfInputFile.h>
#include <ImfOutputFile.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "scene/input_error.h"
#include "scene/image_io/checked_file.h"
#include "scene/image_io/image_formats.h"

namespace vorlen::scene {
namespace {

// The library's output stream on a CheckedOutput, so a failed write keeps its reason even
// where the library swallows the exception (the offset table is written by a destructor).
class CheckedStream : public Imf::OStream {
  public:
    explicit CheckedStream(CheckedOutput& out) : Imf::OStream(out.path.c_str()), out_(out) {}
    void write(const char c[], int n) override {
        if (!writeBytes(out_, c, static_cast<size_t>(n))) throw std::runtime_error(out_.failure);
    }
    uint64_t tellp() override { return out_.file ? static_cast<uint64_t>(ftello(out_.file)) : 0; }
    void seekp(uint64_t pos) override {
        if (!seekOutput(out_, pos)) throw std::runtime_error(out_.failure);
    }

  private:
    CheckedOutput& out_;
};

ImageInfo infoOf(const Imf::Header& header) {
    const Imath::Box2i dw = header.dataWindow();
    const Imf::ChannelList& channels = header.channels();
    int count = 0;
    for (auto it = channels.begin(); it != channels.end(); ++it) ++count;
    return {dw.max.x - dw.min.x + 1, dw.max.y - dw.min.y + 1, count};
}

void insertSlice(Imf::FrameBuffer& fb, const char* name, float* first, const Imath::Box2i& window,
                 double fill) {
    fb.insert(name,
              Imf::Slice::Make(Imf::FLOAT, first, window, sizeof(host::Rgba),
                               sizeof(host::Rgba) * static_cast<size_t>(window.max.x - window.min.x + 1), 1,
                               1, fill));
}

}  // namespace

ImageInfo exrInfo(const std::string& path) {
    try {
        Imf::InputFile file(path.c_str());
        return infoOf(file.header());
    } catch (const std::exception& e) {
        failRead(path, e.what());
    }
}

Image readExr(const std::string& path, const SizeCheck& check) {
    try {
        Imf::InputFile file(path.c_str());
        const ImageInfo info = infoOf(file.header());
        check(info);
        const Imf::ChannelList& channels = file.header().channels();
        const bool colour = channels.findChannel("R") != nullptr;
        if (!colour && !channels.findChannel("Y")) failRead(path, "no R, G, B or Y channel");
        Image image = host::makeImage(info.width, info.height);
        const Imath::Box2i window = file.header().dataWindow();
        host::Rgba* first = image.pixels.data();
        Imf::FrameBuffer fb;
        if (colour) {
            insertSlice(fb, "R", &first->r, window, 0.0);
            insertSlice(fb, "G", &first->g, window, 0.0);
            insertSlice(fb, "B", &first->b, window, 0.0);
        } else {
            insertSlice(fb, "Y", &first->r, window, 0.0);
        }
        insertSlice(fb, "A", &first->a, window, 1.0);
        file.setFrameBuffer(fb);
        file.readPixels(window.min.y, window.max.y);
        if (!colour)
            for (host::Rgba& p : image.pixels) p.g = p.b = p.r;
        return image;
    } catch (const InputError&) {
        throw;
    } catch (const std::exception& e) {
        failRead(path, e.what());
    }
}

void writeExr(const std::string& path, const host::PixelRows& image) {
    CheckedOutput out(path);
    try {
        // The library's default header: no creation date or other varying attribute.
        Imf::Header header(image.width, image.height);
        header.compression() = Imf::ZIP_COMPRESSION;
        for (const char* name : {"R", "G", "B", "A"})
            header.channels().insert(name, Imf::Channel(Imf::FLOAT));
        // A strip of rows at a time (a multiple of the 16 lines a ZIP block holds), so the image
        // is never held whole a second time; the file is the same whatever the strip size.
        constexpr int32_t kStripRows = 64;
        std::vector<host::Rgba> strip(static_cast<size_t>(image.width) * kStripRows);
        CheckedStream stream(out);
        {
            Imf::OutputFile file(stream, header);
            for (int32_t y0 = 0; y0 < image.height; y0 += kStripRows) {
                const int32_t rows = std::min(kStripRows, image.height - y0);
                for (int32_t y = 0; y < rows; ++y)
                    image.read(y0 + y, &strip[static_cast<size_t>(y) * image.width]);
                const Imath::Box2i window({0, y0}, {image.width - 1, y0 + rows - 1});
                Imf::FrameBuffer fb;
                insertSlice(fb, "R", &strip[0].r, window, 0.0);
                insertSlice(fb, "G", &strip[0].g, window, 0.0);
                insertSlice(fb, "B", &strip[0].b, window, 0.0);
                insertSlice(fb, "A", &strip[0].a, window, 0.0);
                file.setFrameBuffer(fb);
                file.writePixels(rows);
            }
        }
    } catch (const InputError&) {
        throw;
    } catch (const std::exception& e) {
        failOutput(out, e.what());
    }
    finishOutput(out);
}

}  // namespace vorlen::scene
