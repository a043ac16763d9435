// A minimal stand-in for the host's checkout callbacks, for unit tests of the stages that read
// parameters and layers at other times: answers "Sim Scale" per time and layer pixels per time,
// and records every checkout and check-in.
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "aesdk/aesdk.h"
#include "entry/param_setup.h"

namespace vorlen::test {

struct Checkout {
    PF_ParamIndex index;
    A_long time, step;
    A_u_long scale;
};

struct FakeHost {
    // Value of a float slider at a time; nullopt makes the checkout fail.
    std::function<std::optional<double>(PF_ParamIndex, A_long)> slider;
    // Layer at a time; nullopt makes the checkout fail.
    std::function<std::optional<PF_LayerDef>(PF_ParamIndex, A_long)> layer;

    std::vector<Checkout> checkouts;
    int checkins = 0;
    int mostHeld = 0;  // the most parameters checked out at once
    PF_InData in{};

    FakeHost(A_long time, A_long step, A_u_long scale) {
        in.effect_ref = reinterpret_cast<PF_ProgPtr>(this);
        in.inter.checkout_param = &checkoutParam;
        in.inter.checkin_param = &checkinParam;
        in.current_time = time;
        in.time_step = step;
        in.time_scale = scale;
        in.appl_id = kAfterEffectsApplId;
    }
    FakeHost(const FakeHost&) = delete;
    FakeHost& operator=(const FakeHost&) = delete;

    int checkoutsOf(PF_ParamIndex index) const {
        int n = 0;
        for (const Checkout& c : checkouts) n += c.index == index;
        return n;
    }

    static PF_Err checkoutParam(PF_ProgPtr ref, PF_ParamIndex index, A_long time, A_long step, A_u_long scale,
                                PF_ParamDef* def) {
        FakeHost& host = *reinterpret_cast<FakeHost*>(ref);
        std::memset(def, 0, sizeof *def);
        if (index == 2 || index == 23 || index == 45) {
            const std::optional<PF_LayerDef> l = host.layer ? host.layer(index, time) : std::nullopt;
            if (!l) return PF_Err_BAD_CALLBACK_PARAM;
            def->param_type = PF_Param_LAYER;
            def->u.ld = *l;
        } else {
            const std::optional<double> v = host.slider ? host.slider(index, time) : std::nullopt;
            if (!v) return PF_Err_BAD_CALLBACK_PARAM;
            *def = makeParamDef(index);  // the definition as declared, range and default included
            def->u.fs_d.value = *v;
        }
        host.checkouts.push_back({index, time, step, scale});
        host.mostHeld = std::max(host.mostHeld, static_cast<int>(host.checkouts.size()) - host.checkins);
        return PF_Err_NONE;
    }
    static PF_Err checkinParam(PF_ProgPtr ref, PF_ParamDef*) {
        ++reinterpret_cast<FakeHost*>(ref)->checkins;
        return PF_Err_NONE;
    }
};

// An 8-bit layer buffer owned by the test.
struct Layer8 {
    int32_t width, height;
    std::vector<PF_Pixel8> pixels;

    Layer8(int32_t w, int32_t h, PF_Pixel8 fill = {255, 0, 0, 0})
        : width(w), height(h), pixels(static_cast<size_t>(w) * static_cast<size_t>(h), fill) {}
    PF_Pixel8& at(int32_t x, int32_t y) { return pixels[static_cast<size_t>(y) * width + x]; }
    PF_LayerDef def() {
        PF_LayerDef d{};
        d.data = pixels.data();
        d.width = width;
        d.height = height;
        d.rowbytes = width * static_cast<A_long>(sizeof(PF_Pixel8));
        return d;
    }
};

}  // namespace vorlen::test
