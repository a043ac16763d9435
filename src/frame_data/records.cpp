/*
 * Supplies the default gradient and curve records and bounds the counts found in stored ones.
 * Loops over stops or points should take their limit from the usable counts, not from the record's
 * own field.
 */
#include "frame_data/records.h"

#include <algorithm>
#include <cstring>

namespace vorlen {

GradientRecord defaultGradientRecord() {
    GradientRecord g;
    // Clears the unused stops as well, so two default records match byte for byte when
    // compareRecords runs memcmp on them.
    std::memset(&g, 0, sizeof g);
    g.kind = 1;
    g.stopCount = 3;
    g.selectedStop = -1;
    g.stops[0] = {0.0f, 1.0f, 1.0f, 0.0f};
    g.stops[1] = {0.5f, 0.0f, 1.0f, 1.0f};
    g.stops[2] = {1.0f, 1.0f, 0.4f, 0.7f};
    return g;
}

LifeCurveRecord defaultLifeCurveRecord(float valueRange) {
    LifeCurveRecord c;
    std::memset(&c, 0, sizeof c);
    c.kind = 2;
    c.valueRange = valueRange;
    c.pointCount = 2;
    c.pointX[0] = 0.0f;
    // Both points sit at the top of the range, which makes the default curve flat: with a range of
    // 2.0 both values are 2.0.
    c.pointY[0] = valueRange;
    c.pointX[1] = 1.0f;
    c.pointY[1] = valueRange;
    return c;
}

float defaultValueRangeForTag(int32_t tag) { return tag == ArbTag_ScaleOverLife ? 2.0f : 1.0f; }

bool isGradientTag(int32_t tag) { return tag == ArbTag_ColorGradient; }

// Counts are read as unsigned, so a negative count is a huge one and is cut to the capacity.
int32_t usableStopCount(const GradientRecord& g) {
    // A stored -1 reads as 4294967295 and gives 8, while 3 stays 3.
    return static_cast<int32_t>(std::min<uint32_t>(static_cast<uint32_t>(g.stopCount), kMaxGradientStops));
}

int32_t usablePointCount(const LifeCurveRecord& c) {
    return static_cast<int32_t>(std::min<uint32_t>(static_cast<uint32_t>(c.pointCount), kMaxCurvePoints));
}

}  // namespace vorlen
