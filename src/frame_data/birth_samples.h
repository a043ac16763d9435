// BirthSamples: per particle index, what the emitter and modifier layers say at
// the particle's birthplace. Filled by layer sampling, read by emission.
#pragma once

#include <cstddef>
#include <vector>

namespace vorlen {

struct BirthSamples {
    std::vector<float> weight;                  // emission weight, initially 1
    std::vector<float> modifier;                // modifier value, initially 0.5
    std::vector<float> colorR, colorG, colorB;  // emitter colour, initially white

    size_t size() const { return weight.size(); }
};

BirthSamples makeBirthSamples(size_t capacity);

}  // namespace vorlen
