// The composition camera through the reference host: the module reads it with the host's
// camera look-ups, and a centred two-node camera draws particles at z = 0 where the
// camera-less path does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "host/reference_host.h"
#include "pipeline/frame_capture.h"
#include "support/module_path.h"

namespace vorlen {
namespace {

using namespace vorlen::host;

constexpr int32_t kWidth = 160, kHeight = 120;
// Parameter ids as setValue takes them. They must match the ids in the built module, or these
// tests would set other parameters.
constexpr int32_t kEmitterLayer = 2, kBirthRate = 17, kSpeed = 37, kSizeVariation = 39, kDepthOfField = 84;

struct CapturedItem {
    float sx, sy, depth, size, lineWidth, cocRadius;
};

// Appends rather than replaces, so each capture needs its own empty vector; renderItems and the
// Premiere test both provide one. The user pointer must be a vector of CapturedItem, since the
// cast cannot check it.
void collectItems(void* user, const VorlenCapturedDrawItem* items, int32_t count) {
    auto& out = *static_cast<std::vector<CapturedItem>*>(user);
    for (int32_t i = 0; i < count; ++i)
        out.push_back({items[i].sx, items[i].sy, items[i].depth, items[i].size, items[i].lineWidth,
                       items[i].cocRadius});
}

// Every test gets a freshly opened host, so cameras, faults and parameter values set by one test
// do not reach the next. A fatal failure while opening makes GoogleTest skip the test body, which
// therefore uses host_ without checking it.
class CameraThroughHost : public ::testing::Test {
  protected:
    void SetUp() override { open({}); }

    void open(const HostOptions& options) {
        std::string error;
        host_ = openHost(test::modulePath(), options, &error);
        ASSERT_TRUE(host_) << error;
        // The tests read draw items rather than pixels for most checks, so they need a module that
        // supports capture.
        ASSERT_TRUE(captureAvailable(*host_));
        Composition& comp = composition(*host_);
        comp.width = kWidth, comp.height = kHeight;
        comp.layers.push_back(solidLayer(1, "Emitter", kWidth, kHeight, {1, 1, 1, 1}));
        comp.effectLayerId = 1;
        setValue(*host_, kEmitterLayer, 1);
        setValue(*host_, kBirthRate, 90);
        setValue(*host_, kSpeed, 0);  // particles stay where they are born, on the layer at z = 0
        setValue(*host_, kSizeVariation, 0);
    }

    // Renders the same frame each time, so two calls differ only by what the test changed in
    // between. The error and the ledger are checked on every call. These checks are EXPECT because
    // ASSERT cannot be used in a function that returns a value.
    std::vector<CapturedItem> renderItems(RenderResult* result = nullptr) {
        std::vector<CapturedItem> items;
        VorlenFrameCapture capture{&items, nullptr, collectItems};
        // Here depth is the bit depth of the output, unlike the depth of a captured item, which is
        // a distance from the camera. Float output lets the picture comparison use a tolerance of
        // 1e-3.
        RenderResult r = render(*host_, {.frame = 10, .depth = 32, .capture = &capture});
        EXPECT_EQ(r.err, PF_Err_NONE);
        std::string open;
        EXPECT_TRUE(ledgerBalanced(*host_, &open)) << open;
        if (result) *result = std::move(r);
        return items;
    }

