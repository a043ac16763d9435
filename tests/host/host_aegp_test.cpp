// The AEGP look-ups answered from the composition: layer parameters to layers,
// source items, and the composition camera with its lens streams.
#include <cmath>

#include "host_fixture.h"
#include "src/host_calls/host_guards.h"
#include "src/renderlist/camera.h"

namespace vorlen::host::test {
namespace {

// Gathers the suites that the helpers below call. Each version constant must match the struct in
// its guard's type, because that type alone tells the compiler how the function table is laid out.
struct Aegp {
    explicit Aegp(const PF_InData& in)
        : pfi(in, kAEGPPFInterfaceSuite, kAEGPPFInterfaceSuiteVersion1),
          streams(in, kAEGPStreamSuite, kAEGPStreamSuiteVersion11),
          layers(in, kAEGPLayerSuite, kAEGPLayerSuiteVersion15),
          items(in, kAEGPItemSuite, kAEGPItemSuiteVersion14),
          effects(in, kAEGPEffectSuite, kAEGPEffectSuiteVersion4) {}
    vorlen::SuiteGuard<AEGP_PFInterfaceSuite1> pfi;
    vorlen::SuiteGuard<AEGP_StreamSuite11> streams;
    vorlen::SuiteGuard<AEGP_LayerSuite15> layers;
    vorlen::SuiteGuard<AEGP_ItemSuite14> items;
    vorlen::SuiteGuard<AEGP_EffectSuite4> effects;
};

// The chain the module walks for a layer parameter; returns the item's size and duration.
struct ChosenItem {
    // Starts at -1 because 0 is what the stream reports for no layer, so the two outcomes stay
    // distinct.
    AEGP_LayerIDVal layerId = -1;
    A_long width = 0, height = 0;
    A_Time duration{0, 0};
};

// Works in two halves. The first reads the parameter's stream in composition time to get a layer
// id; the second goes from the effect's own layer to its composition, looks up the id there and
// asks that layer for its source item.
ChosenItem chosenItem(const PF_InData& in, AEGP_PluginID id, PF_ParamIndex param, A_long time) {
    ChosenItem out;
    Aegp a(in);
    AEGP_EffectRefH effect = nullptr;
    EXPECT_EQ(a.pfi->AEGP_GetNewEffectForEffect(id, in.effect_ref, &effect), 0);
    // The stream is read in composition time, so the effect's time has to be converted first,
    // using the time scale from the same command data.
    A_Time compTime{};
    EXPECT_EQ(a.pfi->AEGP_ConvertEffectToCompTime(in.effect_ref, time, in.time_scale, &compTime), 0);
    AEGP_StreamRefH stream = nullptr;
    EXPECT_EQ(a.streams->AEGP_GetNewEffectStreamByIndex(id, effect, param, &stream), 0);
    AEGP_StreamValue2 value{};
    EXPECT_EQ(a.streams->AEGP_GetNewStreamValue(id, stream, AEGP_LTimeMode_CompTime, &compTime, 1, &value),
              0);
    // The id is copied out before the value that holds it is disposed.
    out.layerId = value.val.layer_id;
    // Value, stream and effect reference are released here, ahead of the early return below, so a
    // lookup that finds no layer still leaves the ledger balanced.
    a.streams->AEGP_DisposeStreamValue(&value);
    a.streams->AEGP_DisposeStream(stream);
    a.effects->AEGP_DisposeEffect(effect);
    AEGP_LayerH effectLayer = nullptr, chosen = nullptr;
    AEGP_CompH comp = nullptr;
    AEGP_ItemH item = nullptr;
    // Each call uses the handle produced by the one before, and the first failure stops the chain.
    // That is not a test failure: it is the outcome for a parameter with no layer, which returns
    // the id with a zero size.
    if (a.pfi->AEGP_GetEffectLayer(in.effect_ref, &effectLayer) != 0 ||
        a.layers->AEGP_GetLayerParentComp(effectLayer, &comp) != 0 ||
        a.layers->AEGP_GetLayerFromLayerID(comp, out.layerId, &chosen) != 0 ||
        a.layers->AEGP_GetLayerSourceItem(chosen, &item) != 0)
        return out;
    a.items->AEGP_GetItemDimensions(item, &out.width, &out.height);
    a.items->AEGP_GetItemDuration(item, &out.duration);
    return out;
}

TEST(HostAegp, LayerParametersLeadToTheirSourceItems) {
    HostPtr host = openTestHost();
    ASSERT_TRUE(host);
    Composition& comp = composition(*host);
    comp.layers.push_back(solidLayer(5, "Other", 20, 10, {1, 1, 1, 1}));
    // Twelve images of 3 by 2 give this layer a size and duration unlike the solid's 20 by 10 and
    // 60 frames, so a mix-up between the two would show.
    comp.layers.push_back(sequenceLayer(6, "Seq", std::vector<Image>(12, makeImage(3, 2)), 30, 1));
    // A layer parameter's keys hold layer ids, here those of the two layers just added.
    setKey(*host, 2, 0, 5);  // "Emitter Layer" switches to the sequence at frame 10
    setKey(*host, 2, 10, 6);
    const AEGP_PluginID id = globalSetupResult(*host).pluginId;
    withCommandData(*host, {}, [&](PF_InData& in, PF_ParamDef**, PF_LayerDef*) {
        ChosenItem a = chosenItem(in, id, 2, 0);
        EXPECT_EQ(a.layerId, 5);
        EXPECT_EQ(a.width, 20);
        EXPECT_EQ(a.height, 10);
        EXPECT_EQ(a.duration.value, 60);  // the composition's 60 frames
        EXPECT_EQ(a.duration.scale, 30u);
        ChosenItem b = chosenItem(in, id, 2, 10);
        EXPECT_EQ(b.layerId, 6);
        EXPECT_EQ(b.width, 3);
        EXPECT_EQ(b.duration.value, 12);
        ChosenItem none = chosenItem(in, id, 45, 0);  // "Custom Layer": none
        EXPECT_EQ(none.layerId, 0);
        EXPECT_EQ(none.width, 0);

        // Calls that take a plug-in id refuse 0.
        Aegp aegp(in);
        AEGP_EffectRefH effect = nullptr;
        EXPECT_NE(aegp.pfi->AEGP_GetNewEffectForEffect(0, in.effect_ref, &effect), 0);
    });
    EXPECT_LEDGER_BALANCED(*host);
    // Three chosenItem calls make one stream and one effect reference each. The refused call with
    // id 0 must add nothing to either count.
    EXPECT_EQ(ledger(*host).streamsMade, 3);
    EXPECT_EQ(ledger(*host).effectRefsMade, 3);
}

TEST(HostAegp, UndisposedStreamsAreReported) {
    HostPtr host = openTestHost();
    ASSERT_TRUE(host);
    const AEGP_PluginID id = globalSetupResult(*host).pluginId;
    withCommandData(*host, {}, [&](PF_InData& in, PF_ParamDef**, PF_LayerDef*) {
        Aegp a(in);
        AEGP_EffectRefH effect = nullptr;
        a.pfi->AEGP_GetNewEffectForEffect(id, in.effect_ref, &effect);
        AEGP_StreamRefH stream = nullptr;
        // The lambda ends with the stream and the effect reference still open, and the ledger has
        // to name both.
        a.streams->AEGP_GetNewEffectStreamByIndex(id, effect, 17, &stream);
    });
    std::string open;
    EXPECT_FALSE(ledgerBalanced(*host, &open));
    // Searching for a substring keeps the check independent of whatever else the report lists.
    EXPECT_NE(open.find("streams: 1 made, 0 disposed"), std::string::npos) << open;
    EXPECT_NE(open.find("effect references: 1 made, 0 disposed"), std::string::npos) << open;
}

struct CameraRead {
    // Stays false both when there is no camera and when the matrix call fails.
    bool has = false;
    A_Matrix4 matrix{};
    A_FpLong planeDistance = 0;
    A_short planeWidth = 0, planeHeight = 0;
    double lens[4] = {};  // depth of field, focus distance, aperture, zoom
};

// Collects the matrix, image plane and lens values at one frame, so the tests can work on plain
// numbers after the command data is gone.
CameraRead readCamera(Host& host, double frame) {
    CameraRead out;
    const AEGP_PluginID id = globalSetupResult(host).pluginId;
    withCommandData(host, {.frame = frame}, [&](PF_InData& in, PF_ParamDef**, PF_LayerDef*) {
        Aegp a(in);
        A_Time t{};
        a.pfi->AEGP_ConvertEffectToCompTime(in.effect_ref, in.current_time, in.time_scale, &t);
        AEGP_LayerH camera = nullptr;
        // Having no camera is not an error: the call must still return 0 and leaves the handle
        // null. The return below then keeps the defaults.
        EXPECT_EQ(a.pfi->AEGP_GetEffectCamera(in.effect_ref, &t, &camera), 0);
        if (!camera) return;
        out.has = a.pfi->AEGP_GetEffectCameraMatrix(in.effect_ref, &t, &out.matrix, &out.planeDistance,
                                                    &out.planeWidth, &out.planeHeight) == 0;
        // This order fixes the indices of lens, so changing it means changing the checks on
        // lens[0] to lens[3] too.
        const AEGP_LayerStream which[4] = {AEGP_LayerStream_DEPTH_OF_FIELD, AEGP_LayerStream_FOCUS_DISTANCE,
                                           AEGP_LayerStream_APERTURE, AEGP_LayerStream_ZOOM};
        for (int i = 0; i < 4; ++i) {
            AEGP_StreamRefH s = nullptr;
            // ASSERT_EQ returns from the lambda only. readCamera still returns its result, with
            // the remaining lens values at 0.
            ASSERT_EQ(a.streams->AEGP_GetNewLayerStream(id, camera, which[i], &s), 0);
            AEGP_StreamValue2 v{};
            ASSERT_EQ(a.streams->AEGP_GetNewStreamValue(id, s, AEGP_LTimeMode_CompTime, &t, 1, &v), 0);
            out.lens[i] = v.val.one_d;
            a.streams->AEGP_DisposeStreamValue(&v);
            a.streams->AEGP_DisposeStream(s);
        }
    });
    return out;
}

// Where a layer point lands on the camera's image plane.
std::array<double, 2> project(const CameraRead& c, double x, double y, double z) {
    // The stored matrix takes camera space to layer space, so its inverse brings the point into
    // camera space. Points are row vectors, which puts the translation in row 3.
    const A_Matrix4 w = vorlen::invertMatrix4(c.matrix);
    const double cx = x * w.mat[0][0] + y * w.mat[1][0] + z * w.mat[2][0] + w.mat[3][0];
    const double cy = x * w.mat[0][1] + y * w.mat[1][1] + z * w.mat[2][1] + w.mat[3][1];
    const double cz = x * w.mat[0][2] + y * w.mat[1][2] + z * w.mat[2][2] + w.mat[3][2];
    // Perspective scale: a point at a depth equal to the plane distance keeps its size, and one
    // twice as deep is halved. The depth must not be 0. Adding half the plane size moves the
    // origin from the centre to the corner.
    const double f = c.planeDistance / cz;
    return {f * cx + c.planeWidth * 0.5, f * cy + c.planeHeight * 0.5};
}

TEST(HostAegp, TwoNodeCameraReproducesLayerSpaceAtZeroDepth) {
    HostPtr host = openTestHost();
    ASSERT_TRUE(host);
    EXPECT_FALSE(readCamera(*host, 0).has);  // no camera: no camera layer

    const double zoom = 180;
    // The camera sits 180 in front of the layer plane with a zoom of 180, so the scale at z = 0 is
    // 180 / 180 = 1 and layer points land on themselves.
    composition(*host).camera = twoNodeCamera({32, 24, -zoom}, {32, 24, 0}, zoom);
    const CameraRead c = readCamera(*host, 0);
    ASSERT_TRUE(c.has);
    EXPECT_EQ(c.planeDistance, zoom);
    EXPECT_EQ(c.planeWidth, kCompWidth);
    EXPECT_EQ(c.planeHeight, kCompHeight);
    // The last point lies outside the frame, where the mapping has to hold as well.
    for (auto [x, y] :
         {std::pair{0.0, 0.0}, std::pair{63.0, 47.0}, std::pair{10.5, 40.25}, std::pair{-20.0, 90.0}}) {
        const auto s = project(c, x, y, 0);
        EXPECT_NEAR(s[0], x, 1e-9);
        EXPECT_NEAR(s[1], y, 1e-9);
    }
    // Farther points shrink toward the centre.
    const auto far = project(c, 0, 0, zoom);
    EXPECT_NEAR(far[0], 16, 1e-9);
    EXPECT_NEAR(far[1], 12, 1e-9);
    EXPECT_LEDGER_BALANCED(*host);
}

TEST(HostAegp, OrbitingCameraKeepsItsTargetCentred) {
    HostPtr host = openTestHost();
    ASSERT_TRUE(host);
    // The positions are off to one side, almost along the y axis from the target, and behind the
    // layer plane, so the aim is tested from very different directions.
    for (std::array<double, 3> position :
         {std::array<double, 3>{232, 24, -200}, std::array<double, 3>{32, -176, -10},
          std::array<double, 3>{-100, 124, 300}}) {
        composition(*host).camera = twoNodeCamera(position, {32, 24, 0}, 150);
        const CameraRead c = readCamera(*host, 0);
        ASSERT_TRUE(c.has);
        // A target on the camera's axis has x and y of 0 in camera space, so it lands on the
        // plane's centre whatever the distance or zoom.
        const auto s = project(c, 32, 24, 0);
        EXPECT_NEAR(s[0], 32, 1e-9);
        EXPECT_NEAR(s[1], 24, 1e-9);
    }
}

TEST(HostAegp, RawCameraAndLensStreams) {
    HostPtr host = openTestHost();
    ASSERT_TRUE(host);
    A_Matrix4 m{};
    for (int i = 0; i < 4; ++i) m.mat[i][i] = 1;
    // Row 3 holds the translation, the same layout that project reads.
    m.mat[3][0] = 5;
    m.mat[3][2] = -300;
    // A plane distance of 250 and a size of 100 by 80 must come back unchanged, not replaced by
    // the composition's size.
    Camera camera = rawCamera(m, 250, 100, 80);
    camera.depthOfField = constantTrack(1);
    camera.focusDistance = constantTrack(400);
    // Starting from an empty track makes the two keys below the only ones, so frame 10 gives 10 +
    // (30 - 10) * 10 / 20 = 20.
    camera.aperture = Track{};
    setKey(camera.aperture, 0, 10);
    setKey(camera.aperture, 20, 30);
    composition(*host).camera = camera;
    const CameraRead c = readCamera(*host, 10);
    ASSERT_TRUE(c.has);
    EXPECT_EQ(c.matrix.mat[3][0], 5);
    EXPECT_EQ(c.matrix.mat[3][2], -300);
    EXPECT_EQ(c.planeDistance, 250);
    EXPECT_EQ(c.planeWidth, 100);
    EXPECT_EQ(c.planeHeight, 80);
    EXPECT_EQ(c.lens[0], 1);
    EXPECT_EQ(c.lens[1], 400);
    EXPECT_EQ(c.lens[2], 20);  // halfway between the aperture keys
    // No zoom track is set in this test; the zoom stream is expected to report the plane distance
    // passed to rawCamera.
    EXPECT_EQ(c.lens[3], 250);
    EXPECT_LEDGER_BALANCED(*host);
}

}  // namespace
}  // namespace vorlen::host::test
