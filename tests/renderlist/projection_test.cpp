#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <vector>

#include "fixtures.h"
#include "renderlist/camera.h"
#include "renderlist/depth_order.h"

namespace vorlen {
namespace {

using test::cameraAt;
using test::neutralParams;
using test::particleAt;

// Entries accumulate with +=, so r has to start zeroed. With row vectors, the product a * b
// applies a first and then b.
A_Matrix4 multiply(const A_Matrix4& a, const A_Matrix4& b) {
    A_Matrix4 r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k) r.mat[i][j] += a.mat[i][k] * b.mat[k][j];
    return r;
}

void expectIdentity(const A_Matrix4& m, double tolerance, const char* what) {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_NEAR(m.mat[i][j], i == j ? 1.0 : 0.0, tolerance) << what << " " << i << j;
}

TEST(InvertMatrix4, InvertsAndFallsBackToIdentity) {
    A_Matrix4 general{{{2, 0.5, 0, 0}, {-1, 3, 0.25, 0}, {0.1, 0, 1.5, 0}, {40, -12, 300, 1}}};
    expectIdentity(multiply(general, invertMatrix4(general)), 1e-12, "general times its inverse");

    // A zero on the diagonal makes the determinant 0, so there is no inverse. Tolerance 0.0
    // demands the exact identity as the fallback, not something near it.
    A_Matrix4 singular = test::identity4();
    singular.mat[2][2] = 0.0;
    expectIdentity(invertMatrix4(singular), 0.0, "singular");
    A_Matrix4 broken = test::identity4();
    broken.mat[1][1] = std::numeric_limits<double>::quiet_NaN();
    expectIdentity(invertMatrix4(broken), 0.0, "not a number");
    broken.mat[1][1] = std::numeric_limits<double>::infinity();
    expectIdentity(invertMatrix4(broken), 0.0, "infinite");
}

// The camera at (w/2, h/2, -zoom) looking at the layer with plane distance zoom shows a
// particle at z = 0 exactly where the layer-space path draws it.
TEST(Projection, CentredCameraReproducesLayerSpaceAtZeroDepth) {
    const EffectParams p = neutralParams();
    // At z = 0 the depth is 400, so the scale factor is 400 / 400 = 1. For x = 12.5 the camera
    // sees 12.5 - 80 = -67.5, and adding half the width, 80, gives 12.5 again.
    const CameraView camera = cameraAt(80, 60, -400, 400.0f, 160, 120);
    std::vector<SimParticle> particles{particleAt(12.5f, 97.0f, 0.0f), particleAt(150.0f, 3.0f, 0.0f)};
    const auto withCamera = projectParticles(particles, p, camera);
    const auto layerSpace = projectParticles(particles, p, CameraView{});
    ASSERT_EQ(withCamera.size(), 2u);
    ASSERT_EQ(layerSpace.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_NEAR(withCamera[i].sx, layerSpace[i].sx, 1e-4f);
        EXPECT_NEAR(withCamera[i].sy, layerSpace[i].sy, 1e-4f);
        EXPECT_NEAR(withCamera[i].size, layerSpace[i].size, 1e-5f);
        EXPECT_NEAR(withCamera[i].lineWidth, layerSpace[i].lineWidth, 1e-5f);
        EXPECT_FLOAT_EQ(withCamera[i].depth, 400.0f);
    }
}

TEST(Projection, PerspectiveScalesWithDepth) {
    const CameraView camera = cameraAt(0, 0, 0, 100.0f, 200, 100);
    // The factor is plane distance / depth = 100 / 200 = 0.5, and the plane's centre (100, 50) is
    // added to positions only. So sx = 10 * 0.5 + 100 = 105, sy = -20 * 0.5 + 50 = 40, size 5
    // becomes 2.5 and line width 2 becomes 1.
    const auto items = projectParticles({particleAt(10.0f, -20.0f, 200.0f)}, neutralParams(), camera);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_FLOAT_EQ(items[0].sx, 105.0f);
    EXPECT_FLOAT_EQ(items[0].sy, 40.0f);
    EXPECT_FLOAT_EQ(items[0].size, 2.5f);
    EXPECT_FLOAT_EQ(items[0].lineWidth, 1.0f);
    EXPECT_FLOAT_EQ(items[0].depth, 200.0f);
    EXPECT_EQ(items[0].spriteFrame, -1);
}

TEST(Projection, CullsInFrontOfTheNearestDepthButKeepsTrails) {
    const CameraView camera = cameraAt(0, 0, 0, 100.0f, 200, 100);
    // Depth 0.1 itself is still drawn, while 0.0999 is already too near. A trail point behind the
    // eye does not drop the item: its depth is raised to 0.1, so the tail at x = 1 lands at 1 *
    // 1000 + 100 = 1100.
    SimParticle atLimit = particleAt(0, 0, 0.1f);
    atLimit.size = 50.0f;
    atLimit.trail = {{0, 0, 0.1f}, {1, 0, -5.0f}};  // the tail is behind the eye
    const SimParticle justInside = particleAt(0, 0, 0.0999f);
    const SimParticle behind = particleAt(0, 0, -10.0f);
    const auto items = projectParticles({atLimit, justInside, behind}, neutralParams(), camera);
    ASSERT_EQ(items.size(), 1u);
    ASSERT_EQ(items[0].trail.size(), 2u);
    EXPECT_FLOAT_EQ(items[0].trail[1].x, 100.0f / 0.1f + 100.0f);  // projected at depth 0.1
    EXPECT_FLOAT_EQ(items[0].trail[1].y, 50.0f);
}

TEST(Projection, KeepsOnlyVisibleItems) {
    // Both limits are exclusive: size 0.1 and opacity 0.001 are dropped, and values just above
    // them are kept. Without a camera the size is not scaled, so it meets the limit unchanged.
    struct Case {
        float size, opacity;
        bool kept;
    } cases[] = {{0.1f, 1.0f, false}, {0.1001f, 1.0f, true}, {5.0f, 0.001f, false}, {5.0f, 0.0011f, true}};
    for (const Case& c : cases) {
        SimParticle s = particleAt(1, 2, 3);
        s.size = c.size, s.opacity = c.opacity;
        EXPECT_EQ(projectParticles({s}, neutralParams(), CameraView{}).size(), c.kept ? 1u : 0u)
            << c.size << " " << c.opacity;
    }
}

// Positions that are not numbers cannot be drawn, and a NaN depth would break the sort.
TEST(Projection, DropsParticlesWithoutAFinitePosition) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // One bad coordinate is enough to drop a particle. The NaN in z counts without a camera too,
    // although z does not move the drawn position there.
    const std::vector<SimParticle> broken{particleAt(nan, 0, 0), particleAt(0, inf, 0),
                                          particleAt(0, 0, nan)};
    EXPECT_TRUE(projectParticles(broken, neutralParams(), CameraView{}).empty());
    EXPECT_TRUE(projectParticles(broken, neutralParams(), cameraAt(0, 0, -100, 100.0f, 10, 10)).empty());
}

