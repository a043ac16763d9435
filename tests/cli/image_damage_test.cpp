// Damaged and unusual image files as the readers meet them: a file cut short or corrupt fails
// (no format passes a damaged image for a whole one), what the header already proves wrong fails
// before any pixel memory is taken, TIFF orientation is applied on every layout, and an EXR shows
// its display window. Fixtures are small files made here, some patched byte by byte.
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfOutputFile.h>
#include <png.h>
#include <tiffio.h>
#include <zlib.h>

#include <cstring>
#include <functional>

#include "cli_fixture.h"
#include "scene/input_error.h"
#include "scene_names.h"

namespace vorlen::cli::test {
namespace {

// A busy 40 x 30 image: every pixel differs from its neighbours, so a misplaced row shows.
host::Image busyImage(int32_t width = 40, int32_t height = 30) {
    host::Image image = host::makeImage(width, height);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            image.at(x, y) = {static_cast<float>(x) / (width - 1), static_cast<float>(y) / (height - 1),
                              static_cast<float>((x * 7 + y * 13) % 17) / 16.0f, 1.0f};
    return image;
}

void putU16(std::string& bytes, size_t at, uint16_t v) { std::memcpy(&bytes[at], &v, 2); }
void putU32(std::string& bytes, size_t at, uint32_t v) { std::memcpy(&bytes[at], &v, 4); }
void putBigU16(std::string& bytes, size_t at, uint16_t v) {
    bytes[at] = static_cast<char>(v >> 8);
    bytes[at + 1] = static_cast<char>(v & 0xFF);
}

// Sets a SHORT or LONG entry of a little-endian TIFF's first directory (the value sits in the entry).
void patchTiffTag(std::string& bytes, uint16_t tag, uint32_t value) {
    uint32_t ifd = 0;
    std::memcpy(&ifd, &bytes[4], 4);
    uint16_t count = 0;
    std::memcpy(&count, &bytes[ifd], 2);
    for (uint16_t i = 0; i < count; ++i) {
        const size_t entry = ifd + 2 + size_t{12} * i;
        uint16_t t = 0, type = 0;
        std::memcpy(&t, &bytes[entry], 2);
        std::memcpy(&type, &bytes[entry + 2], 2);
        if (t != tag) continue;
        if (type == TIFF_SHORT)
            putU16(bytes, entry + 8, static_cast<uint16_t>(value));
        else
            putU32(bytes, entry + 8, value);
        return;
    }
    ADD_FAILURE() << "no tag " << tag;
}

// A TIFF written with libtiff as other programs write them: any depth, plane layout and orientation.
void writeTiffFile(const std::string& file, const host::Image& image, int bits, uint16_t planar,
                   uint16_t orientation, uint16_t compression = COMPRESSION_NONE) {
    TIFF* tif = TIFFOpen(file.c_str(), "w");
    ASSERT_TRUE(tif);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(image.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(image.height));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, planar);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, orientation);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 8);
    const int planes = planar == PLANARCONFIG_SEPARATE ? 3 : 1;
    const int perPixel = planar == PLANARCONFIG_SEPARATE ? 1 : 3;
    const int top = bits == 8 ? 255 : 65535;
    for (int plane = 0; plane < planes; ++plane)
        for (int32_t y = 0; y < image.height; ++y) {
            std::vector<uint16_t> wide(static_cast<size_t>(image.width) * perPixel);
            for (int32_t x = 0; x < image.width; ++x)
                for (int c = 0; c < perPixel; ++c) {
                    const host::Rgba& p = image.at(x, y);
                    const float v = (planes == 3 ? plane : c) == 0   ? p.r
                                    : (planes == 3 ? plane : c) == 1 ? p.g
                                                                     : p.b;
                    wide[static_cast<size_t>(x) * perPixel + c] = static_cast<uint16_t>(std::lround(v * top));
                }
            std::vector<uint8_t> narrow(wide.begin(), wide.end());
            void* row = bits == 8 ? static_cast<void*>(narrow.data()) : static_cast<void*>(wide.data());
            ASSERT_GE(TIFFWriteScanline(tif, row, static_cast<uint32_t>(y), static_cast<uint16_t>(plane)), 0);
        }
    TIFFClose(tif);
}

// The stored image as a viewer shows it, written out independently of the reader: where each
// shown pixel comes from, for each orientation tag value.
host::Image shownAs(const host::Image& stored, int orientation) {
    const int32_t w = stored.width, h = stored.height;
    const bool quarter = orientation >= 5;
    host::Image shown = host::makeImage(quarter ? h : w, quarter ? w : h);
    for (int32_t Y = 0; Y < shown.height; ++Y)
        for (int32_t X = 0; X < shown.width; ++X) {
            const std::pair<int32_t, int32_t> from[] = {
                {X, Y},                  // 1: rows top to bottom, columns left to right
                {w - 1 - X, Y},          // 2: mirrored
                {w - 1 - X, h - 1 - Y},  // 3: upside down
                {X, h - 1 - Y},          // 4: flipped
                {Y, X},                  // 5: transposed
                {Y, h - 1 - X},          // 6: a quarter turn clockwise to view
                {w - 1 - Y, h - 1 - X},  // 7: transversed
                {w - 1 - Y, X},          // 8: a quarter turn anticlockwise to view
            };
            const auto [x, y] = from[orientation - 1];
            shown.at(X, Y) = stored.at(x, y);
        }
    return shown;
}

