// The turbulence force and the particle loop against the plain scalar code: every force component
// and every particle field must be the same bit pattern.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>

#include "renderlist/appearance.h"
#include "sim/simulation.h"
#include "sim/turbulence.h"
#include "sim_params.h"
#include "support/scalar_noise_reference.h"

namespace vorlen {
namespace {

// Comparing patterns tells 0 from -0 and lets equal NaNs match, neither of which == does.
uint32_t bits(float v) { return std::bit_cast<uint32_t>(v); }

struct Field {
    const char* name;
    int32_t type;
    float scale, evolution;
    // Kept apart from the full width, which stays 160 in the quiet snapshot, so a width of 53
    // stands for a draft at about a third of the resolution.
    int32_t seed, outputWidth;
};

const Field kFields[] = {
    {"curl", 1, 1.0f, 0.0f, 0, 160},
    {"fBm, fine scale, seed", 2, 0.05f, 0.3f, 91, 160},
    {"ridged, coarse scale", 3, 40.0f, -2.0f, -5, 160},
    {"curl, downsampled", 1, 1.0f, 1.25f, 7, 53},
};

// Depth and amount are both set, so all three force components have something to compare.
EffectParams turbulent(const Field& f) {
    EffectParams p = test::quietParams();
    p.turbType = f.type;
    p.turbScale = f.scale;
    p.turbEvolution = f.evolution;
    p.turbSeed = f.seed;
    p.outputWidth = f.outputWidth;
    p.turbAmount = 0.7f;
    p.turbZDepth = 0.4f;
    return p;
}

TEST(TurbulenceExactness, ForceMatchesTheScalarCodeBitForBit) {
    std::mt19937 rng(3);
    // Positions reach well outside the 160 x 120 frame on all sides and include negative ones,
    // where rounding down and cutting off the fraction give different noise cells.
    std::uniform_real_distribution<float> pos(-400.0f, 600.0f), time(0.0f, 20.0f);
    for (const Field& f : kFields) {
        SCOPED_TRACE(f.name);
        const EffectParams p = turbulent(f);
        // Counts every miss, while only the first three are printed. The increment sits inside the
        // printing condition, so it must run before the comparison with 3.
        int mismatches = 0;
        for (int i = 0; i < 50000; ++i) {
            const float x = pos(rng), y = pos(rng), t = time(rng);
            const Vec3 got = turbulenceForce(x, y, t, p), want = reference::turbulenceForce(x, y, t, p);
            if (bits(got.x) != bits(want.x) || bits(got.y) != bits(want.y) || bits(got.z) != bits(want.z))
                if (++mismatches <= 3) ADD_FAILURE() << "at (" << x << ", " << y << ", " << t << ")";
            // The same point as the second of a pair, the first elsewhere at another time.
            const float xs[2] = {y, x}, ys[2] = {x, y}, ts[2] = {time(rng), t};
            // The two slots hold swapped coordinates and different times. If the pair code mixed
            // up its slots or shared a value between them, at least one would differ from its own
            // scalar result.
            Vec3 pair[2];
            // The field is built from the parameters alone; positions and times come in separately
            // for each pair.
            turbulencePairAt(turbulenceField(p), xs, ys, ts, pair);
            const Vec3 first = reference::turbulenceForce(xs[0], ys[0], ts[0], p);
            if (bits(pair[1].x) != bits(want.x) || bits(pair[1].y) != bits(want.y) ||
                bits(pair[1].z) != bits(want.z) || bits(pair[0].x) != bits(first.x) ||
                bits(pair[0].y) != bits(first.y) || bits(pair[0].z) != bits(first.z))
                if (++mismatches <= 3) ADD_FAILURE() << "pair at (" << x << ", " << y << ", " << t << ")";
        }
        // Single and paired calls share this count, so one point can add up to two misses.
        EXPECT_EQ(mismatches, 0);
    }
}

// A busy frame under each field, one with trails: positions, velocities and trail points agree.
TEST(TurbulenceExactness, ParticlesMatchTheScalarLoopBitForBit) {
    for (const Field& f : kFields) {
        SCOPED_TRACE(f.name);
        EffectParams p = turbulent(f);
        p.speed = 40.0f;
        // At 400 births a second and a life of 2 s, about 800 particles are alive at 3 s,
        // comfortably above the 500 required below.
        p.birthRate = 400.0f;
        p.life = 2.0f;
        p.gravity = 30.0f;
        p.windX = 5.0f;
        p.airResistance = 0.2f;
        p.simTime = 3.0f;
        if (f.type == 2) p.shape = ShapeCode_CurveLine;
        // Both loops get the same samples and the same styling function, so a difference can only
        // come from the loops themselves.
        const BirthSamples samples = makeBirthSamples(static_cast<size_t>(particleCapacity(p)));
        const std::vector<SimParticle> got = simulateParticles(p, samples, styleParticle);
        const std::vector<SimParticle> want = reference::simulateParticles(p, samples, styleParticle);
        // Equal sizes are needed before the loop below reads want at got's indices. The minimum
        // count after it keeps two empty results from passing as a match.
        ASSERT_EQ(got.size(), want.size());
        ASSERT_GT(got.size(), 500u);
        int mismatches = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            const SimParticle &a = got[i], &b = want[i];
            // Trail lengths are compared first because the trail loop runs to a's length and
            // indexes b with it. Its condition also tests same, so it never starts when the
            // lengths differ.
            bool same = a.index == b.index && a.trail.size() == b.trail.size();
            // Going through member pointers keeps one bitwise comparison for all the listed
            // fields. A new float in SimParticle is not compared until it is added here.
            for (auto field : {&SimParticle::x, &SimParticle::y, &SimParticle::z, &SimParticle::velocityX,
                               &SimParticle::velocityY, &SimParticle::velocityZ, &SimParticle::size,
                               &SimParticle::opacity, &SimParticle::rotationZ})
                same = same && bits(a.*field) == bits(b.*field);
            for (size_t k = 0; same && k < a.trail.size(); ++k)
                same = bits(a.trail[k].x) == bits(b.trail[k].x) && bits(a.trail[k].y) == bits(b.trail[k].y) &&
                       bits(a.trail[k].z) == bits(b.trail[k].z);
            // The increment is reached only for a particle that differs, because && skips it
            // otherwise.
            if (!same && ++mismatches <= 3) ADD_FAILURE() << "particle " << a.index;
        }
        EXPECT_EQ(mismatches, 0);
    }
}

}  // namespace
}  // namespace vorlen