// The render projects the simulation's runs and sorts them unjoined: the same list, byte for
// byte, as projecting the joined particles and sorting them plainly.
TEST(Projection, RunsGiveTheJoinedListsDrawOrder) {
    std::vector<std::vector<SimParticle>> runs(5);
    std::vector<SimParticle> joined;
    for (int i = 0; i < 700; ++i) {
        SimParticle s = particleAt(static_cast<float>(i % 37), static_cast<float>(i % 23),
                                   static_cast<float>(i % 7) * 10);
        s.size = i % 11 == 0 ? 0.05f : 3.0f;  // some are not drawn
        s.birthTime = i;
        runs[static_cast<size_t>(i % 3 == 0 ? 1 : 3)].push_back(s);  // runs 0, 2 and 4 stay empty
    }
    for (const auto& run : runs) joined.insert(joined.end(), run.begin(), run.end());
    const CameraView camera = cameraAt(10, 10, -200, 200.0f, 40, 30);
    std::vector<DrawItem> plain = projectParticles(joined, neutralParams(), camera);
    sortDrawItems(plain);
    std::vector<std::vector<DrawItem>> visible =
        projectParticleRuns(runs, neutralParams(), camera, FrameThreads{});
    const std::vector<DrawItem> sorted = sortDrawItemRuns(visible, FrameThreads{});
    ASSERT_EQ(sorted.size(), plain.size());
    ASSERT_LT(plain.size(), joined.size());
    for (size_t i = 0; i < plain.size(); ++i) {
        EXPECT_EQ(sorted[i].birthTime, plain[i].birthTime) << i;
        EXPECT_EQ(
            std::memcmp(&sorted[i].sx, &plain[i].sx, offsetof(DrawItem, trail) - offsetof(DrawItem, sx)), 0)
            << i;
    }
}

