// SimParticle: one live particle at the frame's simulation time.
#pragma once

#include <cstdint>
#include <vector>

namespace vorlen {

struct Point3 {
    float x, y, z;
};

struct SimParticle {
    float x, y, z;
    float size;
    float opacity;
    float red, green, blue;
    float lineWidth;
    float rotationX, rotationY, rotationZ;
    float velocityX, velocityY;  // turbulence plus particle velocity of the last step
    float velocityZ;             // particle velocity of the last step only
    float random;
    int64_t index;              // particle index: identity across frames, used by the particle export
    double birthTime;           // seconds of simulation time: a float's value unless the timeline is long
    std::vector<Point3> trail;  // curve shapes only, head first
};

// Displacements of one integration step, recorded for the curve shapes only.
struct TrailStep {
    float turbX, turbY, turbZ;  // turbulence velocity times dt
    float velX, velY, velZ;     // particle velocity times dt
};

// What the particle loop knows of one particle when its look is decided.
struct StyleInputs {
    float age;                            // seconds since birth
    float life;                           // the particle's own life after modulation
    float m;                              // modifier deviation, -0.5 .. 0.5
    uint32_t hash;                        // particle hash g of (seed, index), for the random streams
    float baseSize;                       // from emission, at least 0.5
    float emitterR, emitterG, emitterB;   // emitter colour sampled for the index
    const std::vector<TrailStep>* steps;  // step history, curve shapes only (may be null)
};

}  // namespace vorlen
