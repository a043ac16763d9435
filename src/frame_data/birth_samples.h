// BirthSamples: per particle index, what the emitter and modifier layers say at
// the particle's birthplace. Filled by layer sampling, read by emission.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorlen {

// The samples cover the indices [first, first + size()): the render's live window.
struct BirthSamples {
    int64_t first = 0;                          // the index of the first sample
    std::vector<float> weight;                  // emission weight, initially 1
    std::vector<float> modifier;                // modifier value, initially 0.5
    std::vector<float> colorR, colorG, colorB;  // emitter colour, initially white

    size_t size() const { return weight.size(); }
    // True when the index has a sample here.
    bool holds(int64_t index) const {
        return index >= first && static_cast<uint64_t>(index - first) < weight.size();
    }
    size_t slot(int64_t index) const { return static_cast<size_t>(index - first); }
};

BirthSamples makeBirthSamples(size_t count, int64_t first = 0);

}  // namespace vorlen
