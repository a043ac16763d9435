// Gradient and life-curve records: the fixed-size values of the three
// arbitrary-data parameters. They are the stored project format, byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorlen {

enum ArbTag : int32_t {
    ArbTag_OpacityOverLife = 49178,
    ArbTag_ScaleOverLife = 49179,
    ArbTag_ColorGradient = 49180,
};

constexpr int32_t kMaxGradientStops = 8;
constexpr int32_t kMaxCurvePoints = 16;

struct GradientStop {
    float position;
    float red;
    float green;
    float blue;
};

struct GradientRecord {
    int32_t kind;  // 1 for a gradient
    int32_t stopCount;
    GradientStop stops[kMaxGradientStops];
    int32_t selectedStop;  // -1 for none
};

struct LifeCurveRecord {
    int32_t kind;  // 2 for a curve
    float valueRange;
    int32_t pointCount;
    float pointX[kMaxCurvePoints];
    float pointY[kMaxCurvePoints];
    float reservedA[kMaxCurvePoints];
    float reservedB[kMaxCurvePoints];
};

static_assert(sizeof(GradientStop) == 16);
static_assert(sizeof(GradientRecord) == 140);
static_assert(offsetof(GradientRecord, stopCount) == 4);
static_assert(offsetof(GradientRecord, stops) == 8);
static_assert(offsetof(GradientRecord, selectedStop) == 136);
static_assert(sizeof(LifeCurveRecord) == 268);
static_assert(offsetof(LifeCurveRecord, valueRange) == 4);
static_assert(offsetof(LifeCurveRecord, pointCount) == 8);
static_assert(offsetof(LifeCurveRecord, pointX) == 12);
static_assert(offsetof(LifeCurveRecord, pointY) == 76);
static_assert(offsetof(LifeCurveRecord, reservedA) == 140);
static_assert(offsetof(LifeCurveRecord, reservedB) == 204);

constexpr size_t kGradientRecordSize = sizeof(GradientRecord);
constexpr size_t kLifeCurveRecordSize = sizeof(LifeCurveRecord);

GradientRecord defaultGradientRecord();
LifeCurveRecord defaultLifeCurveRecord(float valueRange);

// The value range a new curve gets for a tag: 2.0 for "Scale over Life", 1.0 otherwise.
float defaultValueRangeForTag(int32_t tag);
bool isGradientTag(int32_t tag);

// Counts from stored data are untrusted: read as unsigned and cut to the arrays they index.
int32_t usableStopCount(const GradientRecord& g);
int32_t usablePointCount(const LifeCurveRecord& c);

}  // namespace vorlen
