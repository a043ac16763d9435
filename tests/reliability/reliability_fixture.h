// The built module through the reference host, for the tests that hand it faults, hostile
// values and many threads: a small composition, renders with their particles captured, and
// checks that nothing non-finite came out.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "entry/param_table.h"
#include "host/reference_host.h"
#include "src/pipeline/frame_capture.h"
#include "support/module_path.h"

namespace vorlen::test {

// A white 48 x 36 layer (id 1) carrying the effect, a modest particle count.
inline host::HostPtr openSmallScene(int32_t width = 48, int32_t height = 36) {
    std::string error;
    host::HostPtr h = host::openHost(modulePath(), {}, &error);
    EXPECT_TRUE(h) << error;
    if (!h) return h;
    host::Composition& comp = host::composition(*h);
    comp.width = width;
    comp.height = height;
    comp.layers.push_back(host::solidLayer(1, "Emitter", width, height, {1, 1, 1, 1}));
    comp.effectLayerId = 1;
    host::setValue(*h, ParamId_BirthRate, 60);
    return h;
}

// A render and the particles it simulated.
struct CapturedRender {
    host::RenderResult result;
    std::vector<VorlenCapturedParticle> particles;
};

inline CapturedRender renderCaptured(host::Host& h, host::RenderRequest request) {
    CapturedRender out;
    VorlenFrameCapture capture{&out.particles,
                               [](void* user, const VorlenCapturedParticle* p, int32_t n) {
                                   static_cast<std::vector<VorlenCapturedParticle>*>(user)->assign(p, p + n);
                               },
                               nullptr};
    request.capture = &capture;
    out.result = host::render(h, request);
    return out;
}

// The first non-finite value in an output or a particle record, or "" when there is none.
inline std::string firstNonFinite(const host::Image& image) {
    for (size_t i = 0; i < image.pixels.size(); ++i) {
        const host::Rgba& p = image.pixels[i];
        for (float v : {p.a, p.r, p.g, p.b})
            if (!std::isfinite(v)) return "pixel " + std::to_string(i) + " holds " + std::to_string(v);
    }
    return "";
}

inline std::string firstNonFinite(const std::vector<VorlenCapturedParticle>& particles) {
    for (const VorlenCapturedParticle& q : particles) {
        const float fields[] = {q.x,         q.y,         q.z,         q.size,
                                q.opacity,   q.red,       q.green,     q.blue,
                                q.lineWidth, q.rotationX, q.rotationY, q.rotationZ,
                                q.velocityX, q.velocityY, q.velocityZ, static_cast<float>(q.birthTime),
                                q.random};
        for (float v : fields)
            if (!std::isfinite(v))
                return "particle " + std::to_string(q.index) + " holds " + std::to_string(v);
    }
    return "";
}

// The GPU backend on lavapipe, or the CPU rasterizer for every frame (the backend's buffers fail).
inline void useGpu(bool gpu) {
    setenv("VORLEN_D3D11_ALLOW_CPU_DEVICE", "1", 1);
    if (gpu)
        unsetenv("VORLEN_D3D11_FAIL");
    else
        setenv("VORLEN_D3D11_FAIL", "buffer", 1);
}

#define EXPECT_LEDGER_BALANCED(h)                              \
    do {                                                       \
        std::string open_;                                     \
        EXPECT_TRUE(host::ledgerBalanced(h, &open_)) << open_; \
    } while (0)

}  // namespace vorlen::test
