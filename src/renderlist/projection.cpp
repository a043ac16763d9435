// Projection of live particles into draw items, and their scaling to the output resolution.
#include <algorithm>
#include <cmath>

#include "renderlist/camera.h"

namespace vorlen {
namespace {

constexpr float kDegToRad = 0.017453292f;
constexpr float kRadToDeg = 57.29578f;
constexpr float kNearestDepth = 0.1f;

// Points are row vectors: p' = [x y z 1] * M, in double, narrowed per component.
struct CameraPoint {
    float x, y, z;
};

CameraPoint toCamera(const A_Matrix4& m, double x, double y, double z) {
    const auto& a = m.mat;
    return {static_cast<float>(x * a[0][0] + y * a[1][0] + z * a[2][0] + a[3][0]),
            static_cast<float>(x * a[0][1] + y * a[1][1] + z * a[2][1] + a[3][1]),
            static_cast<float>(x * a[0][2] + y * a[1][2] + z * a[2][2] + a[3][2])};
}

// A direction (velocity) turned into camera axes, without translation: x and y only.
Point2 directionToCamera(const A_Matrix4& m, double vx, double vy, double vz) {
    const auto& a = m.mat;
    return {static_cast<float>(vx * a[0][0] + vy * a[1][0] + vz * a[2][0]),
            static_cast<float>(vx * a[0][1] + vy * a[1][1] + vz * a[2][1])};
}

// The particle's Euler angles re-expressed against the camera's axes, in degrees.
void cameraRelativeRotation(const SimParticle& s, const A_Matrix4& m, float& rotX, float& rotY, float& rotZ) {
    const float s1 = std::sin(s.rotationX * kDegToRad), c1 = std::cos(s.rotationX * kDegToRad);
    const float s2 = std::sin(s.rotationY * kDegToRad), c2 = std::cos(s.rotationY * kDegToRad);
    const float s3 = std::sin(s.rotationZ * kDegToRad), c3 = std::cos(s.rotationZ * kDegToRad);
    const float R[3][3] = {{c3 * c2, c3 * s2 * s1 - s3 * c1, c3 * s2 * c1 + s3 * s1},
                           {s3 * c2, s3 * s2 * s1 + c3 * c1, s3 * s2 * c1 - c3 * s1},
                           {-s2, c2 * s1, c2 * c1}};
    float W[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) W[i][j] = static_cast<float>(m.mat[i][j]);
    // R turns column vectors, W row vectors: the particle's axes in camera space are W^T R.
    // (R W would add the camera's turn instead of taking it away, so a rolled camera would
    // spin the particles the other way from the rest of the scene.)
    float Q[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) Q[i][j] = W[0][i] * R[0][j] + W[1][i] * R[1][j] + W[2][i] * R[2][j];

    const float y = std::asin(std::fmax(-1.0f, std::fmin(1.0f, -Q[2][0])));
    float x, z;
    if (std::fabs(Q[2][0]) < 0.9999f) {
        x = std::atan2(Q[2][1], Q[2][2]);
        z = std::atan2(Q[1][0], Q[0][0]);
    } else {  // gimbal lock: the whole remaining turn goes to X
        z = 0.0f;
        x = std::atan2(-Q[1][2], Q[1][1]);
    }
    rotX = x * kRadToDeg, rotY = y * kRadToDeg, rotZ = z * kRadToDeg;
}

float circleOfConfusion(float camZ, const EffectParams& p, const CameraView& c) {
    if (!p.depthOfField || !c.lensDof || !(c.focusDistance > 1.0f) || !(c.aperture > 0.0f) ||
        !(c.zoom > 0.0f))
        return 0.0f;
    return 0.5f * std::fabs(camZ - c.focusDistance) * (c.zoom * c.aperture) / (camZ * c.focusDistance);
}

// Seconds the shutter stays open; 0 turns motion blur off.
float shutterSeconds(const EffectParams& p) {
    if (!p.motionBlur || !(p.shutterAngle > 0.0f)) return 0.0f;
    if (p.frameRate > 0.0f) return p.shutterAngle / 360.0f / p.frameRate;
    return p.shutterAngle / 360.0f * 0.033333335f;
}

// Trail points are projected like positions, but a point behind the camera is pulled to the
// nearest depth instead of dropped, so a curve stays whole.
void projectTrail(const SimParticle& s, const CameraView& c, DrawItem& item) {
    item.trail.reserve(s.trail.size());
    if (!c.hasCamera) {
        for (const Point3& q : s.trail) item.trail.push_back({q.x, q.y});
        return;
    }
    const float cx = static_cast<float>(c.planeWidth) * 0.5f, cy = static_cast<float>(c.planeHeight) * 0.5f;
    for (const Point3& q : s.trail) {
        const CameraPoint cp = toCamera(c.worldToCamera, q.x, q.y, q.z);
        const float f = c.planeDistance / std::fmax(cp.z, kNearestDepth);
        item.trail.push_back({f * cp.x + cx, f * cp.y + cy});
    }
}

bool isDrawable(const DrawItem& item) {
    // Non-finite positions cannot be drawn and a NaN depth would break the depth sort.
    return item.size > 0.1f && item.alpha > 0.001f && std::isfinite(item.sx) && std::isfinite(item.sy) &&
           !std::isnan(item.depth);
}

bool orientsOnScreen(const EffectParams& p) {
    return p.autoOrient && (p.shape == ShapeCode_Line || p.shape == ShapeCode_Arrow);
}

// The draw item of one particle, or nothing when it cannot be seen.
bool projectOne(const SimParticle& s, const EffectParams& p, const CameraView& camera, float shutter,
                DrawItem& item) {
    const A_Matrix4& m = camera.worldToCamera;
    item = DrawItem{};
    item.alpha = s.opacity;
    item.r = s.red, item.g = s.green, item.b = s.blue;
    item.birthTime = s.birthTime;
    item.spriteRandom = s.random;
    item.spriteFrame = -1;
    Point2 screenVelocity{s.velocityX, s.velocityY};

    if (camera.hasCamera) {
        const CameraPoint cp = toCamera(m, s.x, s.y, s.z);
        if (!(cp.z >= kNearestDepth)) return false;  // behind the eye (or not a number)
        const float f = camera.planeDistance / cp.z;
        item.sx = f * cp.x + static_cast<float>(camera.planeWidth) * 0.5f;
        item.sy = f * cp.y + static_cast<float>(camera.planeHeight) * 0.5f;
        item.depth = cp.z;
        item.size = f * s.size;
        item.lineWidth = f * s.lineWidth;
        if (p.faceCamera) {
            item.rotX = item.rotY = 0.0f;
            item.rotZ = s.rotationZ;
        } else {
            cameraRelativeRotation(s, m, item.rotX, item.rotY, item.rotZ);
        }
        item.cocRadius = circleOfConfusion(cp.z, p, camera);
        screenVelocity = directionToCamera(m, s.velocityX, s.velocityY, s.velocityZ);
        if (shutter != 0.0f) {
            item.mbDx = screenVelocity.x * f * shutter;
            item.mbDy = screenVelocity.y * f * shutter;
        }
    } else {
        item.sx = s.x, item.sy = s.y, item.depth = s.z;
        item.size = s.size;
        item.lineWidth = s.lineWidth;
        item.rotX = s.rotationX, item.rotY = s.rotationY, item.rotZ = s.rotationZ;
        if (shutter != 0.0f) {
            item.mbDx = s.velocityX * shutter;
            item.mbDy = s.velocityY * shutter;
        }
    }

    if (!isDrawable(item)) return false;
    if (orientsOnScreen(p)) {
        const float dx = screenVelocity.x, dy = screenVelocity.y;
        if (dx * dx + dy * dy > 0.0001f) item.rotZ = std::atan2(dy, dx) * kRadToDeg;
    }
    if (!s.trail.empty()) projectTrail(s, camera, item);
    return true;
}

// Particles per task of the projection.
constexpr size_t kParticlesPerRun = 512;

}  // namespace

void projectRange(const SimParticle* begin, const SimParticle* end, const EffectParams& p,
                  const CameraView& camera, float shutter, std::vector<DrawItem>& out) {
    out.clear();
    out.reserve(static_cast<size_t>(end - begin));
    DrawItem item;
    for (const SimParticle* s = begin; s != end; ++s)
        if (projectOne(*s, p, camera, shutter, item)) out.push_back(std::move(item));
}

std::vector<std::vector<DrawItem>> projectParticleRuns(const std::vector<std::vector<SimParticle>>& runs,
                                                       const EffectParams& p, const CameraView& camera,
                                                       const FrameThreads& threads) {
    const float shutter = shutterSeconds(p);
    std::vector<std::vector<DrawItem>> visible(runs.size());
    forEachIndex(threads, static_cast<int32_t>(runs.size()), [&](int32_t, int32_t run) {
        const std::vector<SimParticle>& particles = runs[static_cast<size_t>(run)];
        projectRange(particles.data(), particles.data() + particles.size(), p, camera, shutter,
                     visible[static_cast<size_t>(run)]);
    });
    return visible;
}

std::vector<DrawItem> projectParticles(const std::vector<SimParticle>& particles, const EffectParams& p,
                                       const CameraView& camera, const FrameThreads& threads) {
    const float shutter = shutterSeconds(p);
    const size_t runs = (particles.size() + kParticlesPerRun - 1) / kParticlesPerRun;
    std::vector<std::vector<DrawItem>> visible(runs);
    forEachIndex(threads, static_cast<int32_t>(runs), [&](int32_t, int32_t run) {
        const size_t begin = static_cast<size_t>(run) * kParticlesPerRun;
        const size_t end = std::min(particles.size(), begin + kParticlesPerRun);
        projectRange(particles.data() + begin, particles.data() + end, p, camera, shutter,
                     visible[static_cast<size_t>(run)]);
    });
    size_t total = 0;
    for (const auto& run : visible) total += run.size();
    std::vector<DrawItem> items;
    items.reserve(total);
    for (auto& run : visible)
        for (DrawItem& item : run) items.push_back(std::move(item));
    return items;
}

std::vector<DrawItem> projectParticles(const std::vector<SimParticle>& particles, const EffectParams& p,
                                       const CameraView& camera) {
    return projectParticles(particles, p, camera, FrameThreads{});
}

void applyDownsample(std::vector<DrawItem>& items, float dsx, float dsy) {
    if (!(dsx < 0.999f || dsy < 0.999f)) return;
    const float radiusScale = std::fmin(dsx, dsy);
    for (DrawItem& item : items) {
        item.sx *= dsx, item.mbDx *= dsx;
        item.sy *= dsy, item.mbDy *= dsy;
        item.size *= radiusScale, item.lineWidth *= radiusScale, item.cocRadius *= radiusScale;
        for (Point2& q : item.trail) q.x *= dsx, q.y *= dsy;
    }
}

}  // namespace vorlen