    HostPtr host_;
};

// Items are matched by index, so both renders must list the particles in the same order. Depth is
// left out on purpose: it is 0 without a camera and 400 with one, even when the places agree.
void expectSamePlaces(const std::vector<CapturedItem>& a, const std::vector<CapturedItem>& b,
                      const char* what) {
    ASSERT_EQ(a.size(), b.size()) << what;
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_NEAR(a[i].sx, b[i].sx, 1e-3f) << what << " item " << i;
        EXPECT_NEAR(a[i].sy, b[i].sy, 1e-3f) << what << " item " << i;
        EXPECT_NEAR(a[i].size, b[i].size, 1e-4f) << what << " item " << i;
        EXPECT_NEAR(a[i].lineWidth, b[i].lineWidth, 1e-4f) << what << " item " << i;
    }
}

// The camera sits over the centre of the 160 x 120 frame, 400 away from z = 0, with a zoom of 400.
// The projection scale is 400 / 400 = 1, so positions and sizes match the render without a camera.
TEST_F(CameraThroughHost, CentredCameraReproducesLayerSpace) {
    RenderResult flat;
    const std::vector<CapturedItem> layerSpace = renderItems(&flat);
    ASSERT_GT(layerSpace.size(), 10u);
    for (const CapturedItem& item : layerSpace) EXPECT_FLOAT_EQ(item.depth, 0.0f);

    composition(*host_).camera = twoNodeCamera({80, 60, -400}, {80, 60, 0}, 400);
    RenderResult viewed;
    const std::vector<CapturedItem> twoNode = renderItems(&viewed);
    expectSamePlaces(twoNode, layerSpace, "two-node camera");
    for (const CapturedItem& item : twoNode) EXPECT_NEAR(item.depth, 400.0f, 1e-3f);

    // The pictures agree too, up to the rounding of the projected positions.
    ASSERT_EQ(viewed.image.pixels.size(), flat.image.pixels.size());
    float worst = 0.0f, coverage = 0.0f;
    for (const Rgba& px : flat.image.pixels) coverage += px.a;
    // Two blank pictures would also agree, so the test first requires that something was drawn.
    EXPECT_GT(coverage, 10.0f);
    for (size_t i = 0; i < flat.image.pixels.size(); ++i) {
        const Rgba &a = viewed.image.pixels[i], &b = flat.image.pixels[i];
        for (float d : {a.r - b.r, a.g - b.g, a.b - b.b, a.a - b.a}) worst = std::max(worst, std::fabs(d));
    }
    EXPECT_LT(worst, 1e-3f);

    // The same view as a bare matrix: no rotation, and the camera position in the last row, as row
    // vectors need it. Placing it in the last column would not move the camera.
    A_Matrix4 cameraToLayer{};
    for (int i = 0; i < 4; ++i) cameraToLayer.mat[i][i] = 1.0;
    cameraToLayer.mat[3][0] = 80, cameraToLayer.mat[3][1] = 60, cameraToLayer.mat[3][2] = -400;
    composition(*host_).camera = rawCamera(cameraToLayer, 400, kWidth, kHeight);
    expectSamePlaces(renderItems(), layerSpace, "raw camera matrix");
}

// At distance 800 with zoom 400 the scale is 0.5 about the centre (80, 60): a particle at x = 100
// moves to 90, and a size of 8 becomes 4.
TEST_F(CameraThroughHost, MovingTheCameraMovesAndScalesTheParticles) {
    const std::vector<CapturedItem> layerSpace = renderItems();
    composition(*host_).camera = twoNodeCamera({80, 60, -800}, {80, 60, 0}, 400);  // twice as far
    const std::vector<CapturedItem> far = renderItems();
    ASSERT_EQ(far.size(), layerSpace.size());
    for (size_t i = 0; i < far.size(); ++i) {
        EXPECT_NEAR(far[i].sx, 80.0f + (layerSpace[i].sx - 80.0f) * 0.5f, 1e-3f);
        EXPECT_NEAR(far[i].sy, 60.0f + (layerSpace[i].sy - 60.0f) * 0.5f, 1e-3f);
        EXPECT_NEAR(far[i].size, layerSpace[i].size * 0.5f, 1e-4f);
    }
}

// The focus distance of 300 differs from the particles' depth of 400 on purpose; in focus, the
// blur radius would be 0 whatever the switches say.
Camera lensCamera(double depthOfField) {
    Camera camera = twoNodeCamera({80, 60, -400}, {80, 60, 0}, 400);
    camera.depthOfField = constantTrack(depthOfField);
    camera.focusDistance = constantTrack(300);
    camera.aperture = constantTrack(50);
    return camera;
}

TEST_F(CameraThroughHost, LensValuesReachTheBlurRadius) {
    // Depth 400, focus 300, zoom 400, aperture 50.
    const float expected = 0.5f * 100.0f * (400.0f * 50.0f) / (400.0f * 300.0f);
    // The 100 in the formula is the distance between depth and focus, so the radius is 50 * 20000
    // / 120000, about 8.33. Blur needs both switches; each of the other cases turns off just one.
    struct Case {
        const char* what;
        bool effectSwitch;
        double cameraSwitch;
        float coc;
    } cases[] = {
        {"both switches on", true, 1, expected},
        {"the camera's own switch off", true, 0, 0.0f},
        {"the effect's switch off", false, 1, 0.0f},
    };
    for (const Case& c : cases) {
        setValue(*host_, kDepthOfField, c.effectSwitch ? 1 : 0);
        composition(*host_).camera = lensCamera(c.cameraSwitch);
        const std::vector<CapturedItem> items = renderItems();
        ASSERT_FALSE(items.empty()) << c.what;
        for (const CapturedItem& item : items) EXPECT_NEAR(item.cocRadius, c.coc, 1e-3f) << c.what;
    }
}

// Depth and blur together show how far the fallback went. Without the first suite the camera is
// not used at all and depth stays 0; without the second the view still works, giving 400, and only
// the blur is lost.
TEST_F(CameraThroughHost, MissingSuitesFallBackWithoutLeaks) {
    setValue(*host_, kDepthOfField, 1);
    composition(*host_).camera = lensCamera(1);
    struct Case {
        const char* suite;
        float depth, coc;
    } cases[] = {
        {"AEGP PF Interface Suite", 0.0f, 0.0f},  // no camera: layer space
        {"AEGP Stream Suite", 400.0f, 0.0f},      // camera, but no lens values
    };
    for (const Case& c : cases) {
        Faults faults;
        faults.missingSuites = {c.suite};
        setFaults(*host_, faults);
        const std::vector<CapturedItem> items = renderItems();  // also checks the ledger
        // An empty list would let the loop below pass without checking anything.
        ASSERT_FALSE(items.empty()) << c.suite;
        for (const CapturedItem& item : items) {
            EXPECT_NEAR(item.depth, c.depth, 1e-3f) << c.suite;
            EXPECT_FLOAT_EQ(item.cocRadius, c.coc) << c.suite;
        }
    }
}

// The Premiere flag is put into the options before openHost, whereas the fixture's SetUp opens a
// host with default options, so this test builds its own scene.
TEST(CameraUnderPremiere, TheCameraIsNotAsked) {
    HostOptions options;
    options.faults.premiere = true;
    std::string error;
    HostPtr host = openHost(test::modulePath(), options, &error);
    ASSERT_TRUE(host) << error;
    Composition& comp = composition(*host);
    comp.width = kWidth, comp.height = kHeight;
    comp.layers.push_back(solidLayer(1, "Emitter", kWidth, kHeight, {1, 1, 1, 1}));
    comp.effectLayerId = 1;
    comp.camera = twoNodeCamera({0, 0, -100}, {0, 0, 0}, 50);  // would move everything if used
    setValue(*host, kEmitterLayer, 1);
    setValue(*host, kSpeed, 0);

    std::vector<CapturedItem> items;
    VorlenFrameCapture capture{&items, nullptr, collectItems};
    const RenderResult r = render(*host, {.frame = 10, .depth = 8, .capture = &capture});
    EXPECT_EQ(r.err, PF_Err_NONE);
    std::string open;
    EXPECT_TRUE(ledgerBalanced(*host, &open)) << open;
    ASSERT_FALSE(items.empty());
    // With the camera in use these particles, at z = 0, would have a depth of 100.
    for (const CapturedItem& item : items) EXPECT_FLOAT_EQ(item.depth, 0.0f);
}

}  // namespace
}  // namespace vorlen