struct Rotation {
    float x, y, z;
};

// Sends one particle at depth 100 through the projection and returns the item's angles in degrees.
// ASSERT_EQ needs a function returning void, so the size is checked with EXPECT_EQ, and an empty
// list returns zeros instead of being indexed.
Rotation projectedRotation(const EffectParams& p, const CameraView& camera, Rotation r) {
    SimParticle s = particleAt(0, 0, 100);
    s.rotationX = r.x, s.rotationY = r.y, s.rotationZ = r.z;
    const auto items = projectParticles({s}, p, camera);
    EXPECT_EQ(items.size(), 1u);
    return items.empty() ? Rotation{} : Rotation{items[0].rotX, items[0].rotY, items[0].rotZ};
}

// Angles are compared one by one without wrapping, so expected values must be the same Euler
// triple the code returns: 350 would not match -10, though both are the same turn.
void expectRotation(Rotation actual, Rotation expected, const char* what) {
    EXPECT_NEAR(actual.x, expected.x, 2e-3f) << what;
    EXPECT_NEAR(actual.y, expected.y, 2e-3f) << what;
    EXPECT_NEAR(actual.z, expected.z, 2e-3f) << what;
}

TEST(Projection, RotationRelativeToTheCamera) {
    EffectParams p = neutralParams();
    const CameraView straight = cameraAt(0, 0, 0, 100.0f, 10, 10);

    // A camera rolled by 30 degrees about its viewing axis.
    CameraView rolled = straight;
    const double c = std::cos(30.0 * 0.017453292), s = std::sin(30.0 * 0.017453292);
    A_Matrix4 roll = test::identity4();
    // The rows of this camera-to-world matrix are the camera's axes in world space. It is inverted
    // because CameraView holds the opposite direction. The roll is subtracted from a particle's
    // own turn: 50 - 30 = 20 below.
    roll.mat[0][0] = c, roll.mat[0][1] = s, roll.mat[1][0] = -s, roll.mat[1][1] = c;
    rolled.worldToCamera = invertMatrix4(roll);

    expectRotation(projectedRotation(p, straight, {10, 20, 30}), {10, 20, 30}, "unrotated camera");
    expectRotation(projectedRotation(p, rolled, {0, 0, 50}), {0, 0, 20}, "rolled camera");
    // Rotation Y at 90 degrees locks the gimbal: Z is 0 and X carries the rest of the turn.
    expectRotation(projectedRotation(p, straight, {30, 90, 20}), {10, 90, 0}, "gimbal lock");

    // Facing the camera zeroes X and Y and keeps the particle's own Z, so the 30 degree roll is
    // not subtracted. Without a camera the switch has no effect and all three angles pass through.
    p.faceCamera = true;
    expectRotation(projectedRotation(p, rolled, {10, 20, 30}), {0, 0, 30}, "face camera");
    expectRotation(projectedRotation(p, CameraView{}, {10, 20, 30}), {10, 20, 30}, "face camera, no camera");
}

