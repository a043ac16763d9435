// Image files: what each format keeps, what every reader accepts, and that a failed write or
// an absurd header is one clear error and never a partial file or a huge allocation.
#include <png.h>
#include <unistd.h>
#include <zlib.h>

#include <cmath>

#include "cli_fixture.h"
#include "host/render_threads.h"
#include "scene/image_io/png_rows.h"
#include "scene/input_error.h"
#include "scene_names.h"

namespace vorlen::cli::test {
namespace {

// Levels that land between 8-bit steps, transparent and half-transparent pixels.
host::Image testImage() {
    host::Image image = host::makeImage(13, 7);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            image.at(x, y) = {x / 12.0f, y / 6.0f, (x * y % 5) / 4.0f, x == 0 ? 0.0f : (x % 3) / 2.0f};
    return image;
}

float maxDifference(const host::Image& a, const host::Image& b) {
    float worst = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) {
        const host::Rgba& p = a.pixels[i];
        const host::Rgba& q = b.pixels[i];
        for (float d : {p.r - q.r, p.g - q.g, p.b - q.b, p.a - q.a}) worst = std::max(worst, std::abs(d));
    }
    return worst;
}

class ImageFiles : public CliTest {};

TEST_F(ImageFiles, EachFormatKeepsStraightColourAtItsPrecision) {
    struct Case {
        const char* file;
        int bits;
        float tolerance;  // half a file level; EXR exact
    };
    const Case cases[] = {
        {"a.png", 8, 0.5f / 255}, {"a16.png", 16, 0.5f / 65535},  {"a32.png", 32, 0.5f / 65535},
        {"a.tif", 8, 0.5f / 255}, {"a16.tiff", 16, 0.5f / 65535}, {"a.exr", 32, 0.0f},
        {"a8.exr", 8, 0.0f}};
    const host::Image image = testImage();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        writeImage(path(c.file), image, c.bits);
        const host::Image back = readImage(path(c.file));
        ASSERT_EQ(back.width, image.width);
        ASSERT_EQ(back.height, image.height);
        EXPECT_LE(maxDifference(image, back), c.tolerance + 1e-7f);
        const ImageInfo info = readImageInfo(path(c.file));
        EXPECT_EQ(info.width, 13);
        EXPECT_EQ(info.height, 7);
        EXPECT_EQ(info.channels, 4);
    }
}

TEST_F(ImageFiles, JpegHoldsColourOverBlack) {
    host::Image image = host::makeImage(32, 16, {0.8f, 0.4f, 0.2f, 0.5f});
    writeImage(path("a.jpg"), image, 16);
    const host::Image back = readImage(path("a.jpg"));
    EXPECT_EQ(readImageInfo(path("a.jpg")).channels, 3);
    EXPECT_NEAR(back.at(5, 5).r, 0.4f, 0.02f);
    EXPECT_NEAR(back.at(5, 5).g, 0.2f, 0.02f);
    EXPECT_NEAR(back.at(5, 5).b, 0.1f, 0.02f);
    EXPECT_EQ(back.at(5, 5).a, 1.0f);
}

TEST_F(ImageFiles, EveryFormatWritesTheSameBytesEachTime) {
    const host::Image image = testImage();
    for (const char* name : {"b.png", "b.tif", "b.exr", "b.jpg"}) {
        SCOPED_TRACE(name);
        writeImage(path(std::string("1") + name), image, 16);
        sleep(1);  // a time stamp would differ by now
        writeImage(path(std::string("2") + name), image, 16);
        EXPECT_EQ(readText(path(std::string("1") + name)), readText(path(std::string("2") + name)));
    }
}

// A world as the host hands a render's output back: padded rows at the render's depth, values
// between levels, out of range and transparent.
struct PaddedWorld {
    std::vector<uint8_t> bytes;
    PF_EffectWorld world{};
};