float maxDifference(const host::Image& a, const host::Image& b) {
    if (a.width != b.width || a.height != b.height) return 1e9f;
    float worst = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i)
        worst =
            std::max({worst, std::abs(a.pixels[i].r - b.pixels[i].r), std::abs(a.pixels[i].g - b.pixels[i].g),
                      std::abs(a.pixels[i].b - b.pixels[i].b), std::abs(a.pixels[i].a - b.pixels[i].a)});
    return worst;
}

// A PNG: signature, a header of any size and depth, one image-data chunk of `data` deflated, an end.
std::string pngFile(uint32_t width, uint32_t height, uint8_t bitDepth, const std::string& data) {
    const auto chunk = [](const std::string& type, const std::string& body) {
        std::string out;
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(body.size() >> shift));
        const std::string typed = type + body;
        const uLong crc =
            crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()));
        out += typed;
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(crc >> shift));
        return out;
    };
    std::string header;
    for (uint32_t v : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8) header.push_back(static_cast<char>(v >> shift));
    header += std::string(1, static_cast<char>(bitDepth)) + std::string("\x06\x00\x00\x00", 4);  // RGBA
    std::string deflated(compressBound(static_cast<uLong>(data.size())), '\0');
    uLongf size = static_cast<uLongf>(deflated.size());
    compress(reinterpret_cast<Bytef*>(deflated.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
             static_cast<uLong>(data.size()));
    deflated.resize(size);
    return "\x89PNG\r\n\x1a\n" + chunk("IHDR", header) + chunk("IDAT", deflated) + chunk("IEND", "");
}

// The offset of a JPEG's frame header (SOF0) size fields: height at +5, width at +7.
size_t jpegFrameHeader(const std::string& bytes) {
    for (size_t i = 2; i + 9 < bytes.size(); ++i)
        if (static_cast<uint8_t>(bytes[i]) == 0xFF && static_cast<uint8_t>(bytes[i + 1]) == 0xC0) return i;
    ADD_FAILURE() << "no frame header";
    return 0;
}

class ImageDamage : public CliTest {
  protected:
    std::string written(const std::string& name, const host::Image& image, int bits = 8) {
        writeImage(path(name), image, bits);
        return readText(path(name));
    }
};

