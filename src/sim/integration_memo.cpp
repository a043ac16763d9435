#include "sim/integration_memo.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <list>
#include <mutex>
#include <vector>

#include "sim/turbulence.h"

namespace vorlen {
namespace {

// Slots are locked in groups of this many consecutive indices (a run of the particle loop).
constexpr int32_t kSlotsPerLock = 128;
constexpr int32_t kLocks = kMemoSlots / kSlotsPerLock;

uint32_t bitsOf(float v) { return std::bit_cast<uint32_t>(v); }
uint32_t bitsOf(int32_t v) { return static_cast<uint32_t>(v); }
uint32_t bitsOf(bool v) { return v ? 1u : 0u; }

// The exact bits of everything the integration reads besides the particle's own starting state and
// the frame's time: the step length, the forces, and the turbulence field's constants.
using ParamsKey = std::array<uint32_t, 17>;

ParamsKey paramsKey(const EffectParams& p) {
    const TurbulenceField f = turbulenceField(p);
    return {bitsOf(p.frameRate),
            bitsOf(p.gravity),
            bitsOf(p.gravityDirection),
            bitsOf(p.windX),
            bitsOf(p.windY),
            bitsOf(p.windZ),
            bitsOf(p.airResistance),
            bitsOf(f.on),
            bitsOf(f.ridged),
            bitsOf(f.gradient),
            bitsOf(f.scale),
            bitsOf(f.s),
            bitsOf(f.evolution),
            bitsOf(f.seed),
            bitsOf(f.depthSeed),
            bitsOf(f.k),
            bitsOf(f.kz)};
}

struct Slot {
    int64_t index = -1;  // -1: empty
    ParticleInputs inputs{};
    WholeSteps state;
};

}  // namespace

struct IntegrationMemo {
    ParamsKey key;
    std::vector<Slot> slots = std::vector<Slot>(kMemoSlots);
    std::array<std::mutex, kLocks> locks;
};

namespace {

struct MemoSets {
    std::mutex mutex;
    std::list<std::shared_ptr<IntegrationMemo>> recent;  // most recently used first
};

MemoSets& memoSets() {
    static MemoSets sets;
    return sets;
}

size_t slotOf(int64_t index) { return static_cast<size_t>(index) & static_cast<size_t>(kMemoSlots - 1); }
size_t lockOf(int64_t index) { return slotOf(index) / kSlotsPerLock; }

bool sameInputs(const ParticleInputs& a, const ParticleInputs& b) {
    return std::memcmp(a.bits, b.bits, sizeof a.bits) == 0;
}

// Runs fn(i) for every i with the lock of indices[i]'s slot group held, taking each lock once for a
// stretch of indices in the same group.
template <typename Fn>
void withSlotLocks(IntegrationMemo& memo, std::span<const int64_t> indices, Fn&& fn) {
    size_t i = 0;
    while (i < indices.size()) {
        const size_t group = lockOf(indices[i]);
        std::lock_guard lock(memo.locks[group]);
        for (; i < indices.size() && lockOf(indices[i]) == group; ++i) fn(i);
    }
}

}  // namespace

std::shared_ptr<IntegrationMemo> integrationMemoFor(const EffectParams& p) {
    const ParamsKey key = paramsKey(p);
    MemoSets& sets = memoSets();
    std::lock_guard lock(sets.mutex);
    for (auto it = sets.recent.begin(); it != sets.recent.end(); ++it) {
        if ((*it)->key != key) continue;
        sets.recent.splice(sets.recent.begin(), sets.recent, it);
        return sets.recent.front();
    }
    // Not make_shared: its type tag is a unique symbol, and a module holding one can never be
    // unloaded by its host.
    std::shared_ptr<IntegrationMemo> memo(new IntegrationMemo);
    memo->key = key;
    sets.recent.push_front(memo);
    // A render still holding a dropped set finishes with it; the set goes when it lets go.
    while (sets.recent.size() > static_cast<size_t>(kMemoSets)) sets.recent.pop_back();
    return memo;
}

void recallWholeSteps(IntegrationMemo& memo, std::span<const int64_t> indices,
                      std::span<const ParticleInputs> inputs, std::span<WholeSteps> states,
                      std::span<uint8_t> found) {
    withSlotLocks(memo, indices, [&](size_t i) {
        const Slot& slot = memo.slots[slotOf(indices[i])];
        found[i] = slot.index == indices[i] && sameInputs(slot.inputs, inputs[i]) ? 1 : 0;
        if (found[i]) states[i] = slot.state;
    });
}

void rememberWholeSteps(IntegrationMemo& memo, std::span<const int64_t> indices,
                        std::span<const ParticleInputs> inputs, std::span<const WholeSteps> states) {
    withSlotLocks(memo, indices, [&](size_t i) {
        if (states[i].count <= 0) return;
        Slot& slot = memo.slots[slotOf(indices[i])];
        slot.index = indices[i];
        slot.inputs = inputs[i];
        slot.state = states[i];
    });
}

void forgetIntegrationMemo() {
    MemoSets& sets = memoSets();
    std::lock_guard lock(sets.mutex);
    sets.recent.clear();
}

}  // namespace vorlen
