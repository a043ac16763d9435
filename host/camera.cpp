/*
 * Builds cameras and turns them into the CameraFrame for one frame number. A raw camera gives back
 * its stored matrix and plane whatever the frame, while a two-node camera has its axes worked out
 * from position and point of interest on each cameraFrameAt call, with the zoom track as plane
 * distance and the composition size as plane size.
 */
#include <cmath>

#include "host/composition.h"

namespace vorlen::host {
namespace {

using Vec3 = std::array<double, 3>;

Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

bool normalize(Vec3& v) {
    const double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // The negated test also rejects a NaN length. On failure v is untouched and the caller
    // supplies its own axis.
    if (!(len > 1e-12)) return false;
    for (double& c : v) c /= len;
    return true;
}

// Camera to layer (row vectors): rows are the camera's right, down and forward
// axes in layer space, then its position. Layer y points down, so with no roll
// the camera's right axis is down x forward.
A_Matrix4 lookAtMatrix(const Vec3& position, const Vec3& target) {
    Vec3 forward{target[0] - position[0], target[1] - position[1], target[2] - position[2]};
    if (!normalize(forward)) forward = {0, 0, 1};
    // With forward {0, 0, 1} this gives right {1, 0, 0}, and the cross product below then gives
    // down {0, 1, 0}.
    Vec3 right = cross(Vec3{0, 1, 0}, forward);
    if (!normalize(right)) right = {1, 0, 0};  // looking straight up or down
    // Both inputs are perpendicular unit vectors, so the result needs no normalizing.
    const Vec3 down = cross(forward, right);
    A_Matrix4 m{};
    for (int c = 0; c < 3; ++c) {
        m.mat[0][c] = right[c];
        m.mat[1][c] = down[c];
        m.mat[2][c] = forward[c];
        m.mat[3][c] = position[c];
    }
    m.mat[3][3] = 1;
    return m;
}

// Clamps before narrowing, so 40000 becomes 32767 instead of wrapping to a negative size.
int16_t toShort(int32_t v) { return static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v)); }

}  // namespace

Camera twoNodeCamera(std::array<double, 3> position, std::array<double, 3> pointOfInterest, double zoom) {
    Camera camera;
    camera.position = position;
    camera.pointOfInterest = pointOfInterest;
    camera.zoom = constantTrack(zoom);
    return camera;
}

Camera rawCamera(const A_Matrix4& cameraToLayer, double planeDistance, int16_t planeWidth,
                 int16_t planeHeight) {
    Camera camera;
    camera.rawMatrix = true;
    camera.matrix = cameraToLayer;
    camera.planeDistance = planeDistance;
    camera.planeWidth = planeWidth;
    camera.planeHeight = planeHeight;
    camera.zoom = constantTrack(planeDistance);
    return camera;
}

CameraFrame cameraFrameAt(const Camera& camera, int32_t compWidth, int32_t compHeight, double frame) {
    CameraFrame f;
    if (camera.rawMatrix) {
        f.matrix = camera.matrix;
        f.planeDistance = camera.planeDistance;
        f.planeWidth = camera.planeWidth;
        f.planeHeight = camera.planeHeight;
        return f;
    }
    f.matrix = lookAtMatrix(camera.position, camera.pointOfInterest);
    f.planeDistance = trackValue(camera.zoom, frame);
    f.planeWidth = toShort(compWidth);
    f.planeHeight = toShort(compHeight);
    return f;
}

}  // namespace vorlen::host
