/*
 * Asks the host for the composition camera at the current frame and turns it into the view that
 * projection works with. The camera matrix is inverted to map world points into camera space, and
 * lens values are added only when depth of field is wanted. Failure to get a usable camera leaves
 * hasCamera false, and particles are then drawn at their own coordinates without perspective. A
 * failed lens read costs only the blur.
 */
#include "renderlist/camera.h"

#include <cmath>

#include "host_calls/host_guards.h"
#include "host_calls/plugin_state.h"

namespace vorlen {
namespace {

// A layer stream and the value taken from it, both disposed of on every path.
struct LayerStreamRead {
    const AEGP_StreamSuite11& suite;
    AEGP_StreamRefH stream = nullptr;
    AEGP_StreamValue2 value{};
    // Set only once the host has filled the value, so a failed read is not disposed of.
    bool valueTaken = false;
    // The value goes before the stream it came from. A copy of this object would dispose of both
    // twice.
    ~LayerStreamRead() {
        if (valueTaken && suite.AEGP_DisposeStreamValue) suite.AEGP_DisposeStreamValue(&value);
        if (stream && suite.AEGP_DisposeStream) suite.AEGP_DisposeStream(stream);
    }
};

// One-dimensional value of a camera-layer stream at comp time; 0 when any step fails, and
// 0 for a non-finite value so that a broken lens never reaches the blur radius.
float readLayerStream(const AEGP_StreamSuite11& suite, AEGP_PluginID pluginId, AEGP_LayerH layer,
                      AEGP_LayerStream which, const A_Time& compTime) {
    if (!suite.AEGP_GetNewLayerStream || !suite.AEGP_GetNewStreamValue) return 0.0f;
    LayerStreamRead read{suite};
    if (suite.AEGP_GetNewLayerStream(pluginId, layer, which, &read.stream) != 0 || !read.stream) return 0.0f;
    if (suite.AEGP_GetNewStreamValue(pluginId, read.stream, AEGP_LTimeMode_CompTime, &compTime, 1,
                                     &read.value) != 0)
        return 0.0f;
    read.valueTaken = true;
    // Tested after narrowing, so the float that is returned is the one known to be finite.
    const float v = static_cast<float>(read.value.val.one_d);
    return std::isfinite(v) ? v : 0.0f;
}

void readLens(const PF_InData& in, AEGP_LayerH cameraLayer, const A_Time& compTime, CameraView& view) {
    SuiteGuard<AEGP_StreamSuite11> streams(in, kAEGPStreamSuite, kAEGPStreamSuiteVersion11);
    if (!streams) return;
    const AEGP_PluginID id = aegpPluginId.load();
    // The switch arrives as a number; a failed read gives 0 and so counts as off.
    view.lensDof =
        readLayerStream(*streams.get(), id, cameraLayer, AEGP_LayerStream_DEPTH_OF_FIELD, compTime) > 0.5f;
    if (!view.lensDof) return;
    // A failed read leaves 0 in any of these three, and circleOfConfusion answers that with no
    // blur.
    view.focusDistance =
        readLayerStream(*streams.get(), id, cameraLayer, AEGP_LayerStream_FOCUS_DISTANCE, compTime);
    view.aperture = readLayerStream(*streams.get(), id, cameraLayer, AEGP_LayerStream_APERTURE, compTime);
    view.zoom = readLayerStream(*streams.get(), id, cameraLayer, AEGP_LayerStream_ZOOM, compTime);
}

A_Matrix4 identityMatrix4() {
    A_Matrix4 m{};
    for (int i = 0; i < 4; ++i) m.mat[i][i] = 1.0;
    return m;
}

// Determinant of the 3x3 minor of m without row `row` and column `col`.
double minor3(const A_Matrix4& m, int row, int col) {
    // r and c list the rows and columns that remain; leaving out row 1 gives r = {0, 2, 3}.
    int r[3], c[3];
    for (int i = 0, k = 0; i < 4; ++i)
        if (i != row) r[k++] = i;
    for (int j = 0, k = 0; j < 4; ++j)
        if (j != col) c[k++] = j;
    const auto& a = m.mat;
    return a[r[0]][c[0]] * (a[r[1]][c[1]] * a[r[2]][c[2]] - a[r[1]][c[2]] * a[r[2]][c[1]]) -
           a[r[0]][c[1]] * (a[r[1]][c[0]] * a[r[2]][c[2]] - a[r[1]][c[2]] * a[r[2]][c[0]]) +
           a[r[0]][c[2]] * (a[r[1]][c[0]] * a[r[2]][c[1]] - a[r[1]][c[1]] * a[r[2]][c[0]]);
}

double cofactor(const A_Matrix4& m, int row, int col) {
    const double sign = ((row + col) % 2 == 0) ? 1.0 : -1.0;
    return sign * minor3(m, row, col);
}

}  // namespace

// Inverts by cofactors, expanding the determinant along row 0. For row vectors the translation
// sits in row 3, so a pure shift of 10 in x comes back with -10 in mat[3][0].
A_Matrix4 invertMatrix4(const A_Matrix4& m) {
    double det = 0.0;
    for (int j = 0; j < 4; ++j) det += m.mat[0][j] * cofactor(m, 0, j);
    // A singular or broken (non-finite) matrix would spread NaNs over the whole frame.
    if (det == 0.0 || !std::isfinite(det)) return identityMatrix4();
    A_Matrix4 inv{};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            inv.mat[r][c] = cofactor(m, c, r) / det;  // adjugate is the transposed cofactors
    return inv;
}

CameraView acquireCameraView(const PF_InData& in, const EffectParams& p) {
    // The default view means no camera, so each early return below hands back a complete, usable
    // answer.
    CameraView view;
    if (isPremiereHost(in)) return view;

    SuiteGuard<AEGP_PFInterfaceSuite1> pfi(in, kAEGPPFInterfaceSuite, kAEGPPFInterfaceSuiteVersion1);
    if (!pfi || !pfi->AEGP_ConvertEffectToCompTime || !pfi->AEGP_GetEffectCamera ||
        !pfi->AEGP_GetEffectCameraMatrix)
        return view;

    // The camera calls expect composition time, which differs from the effect's own time when the
    // layer is shifted or stretched.
    A_Time compTime{0, 1};
    if (pfi->AEGP_ConvertEffectToCompTime(in.effect_ref, in.current_time, in.time_scale, &compTime) != 0)
        return view;
    AEGP_LayerH cameraLayer = nullptr;
    // Success with a null layer also counts as having no camera.
    if (pfi->AEGP_GetEffectCamera(in.effect_ref, &compTime, &cameraLayer) != 0 || !cameraLayer) return view;

    A_Matrix4 cameraMatrix{};
    A_FpLong planeDistance = 0.0;
    A_short planeWidth = 0, planeHeight = 0;
    if (pfi->AEGP_GetEffectCameraMatrix(in.effect_ref, &compTime, &cameraMatrix, &planeDistance, &planeWidth,
                                        &planeHeight) != 0)
        return view;
    const float distance = static_cast<float>(planeDistance);
    // The negated test also rejects NaN. Projection scales by distance / depth, so a point at
    // twice the plane distance appears at half size; the plane's width and height give the screen
    // centre, 1920 wide putting it at x = 960.
    if (!(distance > 0.0f) || !std::isfinite(distance) || planeWidth < 1 || planeHeight < 1) return view;

    // Set only after all checks, so a view with hasCamera true has a positive distance and plane
    // size. A matrix that cannot be inverted still counts as a camera, with the identity in its
    // place.
    view.hasCamera = true;
    view.worldToCamera = invertMatrix4(cameraMatrix);
    view.planeDistance = distance;
    view.planeWidth = planeWidth;
    view.planeHeight = planeHeight;

    // Comes last because the lens is optional: the camera is already complete if this step is
    // skipped.
    if (p.depthOfField && canUseAegpWithPluginId(in)) readLens(in, cameraLayer, compTime, view);
    return view;
}

}  // namespace vorlen
