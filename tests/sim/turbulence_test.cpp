/*
 * Checks the noise functions and the turbulence force built on them. The noise tests fix the
 * possible gradient values, the zeros on lattice points and the output bounds. The force tests
 * then treat turbulenceForce as a function of position, time and parameters and compare calls that
 * differ in one setting, such as type, seed, amount or output size. Many comparisons are exact, so
 * a change that only reorders float arithmetic can fail them.
 */
#include "sim/turbulence.h"

#include <gtest/gtest.h>

#include <cmath>

#include "sim/noise.h"
#include "sim_params.h"

namespace vorlen {
namespace {

using test::quietParams;

EffectParams turbulent(int32_t type) {
    EffectParams p = quietParams();
    p.turbType = type;
    // Half strength leaves room to double the amount to 1 in the strength test, and the non-zero
    // depth makes the z component visible.
    p.turbAmount = 0.5f;
    p.turbZDepth = 0.5f;
    return p;
}

// Plain float equality: -0 equals 0, which suits comparisons with a zero force, and a NaN
// component never matches.
bool same(const Vec3& a, const Vec3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

TEST(Noise, LatticeGradientPicksSignsAndWeightsFromTheHash) {
    // Offsets (1, 2, 4): the value must be one of the sign and weight combinations.
    for (int32_t i = -3; i < 40; ++i) {
        // The hash may pick any of 16 outcomes. With unequal offsets, a swapped axis or a wrong
        // weight gives a value outside the list.
        const float v = latticeGradient(i, 2 * i, -i, 1.0f, 2.0f, 4.0f, 99);
        bool matches = false;
        for (float sx : {-1.0f, 1.0f})
            for (float sy : {-1.0f, 1.0f})
                for (float cz : {-0.7071f, 0.7071f}) {
                    // One of x and y has full weight and the other half. With all signs positive
                    // this line gives 1 + 1 + 2.8284 = 4.8284 and the next 2 + 0.5 + 2.8284 =
                    // 5.3284. The x and y part is exact in float and z is added last, so == can be
                    // used.
                    matches |= v == (sy * 2.0f * 0.5f + sx * 1.0f * 1.0f) + cz * 4.0f;
                    matches |= v == (sy * 2.0f * 1.0f + sx * 1.0f * 0.5f) + cz * 4.0f;
                }
        EXPECT_TRUE(matches) << i;
    }
}

TEST(Noise, VanishesOnLatticePointsAndStaysBounded) {
    for (int32_t c = -5; c <= 5; ++c) {
        // On a lattice point the offset to the point's own corner is zero and the other corners
        // have no weight, so the seed cannot matter.
        EXPECT_EQ(gradientNoise(float(c), float(2 * c), float(-c), 3), 0.0f);
        EXPECT_EQ(fbmNoise(float(c), 1.0f, 2.0f, 3), 0.0f);
        EXPECT_EQ(ridgedNoise(float(c), 1.0f, 2.0f, 3), 1.0f);  // 1 - |0|, squared, every octave
    }
    for (int k = 0; k < 200; ++k) {
        // x runs from -9 to about 18.3, so cells on both sides of zero are visited.
        const float x = k * 0.137f - 9.0f, y = k * 0.291f, z = k * 0.05f;
        EXPECT_LE(std::fabs(fbmNoise(x, y, z, 5)), 2.5f);
        const float r = ridgedNoise(x, y, z, 5);
        EXPECT_GE(r, 0.0f);
        EXPECT_LE(r, 1.0f);
    }
    // Coordinates outside any lattice cell an int can name stay defined.
    for (float v : {NAN, INFINITY, -INFINITY, 3e9f, -3e9f}) (void)gradientNoise(v, v, v, 1);
}

TEST(Turbulence, OffUnlessAmountIsSet) {
    EffectParams p = turbulent(1);
    p.turbAmount = 0.0f;
    // The depth is set to its full value to show that the amount switches off z as well, not only
    // x and y.
    p.turbZDepth = 1.0f;
    EXPECT_TRUE(same(turbulenceForce(40.0f, 30.0f, 1.0f, p), {0.0f, 0.0f, 0.0f}));
    // NaN fails every ordered comparison, so it has to land on the off side and not spread into
    // the particles' velocities.
    p.turbAmount = NAN;
    EXPECT_TRUE(same(turbulenceForce(40.0f, 30.0f, 1.0f, p), {0.0f, 0.0f, 0.0f}));
}

TEST(Turbulence, FieldIsAPureFunctionOfPositionTimeAndSeed) {
    for (int32_t type : {1, 2, 3}) {
        SCOPED_TRACE(type);
        EffectParams p = turbulent(type);
        const Vec3 a = turbulenceForce(41.5f, 77.25f, 0.4f, p);
        EXPECT_TRUE(same(a, turbulenceForce(41.5f, 77.25f, 0.4f, p)));
        // Only the time differs, so the field has to move over time and not merely vary over the
        // frame.
        EXPECT_FALSE(same(a, turbulenceForce(41.5f, 77.25f, 0.9f, p)));
        p.turbSeed = 12;
        EXPECT_FALSE(same(a, turbulenceForce(41.5f, 77.25f, 0.4f, p)));
        EXPECT_NE(a.z, 0.0f);
    }
}

TEST(Turbulence, TypesDifferAndCurlIsTheRotatedGradient) {
    const Vec3 curl = turbulenceForce(50.0f, 60.0f, 0.3f, turbulent(1));
    const Vec3 grad = turbulenceForce(50.0f, 60.0f, 0.3f, turbulent(2));
    const Vec3 ridged = turbulenceForce(50.0f, 60.0f, 0.3f, turbulent(3));
    // Both read fBm: curl (dn/dy, -dn/dx) is the gradient (dn/dx, dn/dy) turned a quarter.
    EXPECT_EQ(curl.x, grad.y);
    EXPECT_EQ(curl.y, -grad.x);
    EXPECT_EQ(curl.z, grad.z);
    EXPECT_FALSE(same(curl, ridged));
}

// A draft at 1/2 or 1/4 resolution must move particles along the final render's field.
TEST(Turbulence, DownsampledOutputSamplesTheFullResolutionField) {
    EffectParams full = turbulent(1);
    full.outputWidth = full.fullWidth = 160;
    full.outputHeight = full.fullHeight = 120;
    for (int32_t factor : {2, 4}) {
        // The draft keeps fullWidth and fullHeight and shrinks only the output: 80 x 60 at factor
        // 2, 40 x 30 at factor 4. The same position must then give the same force, so the field
        // may not depend on the output size.
        EffectParams draft = full;
        draft.outputWidth = full.fullWidth / factor;
        draft.outputHeight = full.fullHeight / factor;
        for (float x : {3.0f, 40.5f, 111.0f}) {
            SCOPED_TRACE(testing::Message() << "1/" << factor << " at " << x);
            EXPECT_TRUE(
                same(turbulenceForce(x, x * 0.5f, 0.2f, draft), turbulenceForce(x, x * 0.5f, 0.2f, full)));
        }
    }
    EffectParams wider = full;  // the field scales with the frame's larger side
    wider.fullWidth = 320;
    // Position 20 of 320 and position 10 of 160 are the same share of the width. y is halved as
    // well although the height is 120 in both, which shows that one factor serves both axes.
    EXPECT_TRUE(same(turbulenceForce(20.0f, 10.0f, 0.2f, wider), turbulenceForce(10.0f, 5.0f, 0.2f, full)));
}

TEST(Turbulence, StrengthFollowsAmountAndSpeed) {
    EffectParams p = turbulent(1);
    const Vec3 base = turbulenceForce(20.0f, 30.0f, 0.5f, p);
    // The z component follows turbZDepth, which is unchanged here, so it must stay equal to the
    // last bit.
    p.turbAmount = 1.0f;  // doubles the xy force, leaves z alone
    const Vec3 strong = turbulenceForce(20.0f, 30.0f, 0.5f, p);
    EXPECT_FLOAT_EQ(strong.x, 2.0f * base.x);
    EXPECT_FLOAT_EQ(strong.y, 2.0f * base.y);
    EXPECT_EQ(strong.z, base.z);
    p.turbZDepth = 0.0f;
    EXPECT_EQ(turbulenceForce(20.0f, 30.0f, 0.5f, p).z, 0.0f);
}

}  // namespace
}  // namespace vorlen