PaddedWorld paddedWorld(int32_t width, int32_t height, int32_t depth) {
    PaddedWorld w;
    w.world.width = width;
    w.world.height = height;
    w.world.rowbytes = width * host::bytesPerPixel(depth) + 12;
    w.bytes.assign(static_cast<size_t>(w.world.rowbytes) * height, 0xEE);
    w.world.data = w.bytes.data();
    for (int32_t y = 0; y < height; ++y) {
        std::vector<host::Rgba> row(static_cast<size_t>(width));
        for (int32_t x = 0; x < width; ++x)
            row[static_cast<size_t>(x)] = {(x * 7 + y) % 97 / 96.0f, y / (height - 1.0f), 1.25f - x * 0.01f,
                                           (x + y) % 5 == 0 ? 0.0f : (x % 11) / 10.0f};
        host::storeRow(row.data(), width, depth, w.bytes.data() + static_cast<size_t>(y) * w.world.rowbytes);
    }
    return w;
}

// The command writes a render's output straight from its world, row by row; the file must be
// the one its whole image of floats gives (EXR in strips: a height that is no multiple of one).
TEST_F(ImageFiles, WritingFromAWorldsRowsGivesTheSameFileAsItsImage) {
    for (int32_t depth : {8, 16, 32}) {
        const PaddedWorld w = paddedWorld(37, 150, depth);
        const host::Image image = host::loadImage(w.world, depth);
        for (const char* ext : {".png", ".tif", ".exr", ".jpg"}) {
            SCOPED_TRACE(std::to_string(depth) + ext);
            writeImage(path(std::string("whole") + ext), image, depth);
            writeImage(path(std::string("rows") + ext), host::worldRows(w.world, depth), depth);
            EXPECT_EQ(readText(path(std::string("whole") + ext)), readText(path(std::string("rows") + ext)));
        }
        EXPECT_EQ(maxDifference(readImage(path("rows.exr")), image), 0.0f);  // every strip in place
    }
}

// An 8-bit world's rows reach the PNG encoder as their levels, never as floats: every level in
// every channel must give the file its floats give.
TEST_F(ImageFiles, EightBitLevelsWrittenStraightMatchTheirFloats) {
    std::vector<PF_Pixel8> pixels(256 * 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 256; ++x) {
            const auto level = [&](int shift) {
                return static_cast<A_u_char>((x + 64 * shift + 17 * y) & 255);
            };
            pixels[static_cast<size_t>(y * 256 + x)] = {level(0), level(1), level(2),
                                                        level(3)};  // alpha first
        }
    PF_EffectWorld world{};
    world.width = 256;
    world.height = 4;
    world.rowbytes = 256 * sizeof(PF_Pixel8);
    world.data = pixels.data();
    const host::PixelRows rows = host::worldRows(world, 8);
    ASSERT_TRUE(rows.readLevels8);
    writeImage(path("levels.png"), rows, 8);
    writeImage(path("floats.png"), host::imageRows(host::loadImage(world, 8)), 8);
    EXPECT_EQ(readText(path("levels.png")), readText(path("floats.png")));
}

// PNG compresses strips of rows on several threads and joins them into one stream: the file is
// the same on any thread count and decodes (through libpng) to the levels TIFF stores. The height
// is no multiple of a strip, and the rows above each strip's first row feed its filter. The top
// rows are noise (dense strips, coded by one compressor), the middle ones repeat and the bottom
// ones are lone pixels over transparency (strips of runs, coded by the other): the stream joins
// both compressors' strips.
TEST_F(ImageFiles, PngInStripsOnAnyThreadCountDecodesToTheSameLevels) {
    for (int32_t depth : {8, 16}) {
        SCOPED_TRACE(depth);
        PaddedWorld w = paddedWorld(700, 1001, depth);
        uint32_t seed = 12345;
        const auto next = [&] { return ((seed = seed * 1664525u + 1013904223u) >> 8) / 16777216.0f; };
        for (int32_t y = 0; y < 1001; ++y) {
            if (y >= 400 && y < 700) continue;
            std::vector<host::Rgba> row(700);
            for (size_t x = 0; x < row.size(); ++x)
                row[x] = y < 400                       ? host::Rgba{next(), next(), next(), 1.0f}
                         : (x * 31 + y * 17) % 97 == 0 ? host::Rgba{next(), next(), next(), next()}
                                                       : host::Rgba{0, 0, 0, 0};
            host::storeRow(row.data(), 700, depth,
                           w.bytes.data() + static_cast<size_t>(y) * w.world.rowbytes);
        }
        const host::PixelRows rows = host::worldRows(w.world, depth);
        writeImage(path("one.png"), rows, depth);
        for (int threads : {2, 3, 8}) {
            host::RenderThreads pool(threads);
            writeImage(path("many.png"), rows, depth,
                       [&](int32_t count, const std::function<void(int32_t)>& piece) {
                           host::forEachOnPool(&pool, count, piece);
                       });
            EXPECT_EQ(readText(path("one.png")), readText(path("many.png"))) << threads << " threads";
        }
        writeImage(path("plain.tif"), rows, depth);
        EXPECT_EQ(maxDifference(readImage(path("one.png")), readImage(path("plain.tif"))), 0.0f);
    }
}

