// The golden scenes: small frames that together cover every shape, several transfer modes,
// motion blur, depth of field and the three bit depths. The golden test compares them with the
// images stored beside this file; golden_frames renders them on other builds (Windows under Wine)
// to compare with this one.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "host/reference_host.h"

namespace vorlen::golden {

constexpr int32_t kWidth = 120, kHeight = 90;

struct Scene {
    const char* name;
    int32_t depth;
    double frame;
    std::function<void(host::Host&)> setup;
};

const std::vector<Scene>& scenes();

// The composition and values every scene starts from, then the scene's own.
void setUp(host::Host& host, const Scene& scene);

// Every channel of every pixel within 2 steps of the stored depth in 8- and 16-bit frames (2/255,
// 2/32768) and within 1e-4 in float frames, so a change of the pictures fails while last-bit
// differences of the maths library do not.
float tolerance(int32_t depth);

// How many pixels of two frames of one size differ by more than `tolerance` in any channel, and
// the worst difference.
struct Difference {
    int failing = 0;
    float worst = 0;
    int32_t worstX = 0, worstY = 0;
};
Difference compareImages(const host::Image& a, const host::Image& b, float tolerance);

}  // namespace vorlen::golden
