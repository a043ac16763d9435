#include "pipeline/effect_snapshot.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "frame_data/param_ids.h"
#include "frame_data/records.h"
#include "host_calls/host_guards.h"
#include "host_calls/slider_values.h"
#include "sim/sim_time.h"

namespace vorlen {

// A slider at 50 gives 0.5.
float percentValue(double sliderValue) { return static_cast<float>(sliderValue * 0.01); }

// PF_Fixed holds 16 fractional bits, so 65536 is one degree and 5898240 gives 90.
float angleDegrees(PF_Fixed fixedDegrees) { return static_cast<float>(fixedDegrees) / 65536.0f; }

// The factor is pi / 180 / 65536, joining the fixed-point and radian conversions: 5898240, or 90
// degrees, gives about 1.5708.
float angleRadians(PF_Fixed fixedDegrees) { return static_cast<float>(fixedDegrees) * 2.66316135e-7f; }

// Drops the fraction towards zero, so 2.9 gives 2 and -2.9 gives -2. NaN and values beyond the
// range are handled before the cast, because casting them to an integer is undefined in C++.
int32_t truncateToInt(double v) {
    if (std::isnan(v)) return 0;
    if (v >= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    if (v <= static_cast<double>(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

namespace {

struct ParamReader {
    PF_ParamDef** params;

    const PF_ParamDef* def(int32_t id) const { return params ? params[id] : nullptr; }
    double slider(int32_t id) const {
        const PF_ParamDef* d = def(id);
        return d ? usableSliderValue(d->u.fs_d) : 0.0;
    }
    float sliderFloat(int32_t id) const { return static_cast<float>(slider(id)); }
    float percent(int32_t id) const { return percentValue(slider(id)); }
    int32_t popup(int32_t id) const {
        const PF_ParamDef* d = def(id);
        return d ? d->u.pd.value : 1;
    }
    bool checkbox(int32_t id) const {
        const PF_ParamDef* d = def(id);
        return d && d->u.bd.value != 0;
    }
    PF_Fixed angle(int32_t id) const {
        const PF_ParamDef* d = def(id);
        return d ? d->u.ad.value : 0;
    }
    PF_Handle arb(int32_t id) const {
        const PF_ParamDef* d = def(id);
        return d ? d->u.arb_d.value : nullptr;
    }
};

// Copies a record out of a data handle; false leaves `dst` as it was. A handle
// smaller than the record (possible through unflattened project data) is never read.
bool copyRecord(const PF_InData& in, PF_Handle h, void* dst, size_t size) {
    if (!h) return false;
    if (handleTooSmall(in, h, size)) return false;
    HandleLock lock(in, h);
    if (!lock) return false;
    std::memcpy(dst, lock.data(), size);
    return true;
}

float rationalFactor(const PF_RationalScale& r) {
    // A zero denominator counts as full resolution.
    if (r.den == 0) return 1.0f;
    return static_cast<float>(static_cast<double>(r.num) / static_cast<double>(r.den));
}

int32_t fullSize(int32_t outputSize, float factor) {
    // Undoes the downsampling and rounds to the nearest pixel: 960 at a factor of 0.5 gives
    // 1920.5, cut to 1920. Factors too small to divide by leave the size unchanged.
    if (factor > 0.001f) return truncateToInt(static_cast<double>(outputSize / factor + 0.5f));
    return outputSize;
}

}  // namespace

EffectParams buildEffectParams(const PF_InData& in, PF_ParamDef* params[], const PF_EffectWorld& output) {
    EffectParams p;
    std::memset(&p, 0, sizeof p);
    const ParamReader r{params};

    p.emitBy = r.popup(ParamId_EmitBy);
    p.threshold = r.percent(ParamId_Threshold);
    p.softness = r.percent(ParamId_Softness);
    p.direction = r.popup(ParamId_Direction);
    p.spread = r.percent(ParamId_Spread);
    p.useEmitterLayer = r.checkbox(ParamId_UseEmitterLayer);
    p.modSource = r.popup(ParamId_ModSource);
    p.modThreshold = r.percent(ParamId_ModThreshold);
    p.modSoftness = r.percent(ParamId_ModSoftness);
    p.modRate = r.percent(ParamId_ModRate);
    p.modSpeed = r.percent(ParamId_ModSpeed);
    p.modSize = r.percent(ParamId_ModSize);
    p.modOpacity = r.percent(ParamId_ModOpacity);
    p.modLife = r.percent(ParamId_ModLife);
    p.modPhysics = r.percent(ParamId_ModPhysics);
    p.modTurbulence = r.percent(ParamId_ModTurbulence);
    p.modSpin = r.percent(ParamId_ModSpin);
    p.turbType = r.popup(ParamId_TurbulenceType);
    p.turbAmount = r.percent(ParamId_TurbulenceAmount);
    p.turbScale = r.sliderFloat(ParamId_TurbulenceScale);
    p.turbEvolution = angleRadians(r.angle(ParamId_TurbulenceEvolution));
    p.turbSpeed = r.percent(ParamId_TurbulenceSpeed);
    p.turbZDepth = r.percent(ParamId_TurbulenceZDepth);
    p.turbSeed = truncateToInt(r.slider(ParamId_TurbulenceSeed));
    p.birthRate = r.sliderFloat(ParamId_BirthRate);
    p.life = r.sliderFloat(ParamId_Life);
    p.seed = truncateToInt(r.slider(ParamId_Seed));
    p.speed = r.sliderFloat(ParamId_Speed);
    p.size = r.sliderFloat(ParamId_Size);
    p.sizeVariation = r.percent(ParamId_SizeVariation);
    p.shape = r.popup(ParamId_Shape) + 1;
    p.lineWidth = r.sliderFloat(ParamId_LineWidth);
    p.lineWidthVariation = r.percent(ParamId_LineWidthVariation);
    p.roundCap = r.checkbox(ParamId_RoundCap);
    const int32_t timeType = r.popup(ParamId_TimeType);
    p.timeType = timeType >= 2 && timeType <= 7 ? timeType + 1 : timeType;
    p.colorMode = r.popup(ParamId_ColorMode);
    p.hueVariation = r.percent(ParamId_HueVariation);
    p.opacity = r.percent(ParamId_Opacity);
    p.opacityVariation = r.percent(ParamId_OpacityVariation);
    p.rotationX = angleDegrees(r.angle(ParamId_RotationX));
    p.rotationY = angleDegrees(r.angle(ParamId_RotationY));
    p.rotationZ = angleDegrees(r.angle(ParamId_RotationZ));
    p.rotationVarX = r.sliderFloat(ParamId_RotationVarX);
    p.rotationVarY = r.sliderFloat(ParamId_RotationVarY);
    p.rotationVarZ = r.sliderFloat(ParamId_RotationVarZ);
    p.spinX = r.sliderFloat(ParamId_SpinX);
    p.spinY = r.sliderFloat(ParamId_SpinY);
    p.spinZ = r.sliderFloat(ParamId_SpinZ);
    p.autoOrient = r.checkbox(ParamId_AutoOrient);
    p.faceCamera = r.checkbox(ParamId_FaceCamera);
    p.transferMode = r.popup(ParamId_TransferMode);
    p.gravity = r.sliderFloat(ParamId_Gravity);
    p.gravityDirection = angleRadians(r.angle(ParamId_GravityDirection));
    p.windX = r.sliderFloat(ParamId_WindX);
    p.windY = r.sliderFloat(ParamId_WindY);
    p.windZ = r.sliderFloat(ParamId_WindZ);
    p.airResistance = r.percent(ParamId_AirResistance);
    p.depthOfField = r.checkbox(ParamId_DepthOfField);
    p.motionBlur = r.checkbox(ParamId_MotionBlur);
    p.shutterAngle = r.sliderFloat(ParamId_ShutterAngle);
    p.simScale = r.sliderFloat(ParamId_SimScale);
    p.prerun = r.sliderFloat(ParamId_Prerun);
    p.emitterX = r.sliderFloat(ParamId_EmitterX);
    p.emitterY = r.sliderFloat(ParamId_EmitterY);
    p.emitterZ = r.sliderFloat(ParamId_EmitterZ);
    p.emitterRotX = angleDegrees(r.angle(ParamId_EmitterRotX));
    p.emitterRotY = angleDegrees(r.angle(ParamId_EmitterRotY));
    p.emitterRotZ = angleDegrees(r.angle(ParamId_EmitterRotZ));
    p.emitterScale = r.percent(ParamId_EmitterScale);

    p.colorGradient = defaultGradientRecord();
    copyRecord(in, r.arb(ParamId_ColorGradient), &p.colorGradient, sizeof p.colorGradient);
    p.opacityOverLife = defaultLifeCurveRecord(1.0f);
    copyRecord(in, r.arb(ParamId_OpacityOverLife), &p.opacityOverLife, sizeof p.opacityOverLife);
    p.scaleOverLife = defaultLifeCurveRecord(2.0f);
    copyRecord(in, r.arb(ParamId_ScaleOverLife), &p.scaleOverLife, sizeof p.scaleOverLife);

    // Time base.
    const bool scalePositive = in.time_scale > 0;
    p.frameRate = (scalePositive && in.time_step > 0)
                      ? static_cast<float>(static_cast<double>(in.time_scale) / in.time_step)
                      : 30.0f;
    setSimulationTime(p, scalePositive ? static_cast<double>(in.current_time) / in.time_scale : 0.0);

    // Output geometry.
    p.outputWidth = output.width;
    p.outputHeight = output.height;
    p.downsampleX = rationalFactor(in.downsample_x);
    p.downsampleY = rationalFactor(in.downsample_y);
    p.fullWidth = fullSize(p.outputWidth, p.downsampleX);
    p.fullHeight = fullSize(p.outputHeight, p.downsampleY);
    p.emitterLayerWidth = p.fullWidth;
    p.emitterLayerHeight = p.fullHeight;
    return p;
}

}  // namespace vorlen
