// EffectParams: every parameter value of one render in simulation units, plus
// the frame's time base and output geometry. Built anew by each render.
#pragma once

#include <cstdint>

#include "frame_data/records.h"

namespace vorlen {

// "Shape" popup value plus one.
enum ShapeCode : int32_t {
    ShapeCode_Circle = 2,
    ShapeCode_SoftCircle = 3,
    ShapeCode_Triangle = 4,
    ShapeCode_Square = 5,
    ShapeCode_Line = 6,
    ShapeCode_CurveLine = 7,
    ShapeCode_Arrow = 8,
    ShapeCode_CurvedArrow = 9,
    ShapeCode_Layer = 10,
};

// "Transfer Mode" popup value.
enum TransferMode : int32_t {
    TransferMode_Normal = 1,
    TransferMode_Add = 2,
    TransferMode_Screen = 3,
    TransferMode_Multiply = 4,
    TransferMode_Overlay = 5,
    TransferMode_SoftLight = 6,
    TransferMode_HardLight = 7,
    TransferMode_ColorBurn = 8,
};

struct EffectParams {
    int32_t emitBy;
    float threshold;
    float softness;
    int32_t direction;
    float spread;
    bool useEmitterLayer;
    int32_t modSource;
    float modThreshold;
    float modSoftness;
    float modRate;
    float modSpeed;
    float modSize;
    float modOpacity;
    float modLife;
    float modPhysics;
    float modTurbulence;
    float modSpin;
    int32_t turbType;
    float turbAmount;
    float turbScale;
    float turbEvolution;
    float turbSpeed;
    float turbZDepth;
    int32_t turbSeed;
    float birthRate;
    float life;
    int32_t seed;
    float speed;
    float size;
    float sizeVariation;
    int32_t shape;
    float lineWidth;
    float lineWidthVariation;
    bool roundCap;
    int32_t timeType;
    int32_t colorMode;
    GradientRecord colorGradient;
    float hueVariation;
    float opacity;
    float opacityVariation;
    float rotationX, rotationY, rotationZ;
    float rotationVarX, rotationVarY, rotationVarZ;
    float spinX, spinY, spinZ;
    bool autoOrient;
    bool faceCamera;
    LifeCurveRecord opacityOverLife;
    LifeCurveRecord scaleOverLife;
    int32_t transferMode;
    float gravity;
    float gravityDirection;
    float windX, windY, windZ;
    float airResistance;
    bool depthOfField;
    bool motionBlur;
    float shutterAngle;
    float simScale;
    float prerun;
    float simTime;
    // The frame's simulation time before rounding to float, and whether the render computes its
    // times from it (sim/sim_time.h); both set with simTime by render stage 3.
    double simSeconds;
    bool longTimeline;
    float frameRate;
    int32_t outputWidth, outputHeight;
    int32_t fullWidth, fullHeight;
    float downsampleX, downsampleY;
    float emitterX, emitterY, emitterZ;
    float emitterRotX, emitterRotY, emitterRotZ;
    float emitterScale;
    int32_t emitterLayerWidth, emitterLayerHeight;
};

// Particle indices one render visits at most: the live window (sim/emission.h) never holds more.
constexpr int32_t kMaxParticles = 30000;
// trunc(simTime * birthRate) + 1, at least 1 and at most `limit`: the index bound of the frame's time
// (the product in double on a long timeline).
int64_t bornIndexBound(const EffectParams& p, int64_t limit);
// The index bound capped at 30000: the first 30000 indices (the independent reference's loop).
int32_t particleCapacity(const EffectParams& p);

}  // namespace vorlen
