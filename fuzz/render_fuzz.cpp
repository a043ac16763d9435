// A render fed hostile values: every parameter at its default, its valid minimum or maximum, or
// any double at all (NaN and infinity included, as keyframe interpolation can hand them over),
// a keyframed "Sim Scale" between any two values, small layers of any pixels (NaN and infinite
// floats included), any bit depth, output size and downsample. The render must return, leave
// nothing open, and store no NaN or infinity in an output pixel or a particle.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "entry/param_setup.h"
#include "frame_data/records.h"
#include "fuzz_host.h"
#include "pipeline/render_frame.h"

namespace {

using namespace vorlen;
using vorlen::fuzz::FuzzHost;

double sliderValue(FuzzedDataProvider& data, const ParamSpec& s) {
    switch (data.ConsumeIntegralInRange(0, 4)) {
        case 0:
            return s.dflt;
        case 1:
            return s.validMin;
        case 2:
            return s.validMax;
        case 3:
            return data.ConsumeFloatingPointInRange<double>(s.validMin, s.validMax);
        default: {
            double v;
            const uint64_t bits = data.ConsumeIntegral<uint64_t>();
            std::memcpy(&v, &bits, sizeof v);
            return v;
        }
    }
}

void fuzzParameters(FuzzedDataProvider& data, FuzzHost& host) {
    for (const ParamSpec& s : paramTable()) {
        PF_ParamDef& d = host.defs[static_cast<size_t>(s.id)];
        d = makeParamDef(s.id);
        if (!data.ConsumeBool()) continue;  // most parameters stay at their defaults
        switch (s.type) {
            case PF_Param_FLOAT_SLIDER:
                d.u.fs_d.value = sliderValue(data, s);
                break;
            case PF_Param_POPUP:
                d.u.pd.value = data.ConsumeIntegralInRange<A_long>(-1, 12);
                break;
            case PF_Param_CHECKBOX:
                d.u.bd.value = data.ConsumeIntegral<uint8_t>() & 1;
                break;
            case PF_Param_ANGLE:
                d.u.ad.value = data.ConsumeIntegral<PF_Fixed>();
                break;
            default:
                break;
        }
    }
    // Keep a run short: the largest particle counts are the extremes test's business.
    host.defs[ParamId_BirthRate].u.fs_d.value = std::fmin(host.defs[ParamId_BirthRate].u.fs_d.value, 400.0);
    host.defs[ParamId_Prerun].u.fs_d.value = std::fmin(host.defs[ParamId_Prerun].u.fs_d.value, 2.0);
    host.defs[0].param_type = PF_Param_LAYER;
}

void fuzzLayer(FuzzedDataProvider& data, FuzzHost& host) {
    host.layer.width = data.ConsumeIntegralInRange(0, 6);
    host.layer.height = data.ConsumeIntegralInRange(0, 6);
    host.layer.bytes.assign(
        static_cast<size_t>(host.layer.width) * host.layer.height * FuzzHost::pixelBytes(host.depth), 0);
    const std::vector<uint8_t> pixels = data.ConsumeBytes<uint8_t>(host.layer.bytes.size());
    std::copy(pixels.begin(), pixels.end(), host.layer.bytes.begin());
}

void expectFinite(const float* values, size_t count, const char* what) {
    for (size_t i = 0; i < count; ++i)
        if (!std::isfinite(values[i]))
            fuzz::fail(std::string("non-finite value in ") + what + " at float " + std::to_string(i) + ": " +
                       std::to_string(values[i]));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    FuzzedDataProvider data(bytes, size);
    FuzzHost host;
    host.depth = data.PickValueInArray({8, 16, 32});
    const A_u_long den = data.ConsumeIntegralInRange<A_u_long>(1, 16);
    host.in.downsample_x = {1, den};
    host.in.downsample_y = {1, data.ConsumeBool() ? den : 1};
    host.in.current_time = data.ConsumeIntegralInRange<A_long>(0, 30);
    host.simScaleLeft = data.ConsumeFloatingPoint<double>();
    host.simScaleRight = data.ConsumeFloatingPoint<double>();
    fuzzParameters(data, host);
    fuzzLayer(data, host);

    PF_EffectWorld output{};
    output.width = data.ConsumeIntegralInRange(0, 24);
    output.height = data.ConsumeIntegralInRange(0, 24);
    output.rowbytes = output.width * FuzzHost::pixelBytes(host.depth);
    std::vector<uint8_t> pixels(static_cast<size_t>(output.rowbytes) * output.height + 1, 0);
    output.data = pixels.data();
    output.platform_ref = FuzzHost::formatTag(host.depth);
    host.in.width = output.width;
    host.in.height = output.height;

    VorlenFrameCapture capture{nullptr,
                               [](void*, const VorlenCapturedParticle* p, int32_t n) {
                                   for (int32_t i = 0; i < n; ++i) {
                                       // The floats from x to random, then the birth time (a double).
                                       expectFinite(&p[i].x, static_cast<size_t>(&p[i].random - &p[i].x) + 1,
                                                    "a particle");
                                       if (!std::isfinite(p[i].birthTime))
                                           fuzz::fail("non-finite birth time in a particle");
                                   }
                               },
                               nullptr};
    PF_OutData out{};
    PF_Err err = PF_Err_NONE;
    try {
        err = renderFrame(host.in, out, host.params.data(), output, &capture);
    } catch (...) {
        fuzz::fail("the render let an exception out");
    }
    if (err != PF_Err_NONE) fuzz::fail("the render failed with " + std::to_string(err));
    host.expectBalanced("the render");
    if (host.depth == 32)
        expectFinite(reinterpret_cast<const float*>(pixels.data()), pixels.size() / sizeof(float),
                     "an output pixel");
    return 0;
}