// The AVX2 build of the PNG row filter writes the bytes the baseline writes: rows shorter than a
// vector, rows with a tail after the last whole vector, 8- and 16-bit pixels, the first row (no
// row above) and the others, over bytes that reach every branch of the predictor.
TEST(PngRows, Avx2FilterWritesTheBaselineBytes) {
    if (!scene::avx2PaethRunsHere()) GTEST_SKIP() << "this processor has no AVX2";
    uint32_t seed = 2024;
    const auto next = [&] { return static_cast<uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24); };
    for (size_t pixelBytes : {4, 8})
        for (size_t pixels : {1, 3, 8, 33, 1001})
            for (bool first : {true, false}) {
                SCOPED_TRACE(testing::Message() << pixelBytes << " bytes a pixel, " << pixels << " pixels"
                                                << (first ? ", first row" : ""));
                const size_t bytes = pixels * pixelBytes;
                std::vector<uint8_t> row(bytes), prior(bytes);
                for (size_t i = 0; i < bytes; ++i) {
                    row[i] = next();
                    prior[i] = i % 7 < 3 ? row[i] : next();  // some bytes equal their neighbours
                }
                std::vector<uint8_t> plain(bytes + 1), avx2(bytes + 1);
                scene::paethRowBaseline(row.data(), first ? nullptr : prior.data(), bytes, pixelBytes,
                                        plain.data());
                scene::paethRowAvx2(row.data(), first ? nullptr : prior.data(), bytes, pixelBytes,
                                    avx2.data());
                EXPECT_EQ(plain, avx2);
            }
}

// Grey, grey+alpha, RGB and RGBA files as another program writes them.
TEST_F(ImageFiles, ReadsGreyAndColourWithOrWithoutAlpha) {
    struct Case {
        png_uint_32 format;
        int channels;
        host::Rgba expected;  // of the samples {200, 100, 50, 25}
    };
    const Case cases[] = {{PNG_FORMAT_GRAY, 1, {200 / 255.f, 200 / 255.f, 200 / 255.f, 1}},
                          {PNG_FORMAT_GA, 2, {200 / 255.f, 200 / 255.f, 200 / 255.f, 100 / 255.f}},
                          {PNG_FORMAT_RGB, 3, {200 / 255.f, 100 / 255.f, 50 / 255.f, 1}},
                          {PNG_FORMAT_RGBA, 4, {200 / 255.f, 100 / 255.f, 50 / 255.f, 25 / 255.f}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channels);
        const std::vector<png_byte> pixels{200, 100, 50, 25, 200, 100, 50, 25};  // two pixels
        std::vector<png_byte> samples;
        for (int i = 0; i < 2; ++i)
            samples.insert(samples.end(), pixels.begin(), pixels.begin() + c.channels);
        png_image png{};
        png.version = PNG_IMAGE_VERSION;
        png.width = 2;
        png.height = 1;
        png.format = c.format;
        ASSERT_TRUE(png_image_write_to_file(&png, path("g.png").c_str(), 0, samples.data(), 0, nullptr));
        EXPECT_EQ(readImageInfo(path("g.png")).channels, c.channels);
        const host::Rgba p = readImage(path("g.png")).at(1, 0);
        EXPECT_NEAR(p.r, c.expected.r, 1e-6);
        EXPECT_NEAR(p.g, c.expected.g, 1e-6);
        EXPECT_NEAR(p.b, c.expected.b, 1e-6);
        EXPECT_NEAR(p.a, c.expected.a, 1e-6);
    }
}

