// DrawItem: one projected, styled particle ready to draw.
#pragma once

#include <cstdint>
#include <vector>

namespace vorlen {

struct Point2 {
    float x, y;
};

struct DrawItem {
    float sx, sy;  // output pixels
    float depth;   // ordering key, larger is farther
    float size;
    float alpha;
    float r, g, b;
    float lineWidth;
    float rotX, rotY, rotZ;  // degrees
    double birthTime;        // seconds of simulation time (as SimParticle's)
    float spriteRandom;
    int32_t spriteFrame = -1;
    std::vector<Point2> trail;  // curve shapes only, head first
    float cocRadius;
    float mbDx, mbDy;
};

}  // namespace vorlen
