// OpenEXR through its C++ library: 32-bit float RGBA, ZIP compression, straight colour as the
// renders hold it. Writes go through CheckedOutput; the library's exceptions become one line.
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfInputFile.h>
#include <ImfOutputFile.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "scene/image_io/checked_file.h"
#include "scene/image_io/image_formats.h"
#include "scene/input_error.h"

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

// Pixels from `min` to `max` inclusive; 0 for an empty or inverted window, at most INT32_MAX.
int32_t span(int32_t min, int32_t max) {
    return static_cast<int32_t>(std::clamp<int64_t>(int64_t{max} - min + 1, 0, INT32_MAX));
}

// The image is the display window; the data window's pixels are placed in it, and what lies
// outside the data window is transparent black.
ImageInfo infoOf(const Imf::Header& header) {
    const Imath::Box2i dw = header.displayWindow();
    const Imf::ChannelList& channels = header.channels();
    int count = 0;
    for (auto it = channels.begin(); it != channels.end(); ++it) ++count;
    return {span(dw.min.x, dw.max.x), span(dw.min.y, dw.max.y), count};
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
        // A data window reaching far beyond the display window is refused as a display window would be.
        const Imath::Box2i dataWindow = file.header().dataWindow();
        check({span(dataWindow.min.x, dataWindow.max.x), span(dataWindow.min.y, dataWindow.max.y),
               info.channels});
        const Imf::ChannelList& channels = file.header().channels();
        const bool colour = channels.findChannel("R") != nullptr;
        if (!colour && !channels.findChannel("Y")) failRead(path, "no R, G, B or Y channel");
        Image image = host::makeImage(info.width, info.height);
        const Imath::Box2i display = file.header().displayWindow();
        const Imath::Box2i data = file.header().dataWindow();
        // Only the rows and columns of the data window that fall inside the display window are read.
        const Imath::Box2i window(
            Imath::V2i(std::max(data.min.x, display.min.x), std::max(data.min.y, display.min.y)),
            Imath::V2i(std::min(data.max.x, display.max.x), std::min(data.max.y, display.max.y)));
        if (window.min.x > window.max.x || window.min.y > window.max.y) return image;
        // The library writes a data window's whole row: the row buffer spans it.
        const int64_t columns = int64_t{data.max.x} - data.min.x + 1;
        std::vector<host::Rgba> rows(static_cast<size_t>(columns));
        Imf::FrameBuffer fb;
        // One row at a time through a row buffer; only the part inside the display window is kept.
        // The library's slices address a pixel by its own coordinates.
        const auto slice = [&](const char* name, float* first, double fill) {
            const uintptr_t base =
                reinterpret_cast<uintptr_t>(first) - static_cast<uintptr_t>(data.min.x) * sizeof(host::Rgba);
            fb.insert(name, Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(base), sizeof(host::Rgba), 0, 1, 1,
                                       fill));
        };
        if (colour) {
            slice("R", &rows[0].r, 0.0);
            slice("G", &rows[0].g, 0.0);
            slice("B", &rows[0].b, 0.0);
        } else {
            slice("Y", &rows[0].r, 0.0);
        }
        slice("A", &rows[0].a, 1.0);
        file.setFrameBuffer(fb);
        for (int32_t y = window.min.y; y <= window.max.y; ++y) {
            file.readPixels(y);
            host::Rgba* out = &image.at(window.min.x - display.min.x, y - display.min.y);
            const auto from = rows.begin() + (window.min.x - data.min.x);
            std::copy(from, from + (int64_t{window.max.x} - window.min.x + 1), out);
        }
        if (!colour)
            for (host::Rgba& p : image.pixels) p.g = p.b = p.r;  // outside the data: 0 stays 0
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
