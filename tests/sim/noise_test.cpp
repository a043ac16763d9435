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
    {"ordinary", ordinaryCoordinate, 1 << 20},
    {"cell borders", borderCoordinate, 1 << 18},
    {"extreme and NaN", extremeCoordinate, 1 << 16},
    {"random bit patterns", wideCoordinate, 1 << 18},
};

// Counts mismatches and reports the first few, so one fault does not flood the log. A sum of two NaNs
// of opposite signs keeps the sign of whichever operand the compiler put first, which differs even
// between two inlinings of the plain loop; so the fractal sums compare NaN as NaN, all else by bits.
struct Mismatches {
    int count = 0;
    void check(const char* what, const Point& p, float got, float want, bool anyNaN = false) {
        if (bits(got) == bits(want) || (anyNaN && std::isnan(got) && std::isnan(want))) return;
        if (++count <= 5)
            ADD_FAILURE() << what << "(" << p.x << ", " << p.y << ", " << p.z << ", " << p.seed
                          << ") = " << got << " [0x" << std::hex << bits(got) << "], scalar " << want
                          << " [0x" << bits(want) << "]";
    }
};

TEST(Noise, EveryEvaluationMatchesTheScalarFormulasBitForBit) {
    for (const Family& family : kFamilies) {
        SCOPED_TRACE(family.name);
        const std::vector<Point> points = makePoints(family.coordinate, family.count, family.count);
        Mismatches m;
        for (const Point& p : points) {
            m.check("gradientNoise", p, gradientNoise(p.x, p.y, p.z, p.seed),
                    reference::gradientNoise(p.x, p.y, p.z, p.seed));
        }
        // The fractal sums evaluate four octaves each: a quarter of the points keep the run short.
        for (size_t i = 0; i < points.size(); i += 4) {
            const Point& p = points[i];
            m.check("fbmNoise", p, fbmNoise(p.x, p.y, p.z, p.seed),
                    reference::fbmNoise(p.x, p.y, p.z, p.seed), true);
            const Point& q = points[i + 1];
            m.check("ridgedNoise", q, ridgedNoise(q.x, q.y, q.z, q.seed),
                    reference::ridgedNoise(q.x, q.y, q.z, q.seed), true);
        }
        EXPECT_EQ(m.count, 0);
    }
}

TEST(Noise, FourLanesEqualFourSingleEvaluations) {
    const std::vector<Point> points = makePoints(borderCoordinate, 1 << 16, 4);
    Mismatches m;
    for (size_t i = 0; i + 4 <= points.size(); i += 4) {
        float x[4], y[4], z[4], out[4];
        int32_t seed[4];
        for (int k = 0; k < 4; ++k) {
            x[k] = points[i + k].x;
            y[k] = points[i + k].y;
            z[k] = points[i + k].z;
            seed[k] = points[i + k].seed;
        }
        gradientNoise4(x, y, z, seed, out);
        for (int k = 0; k < 4; ++k) {
            const Point& p = points[i + k];
            m.check("gradientNoise4", p, out[k], reference::gradientNoise(p.x, p.y, p.z, p.seed));
        }
    }
    EXPECT_EQ(m.count, 0);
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
