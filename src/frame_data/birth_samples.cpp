#include "frame_data/birth_samples.h"

namespace vorlen {

BirthSamples makeBirthSamples(size_t capacity, int64_t first) {
    BirthSamples s;
    s.first = first;
    s.weight.assign(capacity, 1.0f);
    s.modifier.assign(capacity, 0.5f);
    s.colorR.assign(capacity, 1.0f);
    s.colorG.assign(capacity, 1.0f);
    s.colorB.assign(capacity, 1.0f);
    return s;
}

}  // namespace vorlen
