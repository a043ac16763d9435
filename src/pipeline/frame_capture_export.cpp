// Hands a render's particles and draw items to a capture.
#include "pipeline/frame_capture_export.h"

#include <vector>

namespace vorlen {

void captureParticles(const VorlenFrameCapture* capture, const std::vector<SimParticle>& particles) {
    if (!capture || !capture->particles) return;
    std::vector<VorlenCapturedParticle> out;
    out.reserve(particles.size());
    for (const SimParticle& s : particles)
        out.push_back({s.index, s.x, s.y, s.z, s.size, s.opacity, s.red, s.green, s.blue, s.lineWidth,
                       s.rotationX, s.rotationY, s.rotationZ, s.velocityX, s.velocityY, s.velocityZ, s.random,
                       s.birthTime});
    capture->particles(capture->user, out.data(), static_cast<int32_t>(out.size()));
}

void captureParticles(const VorlenFrameCapture* capture, const std::vector<std::vector<SimParticle>>& runs) {
    if (!capture || !capture->particles) return;
    std::vector<SimParticle> particles;
    for (const std::vector<SimParticle>& run : runs)
        particles.insert(particles.end(), run.begin(), run.end());
    captureParticles(capture, particles);
}

void captureDrawItems(const VorlenFrameCapture* capture, const std::vector<DrawItem>& items) {
    if (!capture || !capture->drawItems) return;
    std::vector<VorlenCapturedDrawItem> out;
    out.reserve(items.size());
    for (const DrawItem& d : items) {
        // trailXY exposes the points as bare floats: 3 points are read as 6 floats. Padding or a
        // new member in Point2 would shift the later coordinates, so it stops the build here.
        static_assert(sizeof(Point2) == 2 * sizeof(float));
        // The values are positional and must follow the field order of VorlenCapturedDrawItem; two
        // swapped floats would still compile.
        out.push_back({d.sx,
                       d.sy,
                       d.depth,
                       d.size,
                       d.alpha,
                       d.r,
                       d.g,
                       d.b,
                       d.lineWidth,
                       d.rotX,
                       d.rotY,
                       d.rotZ,
                       d.birthTime,
                       d.spriteRandom,
                       d.spriteFrame,
                       d.cocRadius,
                       d.mbDx,
                       d.mbDy,
                       static_cast<int32_t>(d.trail.size()),
                       d.trail.empty() ? nullptr : reinterpret_cast<const float*>(d.trail.data())});
    }
    capture->drawItems(capture->user, out.data(), static_cast<int32_t>(out.size()));
}

}  // namespace vorlen
