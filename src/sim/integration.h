// Integration: moves a present particle from its birth to the frame's simulation time in
// frame-length sub-steps under gravity, wind, air resistance and turbulence.
#pragma once

#include <vector>

#include "frame_data/effect_params.h"
#include "sim/emission.h"
#include "sim/sim_particle.h"

namespace vorlen {

constexpr int32_t kMaxSteps = 500;

struct IntegratedState {
    Vec3 position;
    Vec3 velocity;    // the particle's own velocity after the last step
    Vec3 turbulence;  // the turbulence velocity of the last step, zero when no step ran
};

// Integrates up to the frame's simulation time. When `steps` is given, the displacement of every
// step is appended to it (the curve shapes draw their trail from it).
IntegratedState integrateParticle(const EmittedParticle& e, const EffectParams& p,
                                  std::vector<TrailStep>* steps);

// Two particles integrated step by step side by side, so the turbulence field is evaluated for both
// at once; each state is integrateParticle's (without a step history), bit for bit.
void integrateParticlePair(const EmittedParticle& e0, const EmittedParticle& e1, const EffectParams& p,
                           IntegratedState& s0, IntegratedState& s1);

// A particle's state after `count` whole steps of h from its birth. It depends only on the particle's
// starting state, the integration parameters and `count`, never on the frame's time, so a frame
// later in the same integration can resume from it.
struct WholeSteps {
    Vec3 position, velocity, turbulence;
    float time = 0.0f;       // step time after the steps (from the birth on a long timeline)
    float lastStart = 0.0f;  // step time at the start of the last of them
    int32_t count = 0;       // 0: none were taken
    // The field at this position and step time, which the step after these reads whatever its
    // length; known when the frame that reached them took a short step from here.
    bool knowsNextField = false;
    Vec3 nextField{0.0f, 0.0f, 0.0f};
};

// One particle of a resumable integration: where it may resume (`from`, null or count 0 for its
// birth; a state this frame's integration does not pass through is ignored) and, filled in, the
// state after the last whole step this frame's integration took.
struct Resumable {
    const EmittedParticle* particle;
    const WholeSteps* from;
    WholeSteps reached;
    IntegratedState state;
};

// integrateParticle without a step history, resuming where it can; the state is bit for bit the
// same as integrating from the birth.
void integrateResumable(Resumable& r, const EffectParams& p);
// Two at once, as integrateParticlePair.
void integrateResumablePair(Resumable& r0, Resumable& r1, const EffectParams& p);

}  // namespace vorlen
