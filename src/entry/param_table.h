// The effect's parameter set: ids 1 to 89 in the order the host shows and
// stores them. The order, ids, types, ranges and defaults are a stored format.
#pragma once

#include <cstdint>
#include <span>

#include "aesdk/aesdk.h"

namespace vorlen {

enum ParamId : int32_t {
    ParamId_InputLayer = 0,
    ParamId_EmitterGroup = 1,
    ParamId_EmitterLayer = 2,
    ParamId_EmitBy = 3,
    ParamId_Threshold = 4,
    ParamId_Softness = 5,
    ParamId_Direction = 6,
    ParamId_Spread = 7,
    ParamId_EmitterX = 8,
    ParamId_EmitterY = 9,
    ParamId_EmitterZ = 10,
    ParamId_EmitterRotX = 11,
    ParamId_EmitterRotY = 12,
    ParamId_EmitterRotZ = 13,
    ParamId_EmitterScale = 14,
    ParamId_EmitterGroupEnd = 15,
    ParamId_EmissionGroup = 16,
    ParamId_BirthRate = 17,
    ParamId_Life = 18,
    ParamId_Seed = 19,
    ParamId_EmissionGroupEnd = 20,
    ParamId_ModifiersGroup = 21,
    ParamId_UseEmitterLayer = 22,
    ParamId_ModLayer = 23,
    ParamId_ModSource = 24,
    ParamId_ModThreshold = 25,
    ParamId_ModSoftness = 26,
    ParamId_ModRate = 27,
    ParamId_ModLife = 28,
    ParamId_ModSpeed = 29,
    ParamId_ModSize = 30,
    ParamId_ModOpacity = 31,
    ParamId_ModPhysics = 32,
    ParamId_ModTurbulence = 33,
    ParamId_ModSpin = 34,
    ParamId_ModifiersGroupEnd = 35,
    ParamId_ParticleGroup = 36,
    ParamId_Speed = 37,
    ParamId_Size = 38,
    ParamId_SizeVariation = 39,
    ParamId_ScaleOverLife = 40,
    ParamId_Shape = 41,
    ParamId_LineWidth = 42,
    ParamId_LineWidthVariation = 43,
    ParamId_RoundCap = 44,
    ParamId_CustomLayer = 45,
    ParamId_TimeType = 46,
    ParamId_ColorMode = 47,
    ParamId_ColorGradient = 48,
    ParamId_HueVariation = 49,
    ParamId_Opacity = 50,
    ParamId_OpacityVariation = 51,
    ParamId_OpacityOverLife = 52,
    ParamId_AutoOrient = 53,
    ParamId_FaceCamera = 54,
    ParamId_RotationX = 55,
    ParamId_RotationY = 56,
    ParamId_RotationZ = 57,
    ParamId_RotationVarX = 58,
    ParamId_RotationVarY = 59,
    ParamId_RotationVarZ = 60,
    ParamId_SpinX = 61,
    ParamId_SpinY = 62,
    ParamId_SpinZ = 63,
    ParamId_TransferMode = 64,
    ParamId_ParticleGroupEnd = 65,
    ParamId_PhysicsGroup = 66,
    ParamId_Gravity = 67,
    ParamId_GravityDirection = 68,
    ParamId_WindX = 69,
    ParamId_WindY = 70,
    ParamId_WindZ = 71,
    ParamId_AirResistance = 72,
    ParamId_PhysicsGroupEnd = 73,
    ParamId_TurbulenceGroup = 74,
    ParamId_TurbulenceType = 75,
    ParamId_TurbulenceAmount = 76,
    ParamId_TurbulenceZDepth = 77,
    ParamId_TurbulenceScale = 78,
    ParamId_TurbulenceSpeed = 79,
    ParamId_TurbulenceEvolution = 80,
    ParamId_TurbulenceSeed = 81,
    ParamId_TurbulenceGroupEnd = 82,
    ParamId_RenderGroup = 83,
    ParamId_DepthOfField = 84,
    ParamId_MotionBlur = 85,
    ParamId_ShutterAngle = 86,
    ParamId_SimScale = 87,
    ParamId_Prerun = 88,
    ParamId_RenderGroupEnd = 89,
};

constexpr int32_t kParamCount = 90;  // the input layer plus 89 effect parameters

// One row of the table. Float fields serve sliders; `dflt` is also the popup
// choice, checkbox state or angle in degrees.
struct ParamSpec {
    int32_t id;
    const char* name;
    PF_ParamType type;
    float validMin, validMax, sliderMin, sliderMax;
    float dflt;
    int16_t precision;
    bool percent;
    const char* choices;  // popups: joined by '|'
    A_long layerDefault;  // layers: PF_LayerDefault_MYSELF or PF_LayerDefault_NONE
    int32_t arbTag;       // arbitrary data: the refcon
    int16_t uiWidth, uiHeight;
    bool supervise;
};

std::span<const ParamSpec> paramTable();
const ParamSpec* findParamSpec(int32_t id);

// A float slider's value as a render may use it. The host keeps values within the valid range,
// but a keyframed value can still arrive as NaN, infinity or far outside it, and the simulation
// would turn that into non-finite particles: such a value is held to the valid range, and one
// that is not a number at all gives the default. Values within the range pass unchanged.
double usableSliderValue(int32_t id, double value);

}  // namespace vorlen
