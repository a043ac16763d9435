// Emission: whether a particle index exists at the frame, and its starting state.
// Nothing is remembered between renders; the answer depends only on the index, the
// seed, the index's birth sample and the snapshot.
#pragma once

#include <cstdint>

#include "frame_data/birth_samples.h"
#include "frame_data/effect_params.h"
#include "sim/turbulence.h"

namespace vorlen {

enum class EmissionOutcome {
    Unborn,   // born after the frame's time: so is every higher index
    Absent,   // skipped: dead, or refused by the emitter or the modifier
    Present,  // alive at the frame's time
};

// The starting state of a present particle.
struct EmittedParticle {
    uint32_t hash;     // particle hash g, for its random streams
    double birthTime;  // seconds of simulation time: a float's value unless the timeline is long
    float age;         // seconds since birth at the frame's time
    float life;        // its own life after modulation, seconds
    float m;           // modifier deviation, -0.5 .. 0.5
    Vec3 position;
    Vec3 velocity;
    float physicsFactor;
    float turbulenceFactor;
    float baseSize;
    float lineWidth;
    float red, green, blue;  // emitter colour
};

struct Emission {
    EmissionOutcome outcome;
    EmittedParticle particle;  // meaningful when Present
};

// An index without a sample in `samples` emits as if its pixel were white with no modifier.
Emission emitParticle(int64_t index, const EffectParams& p, const BirthSamples& samples);

// What every index of one frame shares: the emitter plane's rotation and the frame its normal
// directions are built on, for either side of the plane. Worked out once for a loop over many
// indices, it gives emitParticle's results bit for bit.
struct EmitterFrame {
    float sX, cX, sY, cY, sZ, cZ;              // sines and cosines of the plane's rotation
    Vec3 normal[2], tangent[2], bitangent[2];  // [0] the front side, [1] the back
};
EmitterFrame emitterFrame(const EffectParams& p);
Emission emitParticle(int64_t index, const EffectParams& p, const BirthSamples& samples,
                      const EmitterFrame& frame);
// The same, the starting state written straight into `particle` (left as it was unless Present):
// a loop filling a list spares the copy.
EmissionOutcome emitParticleInto(int64_t index, const EffectParams& p, const BirthSamples& samples,
                                 const EmitterFrame& frame, EmittedParticle& particle);

// The indices one render visits, [first, end): every index born by the frame's time that can still
// be alive, or the newest kMaxParticles of them. Births never stop; the window slides along the
// indices, so a render's work stays bounded however long the timeline runs.
// Indices are 64-bit: at 9999 births a second they pass 2^31 after 60 hours.
struct LiveWindow {
    int64_t first = 0, end = 0;
    int32_t count() const { return static_cast<int32_t>(end - first); }
};
LiveWindow liveWindow(const EffectParams& p);

// The pieces of the emission test that layer sampling must reproduce exactly, so that it can tell
// which indices will never read their sample.
float effectiveBirthRate(const EffectParams& p);  // max(birthRate, 0.1)
float birthTimeOf(int32_t index, float rate);     // in float seconds
float clampedSimTime(const EffectParams& p);      // max(simTime, 0)
// The same in the render's time form (sim/sim_time.h): float values where float time is exact,
// doubles on a long timeline. Comparing them compares what the float test compares.
double birthSecondsOf(int64_t index, const EffectParams& p);
double clampedSimSeconds(const EffectParams& p);
// The frame's simulation time less a birth time (as birthSecondsOf gives it), as a float.
float ageAt(double birthSeconds, const EffectParams& p);
// True when the index is older than any modifier could let it live (the test's second step).
bool outlivesLongestLife(int64_t index, const EffectParams& p);

// u * extent formed as (raw * extent) * unit scale, as both emission and sampling form it.
float unitTimes(uint32_t raw, float extent);

}  // namespace vorlen
