#include "pipeline/sample_image.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

namespace vorlen {
namespace {

// A layer buffer with padded rows, filled with random channel values of the given format.
struct RandomLayer {
    // def.data points into this vector, so it must not be resized after construction, and a copied
    // RandomLayer would still point at the original's bytes. The layer has to outlive any view
    // made from def.
    std::vector<unsigned char> bytes;
    PF_LayerDef def{};

    RandomLayer(PF_PixelFormat format, int32_t w, int32_t h, uint32_t seed) {
        const size_t pixel = format == PF_PixelFormat_ARGB128 ? 16 : format == PF_PixelFormat_ARGB64 ? 8 : 4;
        const size_t rowBytes = pixel * static_cast<size_t>(w) + 12;  // stride longer than a row
        bytes.resize(rowBytes * static_cast<size_t>(h));
        std::mt19937 rng(seed);
        for (size_t i = 0; i + pixel <= bytes.size(); i += 4) {
            if (format == PF_PixelFormat_ARGB128) {
                float v = std::uniform_real_distribution<float>(0.0f, 1.2f)(rng);
                if (rng() % 16 == 0) v = rng() % 2 ? NAN : -INFINITY;  // a host may hand these over
                std::memcpy(&bytes[i], &v, 4);
            } else if (format == PF_PixelFormat_ARGB64) {
                const uint16_t a = static_cast<uint16_t>(rng() % 32769),
                               b = static_cast<uint16_t>(rng() % 32769);
                std::memcpy(&bytes[i], &a, 2);
                std::memcpy(&bytes[i + 2], &b, 2);
            } else {
                const uint32_t v = rng();
                std::memcpy(&bytes[i], &v, 4);
            }
        }
        def.data = bytes.data();
        def.width = w;
        def.height = h;
        def.rowbytes = static_cast<A_long>(rowBytes);
    }
};

// A byte comparison is stricter than == on floats: 0 and -0 differ, while two identical NaN
// patterns count as equal.
bool sameSample(const LayerSample& a, const LayerSample& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(SampleImage, ConvertingOnlyReadPixelsMatchesWholeLayerConversion) {
    for (PF_PixelFormat format : {PF_PixelFormat_ARGB32, PF_PixelFormat_ARGB64, PF_PixelFormat_ARGB128}) {
        SCOPED_TRACE(format);
        RandomLayer layer(format, 37, 23, static_cast<uint32_t>(format));
        const LayerPixels view = viewLayerPixels(layer.def, format);
        const SampleImage image = makeSampleImage(view);
        ASSERT_EQ(image.pixels.size(), 37u * 23u);
        std::mt19937 rng(1);
        std::uniform_real_distribution<float> coord(-3.0f, 45.0f);
        std::vector<SamplePoint> points;
        for (int k = 0; k < 2000; ++k) points.push_back({coord(rng), coord(rng)});
        for (float edge : {0.0f, 22.0f, 36.0f, 36.5f, 1e30f, -1e30f, NAN}) points.push_back({edge, edge});
        // Many points at once, in groups with a partial last one, as births are read.
        std::vector<LayerSample> many(points.size());
        sampleBilinearAt(view, points.data(), points.size(), many.data());
        for (size_t k = 0; k < points.size(); ++k) {
            const float x = points[k].x, y = points[k].y;
            const LayerSample plain = sampleBilinear(image, x, y);
            ASSERT_TRUE(sameSample(sampleBilinear(view, x, y), plain)) << x << ", " << y;
            ASSERT_TRUE(sameSample(many[k], plain)) << x << ", " << y;
        }
    }
}

TEST(SampleImage, PixelConversionPerFormat) {
    PF_Pixel8 p8{255, 255, 0, 0};
    PF_Pixel16 p16{32768, 0, 16384, 0};
    // Channels are in the order alpha, red, green, blue. Saturation here is (max - min) / max =
    // (0.8 - 0.2) / 0.8 = 0.75, and coverage is the weighted brightness 0.3858 times alpha 0.5,
    // about 0.193.
    PF_PixelFloat pf{0.5f, 0.2f, 0.4f, 0.8f};
    auto def = [](void* data) {
        PF_LayerDef d{};
        d.data = data;
        d.width = d.height = 1;
        // 16 bytes hold one pixel of the widest format, so one helper serves all three depths.
        d.rowbytes = 16;
        return d;
    };
    const LayerSample s8 = viewLayerPixels(def(&p8), PF_PixelFormat_ARGB32).at(0, 0);
    EXPECT_FLOAT_EQ(s8.red, 1.0f);
    EXPECT_FLOAT_EQ(s8.coverage, 0.299f);
    EXPECT_FLOAT_EQ(s8.saturation, 1.0f);
    const LayerSample s16 = viewLayerPixels(def(&p16), PF_PixelFormat_ARGB64).at(0, 0);
    EXPECT_EQ(s16.alpha, 1.0f);
    EXPECT_EQ(s16.green, 0.5f);
    const LayerSample sf = viewLayerPixels(def(&pf), PF_PixelFormat_ARGB128).at(0, 0);
    EXPECT_EQ(sf.blue, 0.8f);  // as stored, not un-premultiplied
    EXPECT_FLOAT_EQ(sf.coverage, (0.299f * 0.2f + 0.587f * 0.4f + 0.114f * 0.8f) * 0.5f);
    EXPECT_FLOAT_EQ(sf.saturation, 0.75f);
    // Non-finite float channels read as 0 instead of spreading NaN into the simulation.
    PF_PixelFloat bad{NAN, INFINITY, 0.5f, -INFINITY};
    const LayerSample sb = viewLayerPixels(def(&bad), PF_PixelFormat_ARGB128).at(0, 0);
    EXPECT_EQ(sb.alpha, 0.0f);
    EXPECT_EQ(sb.red, 0.0f);
    // Coverage is brightness times alpha, and alpha was read as 0, so the finite green of 0.5 does
    // not show here.
    EXPECT_EQ(sb.coverage, 0.0f);
}

TEST(SampleImage, BilinearWeightsWithoutHalfPixelOffset) {
    PF_Pixel8 px[2 * 2] = {{255, 0, 0, 0}, {255, 255, 0, 0}, {255, 0, 0, 0}, {255, 255, 0, 0}};
    PF_LayerDef d{};
    d.data = px;
    d.width = d.height = 2;
    d.rowbytes = 8;
    const LayerPixels view = viewLayerPixels(d, PF_PixelFormat_ARGB32);
    const float one = 255 * 0.003921569f;
    struct Case {
        float x, y, red;
    };
    for (const Case& c :
         {Case{0, 0, 0}, Case{1, 0, one}, Case{0.25f, 0.7f, 0.25f * one}, Case{-4, 9, 0}, Case{5, -1, one}}) {
        SCOPED_TRACE(c.x);
        EXPECT_FLOAT_EQ(sampleBilinear(view, c.x, c.y).red, c.red);
    }
    EXPECT_TRUE(sameSample(sampleBilinear(LayerPixels{}, 0.5f, 0.5f), LayerSample{}));
    LayerSample many[2] = {view.at(1, 1), view.at(1, 1)};
    const SamplePoint points[2] = {{0.5f, 0.5f}, {1, 1}};
    sampleBilinearAt(LayerPixels{}, points, 2, many);
    EXPECT_TRUE(sameSample(many[0], LayerSample{}) && sameSample(many[1], LayerSample{}));
}

TEST(SampleImage, RejectsBuffersItCannotReadSafely) {
    PF_Pixel8 px[4] = {};
    struct Case {
        const char* name;
        void* data;
        A_long width, height, rowbytes;
        PF_PixelFormat format;
    };
    // Each row breaks a single condition. Two 8-bit pixels need 8 bytes, so a stride of 7 fails;
    // the same two pixels at 16 bits need 16, so a stride of 8 fails there.
    const Case cases[] = {
        {"no pixels", nullptr, 2, 2, 8, PF_PixelFormat_ARGB32},
        {"zero width", px, 0, 2, 8, PF_PixelFormat_ARGB32},
        {"negative height", px, 2, -1, 8, PF_PixelFormat_ARGB32},
        {"stride shorter than a row", px, 2, 2, 7, PF_PixelFormat_ARGB32},
        {"stride too short for the deeper format", px, 2, 2, 8, PF_PixelFormat_ARGB64},
        {"negative stride", px, 2, 2, -8, PF_PixelFormat_ARGB32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PF_LayerDef d{};
        d.data = c.data;
        d.width = c.width;
        d.height = c.height;
        d.rowbytes = c.rowbytes;
        EXPECT_TRUE(viewLayerPixels(d, c.format).empty());
    }
}

// Choices 1 and 2 return the first two fields as they are. Choices 3 to 6 match their field times
// the second one, 0.5: choice 3 gives 0.6 * 0.5 = 0.3 and choice 6 gives 0.8 * 0.5 = 0.4. Numbers
// outside 1 to 6 give the neutral measure 1.
TEST(SampleImage, ChannelMeasures) {
    const LayerSample s{0.1f, 0.5f, 0.6f, 0.2f, 0.4f, 0.8f};
    struct Case {
        int32_t choice;
        float measure;
    };
    for (const Case& c : {Case{1, 0.1f}, Case{2, 0.5f}, Case{3, 0.3f}, Case{4, 0.1f}, Case{5, 0.2f},
                          Case{6, 0.4f}, Case{0, 1.0f}, Case{7, 1.0f}}) {
        SCOPED_TRACE(c.choice);
        EXPECT_FLOAT_EQ(channelMeasure(s, c.choice), c.measure);
    }
}

}  // namespace
}  // namespace vorlen
