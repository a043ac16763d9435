// A memo of particle integration: for each live particle, its state after the whole steps the last
// render took, so the next frame in sequence resumes there instead of integrating from the birth.
//
// It is a cache of a pure function, never a source of state. A particle's state after k whole steps
// of h = 1/frameRate depends only on its starting state, the integration parameters and k; the memo
// is keyed by the exact bits of all of them, and a render resumes only from a state its own
// integration passes through (integration.h). With the state goes the turbulence field at it, when
// the render that reached it read it: a pure function of the position, the step time and the field's
// constants, all in the key. So a hit gives the bytes a miss gives, in any frame order, on any number
// of threads: nothing is carried between renders that could change a result.
//
//     std::shared_ptr<IntegrationMemo> memo = integrationMemoFor(p);   // once per render
//     recallWholeSteps(*memo, indices, inputs, states, found);          // per run of particles
//     ... integrateResumable ...
//     rememberWholeSteps(*memo, indices, inputs, reached);
//
// Memory: one set per distinct set of integration parameters in use (an effect instance, as a rule),
// at most kMemoSets of them, the least recently used replaced; each set holds kMemoSlots particles
// (the live window never has more than 30000) of 120 bytes: some 3.9 MB a set, 31 MB at most.
// Safe under concurrent renders: each group of slots has its own lock.
#pragma once

#include <bit>
#include <cstdint>
#include <memory>
#include <span>

#include "frame_data/effect_params.h"
#include "sim/emission.h"
#include "sim/integration.h"

namespace vorlen {

constexpr int32_t kMemoSets = 8;
constexpr int32_t kMemoSlots = 32768;  // a power of two above the live window's 30000 indices

// The exact bits of a particle's starting state that its integration reads, and the clock its
// step times run on (the frame's or, on a long timeline, its own from its birth).
struct ParticleInputs {
    uint32_t bits[11];
};
// Inline: a loop filling a list of them writes each in place.
inline ParticleInputs particleInputs(const EmittedParticle& e, bool longTimeline) {
    const auto bitsOf = [](float v) { return std::bit_cast<uint32_t>(v); };
    const uint64_t birth = std::bit_cast<uint64_t>(e.birthTime);
    return {{bitsOf(e.position.x), bitsOf(e.position.y), bitsOf(e.position.z), bitsOf(e.velocity.x),
             bitsOf(e.velocity.y), bitsOf(e.velocity.z), static_cast<uint32_t>(birth),
             static_cast<uint32_t>(birth >> 32), bitsOf(e.physicsFactor), bitsOf(e.turbulenceFactor),
             longTimeline ? 1u : 0u}};
}

struct IntegrationMemo;

// The memo set for the integration parameters of `p`, made (or reused) on first use.
std::shared_ptr<IntegrationMemo> integrationMemoFor(const EffectParams& p);

// For each index, the remembered whole steps of a particle with exactly these inputs; found[i] is
// 0 when there is none.
void recallWholeSteps(IntegrationMemo& memo, std::span<const int64_t> indices,
                      std::span<const ParticleInputs> inputs, std::span<WholeSteps> states,
                      std::span<uint8_t> found);

// Remembers each particle's whole steps (those with a count of 0 are left out).
void rememberWholeSteps(IntegrationMemo& memo, std::span<const int64_t> indices,
                        std::span<const ParticleInputs> inputs, std::span<const WholeSteps> states);

// Drops every set (tests use it to start cold).
void forgetIntegrationMemo();

}  // namespace vorlen