TEST_F(ImageDamage, CutShortCorruptOrImplausibleFilesFailNamingTheFile) {
    const host::Image image = busyImage(64, 48);
    const std::string jpeg = written("whole.jpg", image);
    const std::string png = written("whole.png", image);
    const std::string exr = written("whole.exr", image);
    std::string tiff;
    writeTiffFile(path("whole.tif"), image, 8, PLANARCONFIG_CONTIG, ORIENTATION_TOPLEFT);
    tiff = readText(path("whole.tif"));
    std::string deflatedTiff;
    writeTiffFile(path("deflated.tif"), image, 8, PLANARCONFIG_CONTIG, ORIENTATION_TOPLEFT,
                  COMPRESSION_ADOBE_DEFLATE);
    deflatedTiff = readText(path("deflated.tif"));

    struct Case {
        const char* name;
        std::function<std::string()> bytes;
    };
    const Case cases[] = {
        {"cut.jpg", [&] { return jpeg.substr(0, jpeg.size() / 2); }},
        {"cut-early.jpg", [&] { return jpeg.substr(0, jpeg.size() / 5); }},
        {"corrupt.jpg",  // a restart marker where none belongs, in the middle of the coded data
         [&] {
             std::string b = jpeg;
             b.replace(b.size() / 2, 2, "\xFF\xD3");
             return b;
         }},
        {"huge-1k.jpg",  // 1 KB whose frame header claims 12000 x 12000
         [&] {
             std::string b = jpeg.substr(0, 1024);
             const size_t sof = jpegFrameHeader(b);
             putBigU16(b, sof + 5, 12000);
             putBigU16(b, sof + 7, 12000);
             return b;
         }},
        {"cut.png", [&] { return png.substr(0, png.size() / 2); }},
        {"huge-16bit.png", [] { return pngFile(16384, 16384, 16, std::string(16, '\0')); }},
        {"short-data.png", [] { return pngFile(64, 48, 8, std::string(100, '\x01')); }},
        {"cut.exr", [&] { return exr.substr(0, exr.size() * 2 / 3); }},
        {"cut.tif", [&] { return tiff.substr(0, tiff.size() / 2); }},
        {"wide.tif",  // uncompressed strips far shorter than the patched size needs
         [&] {
             std::string b = tiff;
             patchTiffTag(b, TIFFTAG_IMAGEWIDTH, 16000);
             patchTiffTag(b, TIFFTAG_IMAGELENGTH, 16000);
             return b;
         }},
        {"wide-deflated.tif",  // compressed: the first strip runs short
         [&] {
             std::string b = deflatedTiff;
             patchTiffTag(b, TIFFTAG_IMAGEWIDTH, 16000);
             return b;
         }},
        {"photometric.tif",
         [&] {
             std::string b = tiff;
             patchTiffTag(b, TIFFTAG_PHOTOMETRIC, 12345);
             return b;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(c.name, c.bytes());
        try {
            readImage(path(c.name));
            ADD_FAILURE() << "read as a whole image";
        } catch (const InputError& e) {
            const std::string message = e.what();
            EXPECT_EQ(message.rfind("cannot read image " + path(c.name) + ": ", 0), 0u) << message;
            EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        }
    }
    // The whole files read, and as they were written (JPEG: lossy, so its size alone).
    for (const char* name : {"whole.png", "whole.exr", "whole.tif", "deflated.tif"})
        EXPECT_LT(maxDifference(readImage(path(name)), image), 1.0f / 255) << name;
    EXPECT_EQ(readImage(path("whole.jpg")).width, image.width);
}

TEST_F(ImageDamage, TiffOrientationIsAppliedOnEveryLayout) {
    const host::Image stored = busyImage(5, 3);  // not square: a quarter turn shows in the size
    struct Layout {
        int bits;
        uint16_t planar;
    };
    for (const Layout l : {Layout{8, PLANARCONFIG_CONTIG}, Layout{16, PLANARCONFIG_CONTIG},
                           Layout{8, PLANARCONFIG_SEPARATE}}) {
        for (uint16_t orientation = 1; orientation <= 8; ++orientation) {
            SCOPED_TRACE(testing::Message()
                         << l.bits << "-bit, planar " << l.planar << ", orientation " << orientation);
            writeTiffFile(path("o.tif"), stored, l.bits, l.planar, orientation);
            const host::Image expected = shownAs(stored, orientation);
            const ImageInfo info = readImageInfo(path("o.tif"));
            EXPECT_EQ(info.width, expected.width);
            EXPECT_EQ(info.height, expected.height);
            EXPECT_LT(maxDifference(readImage(path("o.tif")), expected), 1.0f / 255);
        }
    }
}

// An EXR whose data window covers part of its display window, or reaches beyond it.
void writeWindowedExr(const std::string& file, const Imath::Box2i& display, const Imath::Box2i& data,
                      const std::function<float(int, int)>& red) {
    Imf::Header header(display, data);
    for (const char* name : {"R", "G", "B", "A"}) header.channels().insert(name, Imf::Channel(Imf::FLOAT));
    const int w = data.max.x - data.min.x + 1, h = data.max.y - data.min.y + 1;
    std::vector<float> r(static_cast<size_t>(w) * h), ones(r.size(), 1.0f);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) r[static_cast<size_t>(y) * w + x] = red(x + data.min.x, y + data.min.y);
    Imf::FrameBuffer fb;
    for (const char* name : {"R", "G", "B"})
        fb.insert(name, Imf::Slice::Make(Imf::FLOAT, r.data(), data, sizeof(float), sizeof(float) * w));
    fb.insert("A", Imf::Slice::Make(Imf::FLOAT, ones.data(), data, sizeof(float), sizeof(float) * w));
    Imf::OutputFile out(file.c_str(), header);
    out.setFrameBuffer(fb);
    out.writePixels(h);
}

TEST_F(ImageDamage, AnExrIsItsDisplayWindowWithItsDataPlacedInIt) {
    // Red at a pixel of the display window's own coordinates: a value that names the pixel.
    const auto red = [](int x, int y) { return static_cast<float>(x * 100 + y) / 10000.0f; };
    struct Case {
        const char* name;
        Imath::Box2i display, data;
    };
    const Case cases[] = {
        {"inside", {{0, 0}, {9, 7}}, {{2, 3}, {6, 5}}},
        {"beyond", {{0, 0}, {9, 7}}, {{-3, -2}, {12, 4}}},
        {"offset display", {{10, 20}, {17, 25}}, {{12, 21}, {20, 30}}},
        {"apart", {{0, 0}, {4, 4}}, {{10, 10}, {12, 12}}},
        {"same", {{0, 0}, {5, 3}}, {{0, 0}, {5, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeWindowedExr(path("w.exr"), c.display, c.data, red);
        const host::Image image = readImage(path("w.exr"));
        ASSERT_EQ(image.width, c.display.max.x - c.display.min.x + 1);
        ASSERT_EQ(image.height, c.display.max.y - c.display.min.y + 1);
        for (int32_t y = 0; y < image.height; ++y)
            for (int32_t x = 0; x < image.width; ++x) {
                const int fx = x + c.display.min.x, fy = y + c.display.min.y;
                const bool inData = c.data.intersects(Imath::V2i(fx, fy));
                const host::Rgba p = image.at(x, y);
                EXPECT_EQ(p.r, inData ? red(fx, fy) : 0.0f) << x << "," << y;
                EXPECT_EQ(p.a, inData ? 1.0f : 0.0f) << x << "," << y;
            }
    }
}

}  // namespace
}  // namespace vorlen::cli::test