// A PNG of a signature and a header chunk alone, declaring any size.
std::string pngHeaderOnly(uint32_t width, uint32_t height) {
    std::string chunk = "IHDR";
    for (uint32_t v : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8) chunk.push_back(static_cast<char>(v >> shift));
    chunk += std::string("\x08\x06\x00\x00\x00", 5);  // 8-bit RGBA, no interlace
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(chunk.data()), static_cast<uInt>(chunk.size()));
    std::string file = "\x89PNG\r\n\x1a\n" + std::string("\0\0\0\x0d", 4) + chunk;
    for (int shift = 24; shift >= 0; shift -= 8) file.push_back(static_cast<char>(crc >> shift));
    return file;
}

TEST_F(ImageFiles, BadFilesGiveOneLineNamingTheFile) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
    };
    const Case cases[] = {
        {"huge.png", pngHeaderOnly(20000, 20000),
         "declares 20000 x 20000 pixels (6.4 GB once loaded); the limit"},
        {"cut.png", pngHeaderOnly(64, 64), "cannot read image"},
        {"text.png", "hello, not an image", "not a PNG, TIFF, EXR or JPEG file"},
        {"empty.exr", "", "too short"},
        {"bad.exr", std::string("\x76\x2f\x31\x01", 4) + "garbage", "cannot read image"},
        {"bad.jpg", "\xff\xd8\xff\xe0 truncated", "cannot read image"},
        {"bad.tif", std::string("II*\0", 4) + "garbage", "cannot read image"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(c.name, c.bytes);
        try {
            readImage(path(c.name));
            ADD_FAILURE() << "read";
        } catch (const InputError& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find(c.message), std::string::npos) << message;
            EXPECT_NE(message.find(c.name), std::string::npos) << message;
            EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        }
    }
    EXPECT_THROW(readImage(path("missing.png")), InputError);
}

TEST_F(ImageFiles, ACodecRejectingAFileIsOneLineFromTheCommand) {
    writeFile("cut.png", pngHeaderOnly(64, 48));
    writeFile("huge.png", pngHeaderOnly(20000, 20000));
    for (const char* input : {"cut.png", "huge.png"}) {
        SCOPED_TRACE(input);
        const RunResult r = run({"render", path(input), "-o", path("o.png"), "-q"});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err.rfind("vorlen: error: ", 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

// /dev/full accepts the open and fails every write with "No space left on device".
TEST_F(ImageFiles, AFullDiskIsAnErrorWithItsReasonAndNoFileIsLeft) {
    const host::Image image = testImage();
    for (const char* name : {"f.png", "f.tif", "f.exr", "f.jpg"}) {
        SCOPED_TRACE(name);
        std::filesystem::create_symlink("/dev/full", path(name));
        try {
            writeImage(path(name), image, 16);
            ADD_FAILURE() << "written";
        } catch (const InputError& e) {
            EXPECT_EQ(std::string(e.what()), "cannot write " + path(name) + ": No space left on device");
        }
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path(name))));
    }
}

TEST_F(ImageFiles, AnUnwritableFileIsAnErrorWithItsReason) {
    try {
        writeImage(path("no/such/dir/../../x.png"), testImage(), 8);
    } catch (const InputError& e) {
        EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos) << e.what();
    }
}

TEST_F(ImageFiles, ResizingKeepsFlatColourAndDoesNotBleedTransparentColour) {
    host::Image image = host::makeImage(9, 5, {0.25f, 0.5f, 1.0f, 1.0f});
    for (int y = 0; y < 5; ++y) image.at(0, y) = {1, 0, 0, 0};  // invisible red at the left edge
    for (auto [w, h] : {std::pair{18, 10}, {4, 3}, {9, 5}, {1, 1}}) {
        SCOPED_TRACE(w);
        const host::Image scaled = resizeImage(image, w, h);
        ASSERT_EQ(scaled.width, w);
        ASSERT_EQ(scaled.height, h);
        for (const host::Rgba& p : scaled.pixels) {
            if (p.a == 0) continue;
            EXPECT_NEAR(p.r, 0.25f, 1e-5);
            EXPECT_NEAR(p.g, 0.5f, 1e-5);
            EXPECT_NEAR(p.b, 1.0f, 1e-5);
        }
        if (w > 1) {
            EXPECT_NEAR(scaled.at(w - 1, h - 1).a, 1.0f, 1e-5);
        }
    }
}

}  // namespace
}  // namespace vorlen::cli::test