TEST(Projection, ScreenSpaceAutoOrientForLinesAndArrows) {
    EffectParams p = neutralParams();
    p.autoOrient = true;
    // With faceCamera on, shapes that are not auto-oriented keep rotationZ = 33 even under the
    // turned camera. Without it the last case would see the camera's 90 degree roll in its angle.
    p.faceCamera = true;
    CameraView rolled = cameraAt(0, 0, 0, 100.0f, 10, 10);
    A_Matrix4 quarterTurn = test::identity4();  // camera x along world y
    quarterTurn.mat[0][0] = 0, quarterTurn.mat[0][1] = 1, quarterTurn.mat[1][0] = -1,
    quarterTurn.mat[1][1] = 0;
    rolled.worldToCamera = invertMatrix4(quarterTurn);

    SimParticle s = particleAt(0, 0, 100);
    s.rotationZ = 33.0f;
    s.velocityY = 10.0f;
    // The CameraView{} temporaries bound to the reference member live as long as the array,
    // because brace initialization of an aggregate extends their lifetime. Giving Case a
    // constructor would end that and leave dangling references.
    struct Case {
        int32_t shape;
        const CameraView& camera;
        float rotZ;
    } cases[] = {
        {ShapeCode_Line, CameraView{}, 90.0f},   {ShapeCode_Arrow, CameraView{}, 90.0f},
        {ShapeCode_Line, rolled, 0.0f},  // moving along the camera's x axis
        {ShapeCode_Circle, CameraView{}, 33.0f}, {ShapeCode_CurveLine, rolled, 33.0f},
    };
    for (const Case& c : cases) {
        p.shape = c.shape;
        const auto items = projectParticles({s}, p, c.camera);
        ASSERT_EQ(items.size(), 1u);
        EXPECT_NEAR(items[0].rotZ, c.rotZ, 1e-4f) << "shape " << c.shape;
    }
    // The speed is about 0.0099 here. Orienting by it would give 45 degrees, so the unchanged 33
    // shows that the particle's own angle is kept.
    s.velocityX = s.velocityY = 0.007f;  // too slow to orient
    p.shape = ShapeCode_Line;
    EXPECT_FLOAT_EQ(projectParticles({s}, p, CameraView{})[0].rotZ, 33.0f);
}

TEST(Projection, DepthOfFieldNeedsEveryLensValue) {
    CameraView lens = cameraAt(0, 0, 0, 100.0f, 10, 10);
    lens.lensDof = true;
    lens.focusDistance = 400.0f, lens.aperture = 25.0f, lens.zoom = 100.0f;
    // Each variant below switches off or empties a single input of an otherwise working lens, so a
    // zero radius can be traced to that input alone.
    CameraView lensSwitchOff = lens;
    lensSwitchOff.lensDof = false;
    CameraView nearFocus = lens;
    nearFocus.focusDistance = 1.0f;
    CameraView noAperture = lens;
    noAperture.aperture = 0.0f;
    CameraView noCamera = lens;
    noCamera.hasCamera = false;
    EffectParams on = neutralParams();
    on.depthOfField = true;
    const EffectParams off = neutralParams();

    // The particle is at depth 800 and the focus at 400, so they differ by 400. The radius is 0.5
    // * 400 * 2500 / 320000 = 1.5625.
    const float expected = 0.5f * 400.0f * (100.0f * 25.0f) / (800.0f * 400.0f);
    struct Case {
        const char* what;
        const EffectParams& p;
        const CameraView& camera;
        float coc;
    } cases[] = {
        {"all on", on, lens, expected},
        {"effect switch off", off, lens, 0.0f},
        {"camera's own switch off", on, lensSwitchOff, 0.0f},
        {"focus distance 1", on, nearFocus, 0.0f},
        {"no aperture", on, noAperture, 0.0f},
        {"no camera", on, noCamera, 0.0f},
    };
    for (const Case& c : cases) {
        const auto items = projectParticles({particleAt(0, 0, 800)}, c.p, c.camera);
        ASSERT_EQ(items.size(), 1u) << c.what;
        EXPECT_FLOAT_EQ(items[0].cocRadius, c.coc) << c.what;
    }
}

