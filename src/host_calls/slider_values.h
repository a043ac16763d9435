// Float slider values as a render may use them.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

#include "aesdk/aesdk.h"

namespace vorlen {

// The host keeps a slider within its valid range, but a keyframed value can still arrive as NaN,
// infinity or far outside it, and the simulation would turn that into non-finite particles. Such
// a value is held to the valid range the definition carries, and one that is not a number gives
// the default; values within the range pass unchanged. A definition without a range (both ends
// 0) still never hands over more than a float can hold.
inline double usableSliderValue(const PF_FloatSliderDef& s) {
    const double lo = s.valid_min, hi = s.valid_max;
    const bool ranged = lo < hi;
    if (std::isnan(s.value)) return ranged && std::isfinite(s.dephault) ? s.dephault : 0.0;
    if (ranged) return std::clamp(s.value, lo, hi);
    const double limit = std::numeric_limits<float>::max();
    return std::clamp(s.value, -limit, limit);
}

}  // namespace vorlen
