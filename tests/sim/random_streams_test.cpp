/*
 * Pins the random numbers of a particle to fixed values, since a change in any of them would alter
 * existing results. A seed and an index give one hash, a stream number picks a 24-bit raw value
 * from it, and a scale constant turns that into a float.
 */
#include "sim/random_streams.h"

#include <gtest/gtest.h>

#include <bit>
#include <set>

namespace vorlen {
namespace {

TEST(RandomStreams, WorkedValues) {
    EXPECT_EQ(hash32(0), 0u);
    EXPECT_EQ(hash32(1), 0x31251BA7u);
    const uint32_t g = particleHash(0, 1);
    EXPECT_EQ(g, 0x68296F19u);
    EXPECT_EQ(g, hash32(12345));

    struct Case {
        uint32_t stream, raw;
        float unit;
    };
    for (const Case& c : {Case{0, 0x8A04C3u, 0.5391352f}, Case{1, 0x4360F4u, 0.2631982f},
                          Case{2, 0xFA1CCAu, 0.9770018f}, Case{3, 0x1DF395u, 0.1169980f}}) {
        SCOPED_TRACE(c.stream);
        // The raw value is at most 0xFFFFFF: 0x8A04C3 is 9045187, and divided by 16777215 that
        // gives 0.53914.
        EXPECT_EQ(streamRaw(g, c.stream), c.raw);
        EXPECT_FLOAT_EQ(streamUnit(g, c.stream), c.unit);
        EXPECT_EQ(streamUnit(g, c.stream), static_cast<float>(c.raw) * kUnitScale);
    }
}

TEST(RandomStreams, FoldedConstantsHaveTheirBitPatterns) {
    // The last bit matters: with 0x33800000, which is 2^-24, the largest raw value would give just
    // under 1. kPolarScale is exactly twice this constant.
    EXPECT_EQ(std::bit_cast<uint32_t>(kUnitScale), 0x33800001u);
    EXPECT_EQ(std::bit_cast<uint32_t>(kPolarScale), 0x34000001u);
    EXPECT_EQ(std::bit_cast<uint32_t>(kAzimuthScale), 0x34C90FDDu);
    EXPECT_EQ(std::bit_cast<uint32_t>(kConeScale), 0x33C90FDDu);
    EXPECT_FLOAT_EQ(kHueScale, 4.2915348e-5f);
}

TEST(RandomStreams, UnitRangeIncludesBothEnds) {
    EXPECT_EQ(static_cast<float>(0xFFFFFFu) * kUnitScale, 1.0f);
    EXPECT_EQ(0.0f * kUnitScale, 0.0f);
    // The mapping is 2 * u - 1, so the middle of the unit range means no variation.
    EXPECT_EQ(signedVariation(0.0f), -1.0f);
    EXPECT_EQ(signedVariation(1.0f), 1.0f);
    EXPECT_EQ(signedVariation(0.5f), 0.0f);
}

TEST(RandomStreams, SeedChangesEveryParticleButIndexKeepsItsStreams) {
    for (int32_t index : {0, 1, 29999}) {
        SCOPED_TRACE(index);
        EXPECT_NE(particleHash(1, index), particleHash(2, index));
        EXPECT_EQ(particleHash(7, index), particleHash(7, index));
    }
    // Extreme seeds wrap instead of overflowing.
    EXPECT_NE(particleHash(INT32_MAX, 5), particleHash(INT32_MIN, 5));
    // Streams of one particle are distinct choices.
    std::set<uint32_t> values;
    const uint32_t g = particleHash(3, 42);
    // Equal values here would make two properties of the particle vary together.
    for (uint32_t s = 0; s < 18; ++s) values.insert(streamRaw(g, s));
    EXPECT_EQ(values.size(), 18u);
}

}  // namespace
}  // namespace vorlen
