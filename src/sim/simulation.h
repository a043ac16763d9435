// The particle loop: emission and integration for every index, styling handed to the caller.
#pragma once

#include <vector>

#include "frame_data/birth_samples.h"
#include "frame_data/effect_params.h"
#include "host_calls/frame_threads.h"
#include "sim/integration_memo.h"
#include "sim/sim_particle.h"

namespace vorlen {

// Gives a live particle its look while its step history is still at hand. Position, velocity,
// birth time, line width and index are set when it is called.
using ParticleStyler = void (*)(const EffectParams& p, const StyleInputs& in, SimParticle& particle);

// Live particles at the frame's simulation time, in increasing index order (render stage 6),
// each styled by `style` right after its integration.
// The particles are split into fixed runs of indices spread over `threads`; the result is the
// same on any number of threads. Without threads, the runs go in order on the calling thread.
// With a memo (integration_memo.h), particles resume from the whole steps an earlier render of
// the same integration took; the result is the same bytes as without.
std::vector<SimParticle> simulateParticles(const EffectParams& p, const BirthSamples& samples,
                                           ParticleStyler style, const FrameThreads& threads,
                                           IntegrationMemo* memo = nullptr);
std::vector<SimParticle> simulateParticles(const EffectParams& p, const BirthSamples& samples,
                                           ParticleStyler style);
// The same particles left in their runs of indices, in order, so the next stage can take them
// run by run on the threads instead of waiting for one thread to join them.
std::vector<std::vector<SimParticle>> simulateParticleRuns(const EffectParams& p, const BirthSamples& samples,
                                                           ParticleStyler style, const FrameThreads& threads,
                                                           IntegrationMemo* memo = nullptr);

}  // namespace vorlen
