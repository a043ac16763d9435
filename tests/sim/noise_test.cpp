// The vectorised noise against the plain scalar formulas: every output float must be the same bit
// pattern, on ordinary points and on the ones that stress the integer floor and the lane selects
// (cell borders, negative and huge coordinates, values beyond the int range, infinities, NaN).
#include "sim/noise.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "sim/noise_paths.h"
#include "support/scalar_noise_reference.h"

namespace vorlen {
namespace {

uint32_t bits(float v) { return std::bit_cast<uint32_t>(v); }

struct Point {
    float x, y, z;
    int32_t seed;
};

// Coordinates that land on and next to lattice borders, at every magnitude the floor treats alike.
float borderCoordinate(std::mt19937& rng) {
    static const float kBases[] = {0.0f,    1.0f,      -1.0f,      7.0f,        -13.0f,
                                   4096.0f, -65536.0f, 8388608.0f, -16777216.0f};
    const float base = kBases[rng() % std::size(kBases)];
    switch (rng() % 4) {
        case 0:
            return base;
        case 1:
            return std::nextafter(base, INFINITY);
        case 2:
            return std::nextafter(base, -INFINITY);
        default:
            return -base;
    }
}

float extremeCoordinate(std::mt19937& rng) {
    static const float kValues[] = {2147483520.0f,
                                    2147483648.0f,
                                    -2147483648.0f,
                                    -2147483904.0f,
                                    3e9f,
                                    -3e9f,
                                    1e30f,
                                    -1e30f,
                                    INFINITY,
                                    -INFINITY,
                                    NAN,
                                    -NAN,
                                    1e-40f,
                                    -1e-40f,
                                    -0.0f,
                                    std::numeric_limits<float>::max()};
    return kValues[rng() % std::size(kValues)];
}

float wideCoordinate(std::mt19937& rng) {
    // Random bit patterns cover every exponent, sign, denormals and NaN payloads.
    return std::bit_cast<float>(static_cast<uint32_t>(rng()));
}

float ordinaryCoordinate(std::mt19937& rng) {
    return std::uniform_real_distribution<float>(-300.0f, 300.0f)(rng);
}

std::vector<Point> makePoints(float (*coordinate)(std::mt19937&), size_t count, uint32_t salt) {
    std::mt19937 rng(0x5EED0000u + salt);
    std::vector<Point> points(count);
    for (Point& p : points) {
        // Mix the family with ordinary values so each kind meets the others in one call.
        p.x = (rng() % 4) ? coordinate(rng) : ordinaryCoordinate(rng);
        p.y = (rng() % 4) ? coordinate(rng) : ordinaryCoordinate(rng);
        p.z = (rng() % 4) ? coordinate(rng) : ordinaryCoordinate(rng);
        p.seed = (rng() % 8) ? static_cast<int32_t>(rng() % 2000) - 1000 : static_cast<int32_t>(rng());
    }
    return points;
}

struct Family {
    const char* name;
    float (*coordinate)(std::mt19937&);
    size_t count;
};

const Family kFamilies[] = {
    {"ordinary", ordinaryCoordinate, 1 << 18},
    {"cell borders", borderCoordinate, 1 << 18},
    {"extreme and NaN", extremeCoordinate, 1 << 16},
    {"random bit patterns", wideCoordinate, 1 << 18},
};

// Counts mismatches and reports the first few, so one fault does not flood the log. Every result
// must have the scalar result's bits, except that a NaN need only meet a NaN: where two NaNs of
// opposite signs meet in an addition, x86 keeps the first operand's sign, and which one comes first
// is the compiler's choice, different even between two inlined copies of the scalar code.
struct Mismatches {
    int count = 0;
    void check(const char* what, const Point& p, float got, float want) {
        if (bits(got) == bits(want) || (std::isnan(got) && std::isnan(want))) return;
        if (++count <= 5)
            ADD_FAILURE() << what << "(" << p.x << ", " << p.y << ", " << p.z << ", " << p.seed
                          << ") = " << got << " [0x" << std::hex << bits(got) << "], scalar " << want
                          << " [0x" << bits(want) << "]";
    }
};

// Every compilation of the kernel this processor can run, whichever the module picks.
std::vector<NoisePath> runnablePaths() {
    std::vector<NoisePath> paths{sse2NoisePath()};
    if (processorHasSse41()) paths.push_back(sse41NoisePath());
    if (processorHasAvx2()) paths.push_back(avx2NoisePath());
    return paths;
}

TEST(Noise, EveryEvaluationMatchesTheScalarFormulasBitForBit) {
    for (const NoisePath& path : runnablePaths()) {
        for (const Family& family : kFamilies) {
            SCOPED_TRACE(std::string(path.name) + ", " + family.name);
            const std::vector<Point> points = makePoints(family.coordinate, family.count, family.count);
            Mismatches m;
            std::vector<float> want(points.size());
            for (size_t i = 0; i < points.size(); ++i) {
                const Point& p = points[i];
                want[i] = reference::gradientNoise(p.x, p.y, p.z, p.seed);
                m.check("gradientNoise", p, path.gradient(p.x, p.y, p.z, p.seed), want[i]);
            }
            for (size_t i = 0; i + 4 <= points.size(); i += 4) {
                const Point* q = &points[i];
                float x[4], y[4], z[4], out[4];
                int32_t seed[4];
                for (int k = 0; k < 4; ++k) x[k] = q[k].x, y[k] = q[k].y, z[k] = q[k].z, seed[k] = q[k].seed;
                path.gradient4(x, y, z, seed, out);
                for (int k = 0; k < 4; ++k) m.check("gradientNoise4", q[k], out[k], want[i + k]);
                // The fractal sums evaluate four octaves each: a point in four keeps the run short.
                m.check("fbmNoise", q[0], path.fbm(q[0].x, q[0].y, q[0].z, q[0].seed),
                        reference::fbmNoise(q[0].x, q[0].y, q[0].z, q[0].seed));
                m.check("ridgedNoise", q[1], path.ridged(q[1].x, q[1].y, q[1].z, q[1].seed),
                        reference::ridgedNoise(q[1].x, q[1].y, q[1].z, q[1].seed));
                // Pairs: the fractal sums of two points at once.
                const float px[2] = {q[2].x, q[3].x}, py[2] = {q[2].y, q[3].y}, pz[2] = {q[2].z, q[3].z};
                const int32_t ps[2] = {q[2].seed, q[3].seed};
                float fbm[2], ridged[2];
                path.fbm2(px, py, pz, ps, fbm);
                path.ridged2(px, py, pz, ps, ridged);
                for (int k = 0; k < 2; ++k) {
                    const Point& r = q[2 + k];
                    m.check("fbmNoise2", r, fbm[k], reference::fbmNoise(r.x, r.y, r.z, r.seed));
                    m.check("ridgedNoise2", r, ridged[k], reference::ridgedNoise(r.x, r.y, r.z, r.seed));
                }
            }
            EXPECT_EQ(m.count, 0);
        }
    }
}

// The fractal sums with whole cells apart along z, as a long timeline reads the turbulence field.
TEST(Noise, ShiftedSumsMatchTheScalarFormulasBitForBit) {
    for (const NoisePath& path : runnablePaths()) {
        for (const Family& family : kFamilies) {
            SCOPED_TRACE(std::string(path.name) + ", " + family.name);
            const std::vector<Point> points =
                makePoints(family.coordinate, family.count / 8, family.count + 1);
            std::mt19937 rng(family.count);
            Mismatches m;
            for (size_t i = 0; i + 2 <= points.size(); i += 2) {
                const Point* q = &points[i];
                // Small whole times, the seconds of a long timeline, and any 32-bit value.
                const auto whole = [&] {
                    switch (rng() % 3) {
                        case 0:
                            return static_cast<uint32_t>(rng() % 4);
                        case 1:
                            return static_cast<uint32_t>(8192 + rng() % 3'000'000);
                        default:
                            return static_cast<uint32_t>(rng());
                    }
                };
                const float x[2] = {q[0].x, q[1].x}, y[2] = {q[0].y, q[1].y}, z[2] = {q[0].z, q[1].z};
                const uint32_t w[2] = {whole(), whole()};
                const int32_t seed[2] = {q[0].seed, q[1].seed};
                float fbm[2], ridged[2];
                path.fbm2Shifted(x, y, z, w, seed, fbm);
                path.ridged2Shifted(x, y, z, w, seed, ridged);
                for (int k = 0; k < 2; ++k) {
                    m.check("shiftedFbmNoise2", q[k], fbm[k],
                            reference::shiftedFbmNoise(x[k], y[k], z[k], w[k], seed[k]));
                    m.check("shiftedRidgedNoise2", q[k], ridged[k],
                            reference::shiftedRidgedNoise(x[k], y[k], z[k], w[k], seed[k]));
                }
            }
            EXPECT_EQ(m.count, 0);
        }
    }
}

// Shifting is the same field: where z + whole is itself a float with z's fraction, both give the
// same bits, and a shift of zero is the plain noise.
TEST(Noise, ShiftedSumsAreThePlainFieldFurtherAlong) {
    std::mt19937 rng(35);
    for (int i = 0; i < 20000; ++i) {
        const float x = ordinaryCoordinate(rng), y = ordinaryCoordinate(rng);
        const float z = static_cast<float>(rng() % 1024) / 256.0f - 2.0f;  // few bits: z + whole is exact
        const uint32_t whole = rng() % 8000;
        const int32_t seed = static_cast<int32_t>(rng() % 2000) - 1000;
        const float xs[2] = {x, x}, ys[2] = {y, y}, zs[2] = {z, z};
        const uint32_t w[2] = {whole, 0};
        const int32_t seeds[2] = {seed, seed};
        float fbm[2], ridged[2];
        shiftedFbmNoise2(xs, ys, zs, w, seeds, fbm);
        shiftedRidgedNoise2(xs, ys, zs, w, seeds, ridged);
        const float along = z + static_cast<float>(whole);
        ASSERT_EQ(bits(fbm[0]), bits(fbmNoise(x, y, along, seed))) << x << " " << y << " " << along;
        ASSERT_EQ(bits(ridged[0]), bits(ridgedNoise(x, y, along, seed))) << x << " " << y << " " << along;
        ASSERT_EQ(bits(fbm[1]), bits(fbmNoise(x, y, z, seed)));
        ASSERT_EQ(bits(ridged[1]), bits(ridgedNoise(x, y, z, seed)));
    }
}

TEST(Noise, PublicFunctionsRunOneOfThePaths) {
    const std::vector<Point> points = makePoints(ordinaryCoordinate, 64, 9);
    const NoisePath chosen = processorHasAvx2()    ? avx2NoisePath()
                             : processorHasSse41() ? sse41NoisePath()
                                                   : sse2NoisePath();
    EXPECT_STREQ(chosen.name, runnablePaths().back().name) << "the widest path runs";
    for (const Point& p : points) {
        EXPECT_EQ(bits(gradientNoise(p.x, p.y, p.z, p.seed)), bits(chosen.gradient(p.x, p.y, p.z, p.seed)));
        EXPECT_EQ(bits(fbmNoise(p.x, p.y, p.z, p.seed)), bits(chosen.fbm(p.x, p.y, p.z, p.seed)));
        EXPECT_EQ(bits(ridgedNoise(p.x, p.y, p.z, p.seed)), bits(chosen.ridged(p.x, p.y, p.z, p.seed)));
    }
    // The first call pointed every entry straight at the chosen kernel, not only the one it made.
    EXPECT_EQ(detail::gradientEntry.load(), chosen.gradient);
    EXPECT_EQ(detail::gradient4Entry.load(), chosen.gradient4);
    EXPECT_EQ(detail::fbmEntry.load(), chosen.fbm);
    EXPECT_EQ(detail::ridgedEntry.load(), chosen.ridged);
    EXPECT_EQ(detail::fbm2Entry.load(), chosen.fbm2);
    EXPECT_EQ(detail::ridged2Entry.load(), chosen.ridged2);
    EXPECT_EQ(detail::fbm2ShiftedEntry.load(), chosen.fbm2Shifted);
    EXPECT_EQ(detail::ridged2ShiftedEntry.load(), chosen.ridged2Shifted);
}

TEST(Noise, LatticeGradientMatchesTheScalarFormula) {
    std::mt19937 rng(77);
    for (int i = 0; i < 100000; ++i) {
        const int32_t ix = static_cast<int32_t>(rng()), iy = static_cast<int32_t>(rng());
        const int32_t iz = static_cast<int32_t>(rng()), seed = static_cast<int32_t>(rng());
        const float fx = ordinaryCoordinate(rng), fy = ordinaryCoordinate(rng), fz = ordinaryCoordinate(rng);
        ASSERT_EQ(bits(latticeGradient(ix, iy, iz, fx, fy, fz, seed)),
                  bits(reference::latticeGradient(ix, iy, iz, fx, fy, fz, seed)));
    }
}

}  // namespace
}  // namespace vorlen
