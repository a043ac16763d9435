#include "renderlist/camera.h"

namespace vorlen {

// Placeholders until the camera and projection land.
CameraView acquireCameraView(const PF_InData&, const EffectParams&) { return {}; }
A_Matrix4 invertMatrix4(const A_Matrix4& m) { return m; }
std::vector<DrawItem> projectParticles(const std::vector<SimParticle>&, const EffectParams&, const CameraView&) {
    return {};
}
void applyDownsample(std::vector<DrawItem>&, float, float) {}

}  // namespace vorlen