TEST(Projection, MotionBlurIsTheDistanceWhileTheShutterIsOpen) {
    SimParticle s = particleAt(0, 0, 800);
    // The large speed along z must not affect the blur. If the depth moved by 1000 / 60 = 16.7 as
    // well, the factor would be 400 / 816.7 and dx about 0.49 instead of 0.5.
    s.velocityX = 60.0f, s.velocityY = -30.0f, s.velocityZ = 1000.0f;
    const CameraView halfScale = cameraAt(0, 0, 0, 400.0f, 10, 10);  // F = 0.5 at depth 800

    EffectParams half = neutralParams();
    half.motionBlur = true;
    // The shutter is open for 180 / 360 of a frame, and a frame lasts 1 / 30 s. So dx = 60 * 0.5 /
    // 30 = 1 and dy = -0.5 in layer space, and half of that through halfScale.
    half.shutterAngle = 180.0f;
    EffectParams closed = half;
    closed.shutterAngle = 0.0f;
    EffectParams off = half;
    off.motionBlur = false;
    EffectParams noRate = half;
    // A rate of 0 cannot be divided by; the frame then counts as 0.033333335 s long, the same as
    // at 30 frames per second.
    noRate.frameRate = 0.0f;

    struct Case {
        const char* what;
        const EffectParams& p;
        const CameraView& camera;
        float dx, dy;
    } cases[] = {
        {"layer space", half, CameraView{}, 1.0f, -0.5f},
        {"through the camera", half, halfScale, 0.5f, -0.25f},
        {"shutter angle 0", closed, CameraView{}, 0.0f, 0.0f},
        {"switch off", off, halfScale, 0.0f, 0.0f},
        {"no frame rate", noRate, CameraView{}, 60.0f * 0.5f * 0.033333335f, -30.0f * 0.5f * 0.033333335f},
    };
    for (const Case& c : cases) {
        const auto items = projectParticles({s}, c.p, c.camera);
        ASSERT_EQ(items.size(), 1u) << c.what;
        EXPECT_NEAR(items[0].mbDx, c.dx, 1e-6f) << c.what;
        EXPECT_NEAR(items[0].mbDy, c.dy, 1e-6f) << c.what;
    }
}

TEST(Projection, TrailWithoutCameraKeepsLayerPositions) {
    SimParticle s = particleAt(5, 6, 7);
    // The second point's z of 300 must not shift its x and y, as there is no perspective without a
    // camera.
    s.trail = {{5, 6, 7}, {1, 2, 300}};
    const auto items = projectParticles({s}, neutralParams(), CameraView{});
    ASSERT_EQ(items.size(), 1u);
    ASSERT_EQ(items[0].trail.size(), 2u);
    EXPECT_FLOAT_EQ(items[0].trail[1].x, 1.0f);
    EXPECT_FLOAT_EQ(items[0].trail[1].y, 2.0f);
}

TEST(Downsample, ScalesEachAxisAndRadiiByTheSmallerFactor) {
    DrawItem item{};
    item.sx = 100, item.sy = 50, item.mbDx = 4, item.mbDy = 2;
    item.size = 10, item.lineWidth = 3, item.cocRadius = 6;
    item.trail = {{20, 30}, {40, 60}};
    std::vector<DrawItem> items{item};

    // Factors of 1 must change nothing. The next call works on the same items, so its expected
    // numbers rely on this one leaving them intact.
    applyDownsample(items, 1.0f, 1.0f);
    EXPECT_FLOAT_EQ(items[0].sx, 100.0f);
    EXPECT_FLOAT_EQ(items[0].size, 10.0f);

    // Only x is halved: sx 100 becomes 50 while sy stays 50, and the trail point (40, 60) becomes
    // (20, 60). Size, line width and blur radius have no axis and take min(0.5, 1) = 0.5, so size
    // 10 becomes 5.
    applyDownsample(items, 0.5f, 1.0f);
    const DrawItem& d = items[0];
    EXPECT_FLOAT_EQ(d.sx, 50.0f);
    EXPECT_FLOAT_EQ(d.mbDx, 2.0f);
    EXPECT_FLOAT_EQ(d.sy, 50.0f);
    EXPECT_FLOAT_EQ(d.mbDy, 2.0f);
    EXPECT_FLOAT_EQ(d.size, 5.0f);
    EXPECT_FLOAT_EQ(d.lineWidth, 1.5f);
    EXPECT_FLOAT_EQ(d.cocRadius, 3.0f);
    EXPECT_FLOAT_EQ(d.trail[1].x, 20.0f);
    EXPECT_FLOAT_EQ(d.trail[1].y, 60.0f);
}

}  // namespace
}  // namespace vorlen
